#include "panel/cross_site.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "util/text.hpp"

namespace pelmora::panel {
namespace {

constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr int kMaxPort = 65535;

// "host[:port]" split in two; an IPv6 host stands in brackets. The port is "" when none is
// named. Nothing when the text is not of that form.
struct Authority {
  std::string_view host;
  std::string_view port;
};

std::optional<Authority> splitAuthority(std::string_view text) {
  std::size_t hostEnd = 0;
  if (text.starts_with('[')) {
    hostEnd = text.find(']');
    if (hostEnd == std::string_view::npos) return std::nullopt;
    ++hostEnd;
  } else {
    hostEnd = std::min(text.find(':'), text.size());
  }
  Authority authority{.host = text.substr(0, hostEnd), .port = {}};
  if (authority.host.empty()) return std::nullopt;
  if (hostEnd < text.size()) {
    if (text[hostEnd] != ':') return std::nullopt;
    authority.port = text.substr(hostEnd + 1);
    if (authority.port.empty()) return std::nullopt;
  }
  return authority;
}

// The port named in decimal digits, or the default one when none is named.
std::optional<int> portOf(std::string_view port, int defaultPort) {
  if (port.empty()) return defaultPort;
  int value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (error != std::errc() || end != port.data() + port.size() || value < 1 || value > kMaxPort) {
    return std::nullopt;
  }
  return value;
}

// Whether URL (an origin, or a whole address such as a Referer) names the site HOST: the same
// host and the same port, where a URL without a port means its scheme's default one and a
// Host without a port means the default one of the URL's scheme (a browser leaves the port out
// of both exactly then). Both plain HTTP and HTTPS count: the panel is also reached through an
// HTTPS front (the router's remote access) that passes the browser's Host on.
bool namesHost(std::string_view url, std::string_view host) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, schemeEnd);
  int defaultPort = 0;
  if (util::equalsIgnoringCase(scheme, "http")) {
    defaultPort = kHttpPort;
  } else if (util::equalsIgnoringCase(scheme, "https")) {
    defaultPort = kHttpsPort;
  } else {
    return false;
  }
  const std::string_view rest = url.substr(schemeEnd + 3);
  const auto named =
      splitAuthority(rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size())));
  const auto target = splitAuthority(host);
  if (!named || !target || !util::equalsIgnoringCase(named->host, target->host)) return false;
  const auto namedPort = portOf(named->port, defaultPort);
  const auto targetPort = portOf(target->port, defaultPort);
  return namedPort && targetPort && *namedPort == *targetPort;
}

}  // namespace

bool isCrossSite(const Request& request) {
  std::optional<std::string_view> named = request.header("Origin");
  if (!named) named = request.header("Referer");
  if (!named) return false;
  const auto host = request.header("Host");
  if (!host || host->empty()) return true;
  return !namesHost(*named, *host);
}

}  // namespace pelmora::panel
