#pragma once

#include <string>
#include <string_view>

#include "panel/file_tree.hpp"
#include "panel/http_types.hpp"

namespace pelmora::panel {

// The content type of a built-in file: by extension for the kinds we name, else by content.
std::string_view contentTypeOf(std::string_view name, std::string_view content);

// Answers a file of the tree whole (status 200), or failureText with status 500 when the
// tree has no such file.
void serveEmbeddedFile(Responder& responder, const FileTree& tree, std::string_view name,
                       std::string_view failureText);

// The static file server over the tree rooted at "public", for the request paths of one
// scope: exactly that path ("/style.css"), or every path below it when it ends in a slash
// ("/assets/"). Files with byte ranges, directory lists, the slash redirects, 404 for what
// names nothing or lies outside the scope; HEAD without body. It reads Request::path, the
// decoded path that the router matched.
Handler staticFileServer(const FileTree& tree, std::string scope);

}  // namespace pelmora::panel
