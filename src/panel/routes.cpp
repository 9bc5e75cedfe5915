#include "panel/routes.hpp"

#include "panel/answers.hpp"
#include "panel/static_files.hpp"
#include "panel/url_path.hpp"

namespace pelmora::panel {

void RequestRouter::handle(std::string path, Handler handler) {
  exact_[std::move(path)] = std::move(handler);
}

void RequestRouter::handleTree(std::string prefix, Handler handler) {
  treePrefix_ = std::move(prefix);
  tree_ = std::move(handler);
}

void RequestRouter::handleRest(Handler handler) {
  rest_ = std::move(handler);
}

void RequestRouter::operator()(const Request& request, Responder& responder) const {
  const std::string path = request.path.empty() ? "/" : request.path;
  const std::string clean = cleanPath(path);
  if (clean != path) {
    const std::string target = request.query.empty() ? clean : clean + "?" + request.query;
    responder.send(redirect(301, target, request.method));
    return;
  }
  if (const auto found = exact_.find(path); found != exact_.end()) {
    found->second(request, responder);
    return;
  }
  if (tree_ && !treePrefix_.empty()) {
    const std::string_view withoutSlash(treePrefix_.data(), treePrefix_.size() - 1);
    if (path == withoutSlash) {
      const std::string target =
          request.query.empty() ? treePrefix_ : treePrefix_ + "?" + request.query;
      responder.send(redirect(301, target, request.method));
      return;
    }
    if (path.starts_with(treePrefix_)) {
      tree_(request, responder);
      return;
    }
  }
  rest_(request, responder);
}

void setupStaticRoutes(RequestRouter& router, const FileTree& tree) {
  Handler files = staticFileServer(tree);
  router.handle("/style.css", files);
  router.handle("/script.js", files);
  router.handleTree("/assets/", files);
}

}  // namespace pelmora::panel
