#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "panel/file_tree.hpp"
#include "panel/http_types.hpp"
#include "panel/sessions.hpp"

namespace pelmora::panel {

// Who may reach a route.
enum class Access {
  kOpen,     // everyone
  kSession,  // a request with a live session; others are redirected to /login
};

// Which requests sent from another site a route refuses (403, before its handler runs).
enum class CrossSiteRule {
  kAllowed,
  kRefusedUnlessGet,  // a page that may be reached by a link from elsewhere
  kRefused,
};

// One row of the route table: its handler and the rules the router applies in front of it.
struct Route {
  Access access;
  CrossSiteRule crossSite;
  Handler handler;
};

// The request router: exact paths, one tree ("/assets/") and a row for everything else. It
// matches the percent-decoded path (Request::path), redirects unclean paths (301) to their
// clean form, and applies each row's cross-site rule and login check itself, so no row is
// left open by a forgotten wrapper.
class RequestRouter {
 public:
  explicit RequestRouter(SessionTable& sessions) : sessions_(&sessions) {}

  void handle(std::string path, Route route);
  // The row of the prefix (ending in "/") and every path below it.
  void handleTree(std::string prefix, Route route);
  // The row of every path that no other row takes.
  void handleRest(Route route);

  // How many body bytes the answer to a request with this head may read: 0 when the answer
  // needs none (a redirect, a refusal, a missing session).
  std::size_t bodyLimit(const Request& head) const;

  void operator()(const Request& request, Responder& responder) const;

 private:
  // What a request comes to before any handler runs: an answer of the router's own, or a row.
  struct Decision {
    std::optional<Response> answer;
    const Route* route = nullptr;
  };
  Decision decide(const Request& request) const;

  SessionTable* sessions_;
  std::map<std::string, Route, std::less<>> exact_;
  std::string treePrefix_;
  std::optional<Route> tree_;
  std::optional<Route> rest_;
};

// Adds the rows of the built-in files, open to all: /style.css, /script.js and the modules it
// imports, /rules.mjs and /entry-list.mjs (exactly those files), and /assets/ (the tree below
// public/assets/).
void setupStaticRoutes(RequestRouter& router, const FileTree& tree);

}  // namespace pelmora::panel
