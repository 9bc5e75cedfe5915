#pragma once

#include "panel/file_tree.hpp"
#include "panel/http_types.hpp"

namespace pelmora::panel {

// The headers that every answer of the panel carries: no content sniffing, framing and
// referrers kept to the panel's own origin, and a Content-Security-Policy that lets the
// panel's pages load only what they use from the panel itself. The inline style and script
// blocks of the built-in pages are allowed by their SHA-256 hashes, taken from the files.
Headers securityHeaders(const FileTree& files);

}  // namespace pelmora::panel
