#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmora::panel {

// The clean form of a request path: "." and ".." elements resolved, repeated slashes
// joined, a leading slash added; a trailing slash is kept.
std::string cleanPath(std::string_view path);

// The last element of a path ("fonts" for "/assets/fonts/").
std::string baseName(std::string_view path);

// Percent-decodes a text ("+" as a space too, for form data); nullopt for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// Percent-decodes a path; nullopt for a malformed escape.
inline std::optional<std::string> decodePath(std::string_view path) {
  return percentDecode(path, false);
}

// Percent-encodes what a path element may not hold as it is (for links in listings).
std::string encodePathElement(std::string_view element);

}  // namespace pelmora::panel
