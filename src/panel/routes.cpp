/*
 * Routes each request in two steps. decide() cleans the path and picks a row: an exact path first,
 * then the tree prefix, then the rest row. It then applies that row's cross-site rule and session
 * check, giving either a ready answer or the row. The server calls bodyLimit() with only the head
 * to learn how much body to read, then operator() with the whole request; both go through
 * decide().
 */
#include "panel/routes.hpp"

#include "panel/answers.hpp"
#include "panel/body_limits.hpp"
#include "panel/cross_site.hpp"
#include "panel/static_files.hpp"
#include "panel/url_path.hpp"

namespace pelmora::panel {
namespace {

bool refusedAsCrossSite(CrossSiteRule rule, const Request& request) {
  switch (rule) {
    case CrossSiteRule::kAllowed:
      return false;
    case CrossSiteRule::kRefusedUnlessGet:
      return request.method != "GET" && isCrossSite(request);
    case CrossSiteRule::kRefused:
      return isCrossSite(request);
  }
  // Reached only for a value outside the enum, which is refused.
  return true;
}

std::string withQuery(std::string target, const Request& request) {
  // The query is passed on as it came, without re-encoding.
  return request.query.empty() ? target : target + "?" + request.query;
}

}  // namespace

void RequestRouter::handle(std::string path, Route route) {
  // A second row for the same path replaces the first.
  exact_.insert_or_assign(std::move(path), std::move(route));
}

void RequestRouter::handleTree(std::string prefix, Route route) {
  // There is a single tree; a second call replaces both prefix and row.
  treePrefix_ = std::move(prefix);
  tree_ = std::move(route);
}

void RequestRouter::handleRest(Route route) {
  rest_ = std::move(route);
}

RequestRouter::Decision RequestRouter::decide(const Request& request) const {
  // An empty path is routed as "/".
  const std::string path = request.path.empty() ? "/" : request.path;
  const std::string clean = cleanPath(path);
  // Any path that cleanPath() changes is redirected, with the query kept.
  if (clean != path) {
    // The path is decoded: what the Location names must be encoded again.
    return {.answer = redirect(301, withQuery(encodePathElement(clean), request), request.method)};
  }
  const Route* route = nullptr;
  if (const auto found = exact_.find(path); found != exact_.end()) {
    route = &found->second;
  } else if (tree_ && !treePrefix_.empty() &&
             path == std::string_view(treePrefix_).substr(0, treePrefix_.size() - 1)) {
    return {.answer = redirect(301, withQuery(treePrefix_, request), request.method)};
  } else if (tree_ && !treePrefix_.empty() && path.starts_with(treePrefix_)) {
    route = &*tree_;
  } else if (rest_) {
    route = &*rest_;
  } else {
    return {.answer = plainError(404, "404 page not found")};
  }
  // The cross-site refusal comes first: a forged request learns nothing, not even whether
  // a session is live.
  if (refusedAsCrossSite(route->crossSite, request)) {
    return {.answer = plainError(403, "Запрос с другого сайта отклонён")};
  }
  // Open rows skip the session check altogether.
  if (route->access == Access::kSession && !sessions_->isAuthenticated(request)) {
    return {.answer = redirect(302, "/login", request.method)};
  }
  return {.answer = std::nullopt, .route = route};
}

std::size_t RequestRouter::bodyLimit(const Request& head) const {
  const Decision decision = decide(head);
  // The router's own answers need no body, so none is read.
  if (decision.answer) return 0;
  // Open rows such as /login get the public limit; every other row gets the session limit.
  return decision.route->access == Access::kOpen ? kPublicBodyBytes : kSessionBodyBytes;
}

void RequestRouter::operator()(const Request& request, Responder& responder) const {
  Decision decision = decide(request);
  if (decision.answer) {
    responder.send(std::move(*decision.answer));
    return;
  }
  // The row lives in the router's own members, which do not change once routing begins.
  decision.route->handler(request, responder);
}

void setupStaticRoutes(RequestRouter& router, const FileTree& tree) {
  const auto open = [](Handler handler) {
    return Route{Access::kOpen, CrossSiteRule::kAllowed, std::move(handler)};
  };
  // Exactly these files are served through their own rows; everything else under public/ stays
  // unreachable except through /assets/.
  router.handle("/style.css", open(staticFileServer(tree, "/style.css")));
  router.handle("/script.js", open(staticFileServer(tree, "/script.js")));
  // The modules that script.js imports.
  router.handle("/rules.mjs", open(staticFileServer(tree, "/rules.mjs")));
  router.handle("/entry-list.mjs", open(staticFileServer(tree, "/entry-list.mjs")));
  router.handleTree("/assets/", open(staticFileServer(tree, "/assets/")));
}

}  // namespace pelmora::panel
