#pragma once

#include <string_view>

#include "panel/file_tree.hpp"
#include "panel/http_types.hpp"

namespace pelmora::panel {

// Headers that every page and built-in file carries: no content sniffing, and framing only
// by our own pages (the information section frames one of our files).
void addPageSecurityHeaders(Response& response);

// The content type of a built-in file: by extension for the kinds we name, else by content.
std::string_view contentTypeOf(std::string_view name, std::string_view content);

// Answers a file of the tree whole (status 200), or failureText with status 500 when the
// tree has no such file.
void serveEmbeddedFile(Responder& responder, const FileTree& tree, std::string_view name,
                       std::string_view failureText);

// The static file server over the tree rooted at "public": files with byte ranges,
// directory lists, the slash redirects, 404 for what names nothing; HEAD without body.
Handler staticFileServer(const FileTree& tree);

}  // namespace pelmora::panel
