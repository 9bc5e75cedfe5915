#pragma once

#include <map>
#include <string>

#include "panel/file_tree.hpp"
#include "panel/http_types.hpp"

namespace pelmora::panel {

// The request router: exact paths, the "/assets/" tree and "/" for everything else.
// Unclean paths are redirected (301) to their clean form first.
class RequestRouter {
 public:
  void handle(std::string path, Handler handler);
  // The handler of "/assets/" and every path below it.
  void handleTree(std::string prefix, Handler handler);
  // The handler of every path that no other row takes.
  void handleRest(Handler handler);

  void operator()(const Request& request, Responder& responder) const;

 private:
  std::map<std::string, Handler, std::less<>> exact_;
  std::string treePrefix_;
  Handler tree_;
  Handler rest_;
};

// Adds the rows of the built-in files: /style.css, /script.js and /assets/.
void setupStaticRoutes(RequestRouter& router, const FileTree& tree);

}  // namespace pelmora::panel
