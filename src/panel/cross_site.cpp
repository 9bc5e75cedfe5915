#include "panel/cross_site.hpp"

#include <strings.h>

namespace pelmora::panel {
namespace {

// "scheme://authority" of a URL, or the whole text when it has no path.
std::string_view originOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  const std::size_t pathStart = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, pathStart);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool isCrossSite(const Request& request) {
  std::optional<std::string_view> named = request.header("Origin");
  if (!named) named = request.header("Referer");
  if (!named) return false;
  const auto host = request.header("Host");
  if (!host || host->empty()) return true;
  // The panel speaks plain HTTP only, so its own origin is http://Host.
  return !equalsIgnoringCase(originOf(*named), "http://" + std::string(*host));
}

}  // namespace pelmora::panel
