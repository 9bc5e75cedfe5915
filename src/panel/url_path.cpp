/*
 * Turns request paths into canonical form and converts between raw and percent-encoded text for
 * the static file server, the router and form parsing. cleanPath and baseName shape paths,
 * percentDecode refuses any malformed escape, and encodePathElement escapes everything but a small
 * unreserved set.
 */
#include "panel/url_path.hpp"

#include <vector>

namespace pelmora::panel {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  // Using <= lets the last element, even an empty one after a trailing slash, pass through the
  // loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element == "..") {
      // ".." at the root has nothing to remove and is dropped, so "/../a" cleans to "/a";
      // "/a/./b/../c/" gives "/c/".
      if (!elements.empty()) elements.pop_back();
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    start = end + 1;
  }
  std::string clean;
  for (const auto& element : elements) {
    clean += '/';
    clean += element;
  }
  // A path that resolves to nothing is the root, without a second slash even when the input ended
  // in one.
  if (clean.empty()) return "/";
  if (path.ends_with('/')) clean += '/';
  return clean;
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return base.empty() ? "/" : std::string(base);
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plusIsSpace) {
      decoded += ' ';
      continue;
    }
    if (c != '%') {
      decoded += c;
      continue;
    }
    // An escape needs two characters after the '%': "%4" at the end or "%zz" fails the whole text.
    // Decoded bytes may be anything, NUL included.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

std::string encodePathElement(std::string_view element) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char raw : element) {
    const auto c = static_cast<unsigned char>(raw);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      encoded += raw;
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

}  // namespace pelmora::panel
