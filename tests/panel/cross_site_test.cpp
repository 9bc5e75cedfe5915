#include "panel/cross_site.hpp"

#include <gtest/gtest.h>

namespace pelmora::panel {
namespace {

Request withHeaders(Headers headers) {
  Request request;
  request.method = "POST";
  request.target = request.path = "/save";
  request.headers = std::move(headers);
  return request;
}

TEST(CrossSite, SameHostAndPortUnderEitherSchemeIsTheSameSite) {
  struct Case {
    std::string_view host;
    std::string_view origin;
    bool crossSite;
  };
  const Case cases[] = {
      {"192.0.2.1:2000", "http://192.0.2.1:2000", false},
      // An HTTPS front on the default port that passes the browser's Host on.
      {"router.example", "https://router.example", false},
      {"ROUTER.example", "https://router.EXAMPLE", false},
      {"router.example:443", "https://router.example", false},
      {"router.example", "https://router.example:443", false},
      {"router.example:80", "http://router.example", false},
      {"router.example:8443", "HTTPS://router.example:8443", false},
      {"[2001:db8::1]:2000", "http://[2001:db8::1]:2000", false},
      {"[2001:db8::1]", "https://[2001:DB8::1]", false},
      // Another port: the default one of the named scheme is not the Host's.
      {"router.example:443", "http://router.example", true},
      {"router.example", "https://router.example:2000", true},
      {"router.example:2000", "https://router.example", true},
      {"192.0.2.1:2000", "http://192.0.2.1:2001", true},
      // Other hosts, and what is no web origin at all.
      {"router.example", "https://evil.example", true},
      {"192.0.2.1:2000", "http://192.0.2.1.evil.example:2000", true},
      {"192.0.2.1:2000", "http://evil@192.0.2.1:2000", true},
      {"router.example", "ftp://router.example", true},
      {"router.example", "null", true},
      {"router.example", "https://", true},
      {"[2001:db8::1]:2000", "http://[2001:db8::1:2000", true},
      // Ports that are no port.
      {"router.example:", "http://router.example", true},
      {"router.example:0", "http://router.example:0", true},
      {"router.example:70000", "http://router.example:70000", true},
      {"router.example:+80", "http://router.example", true},
      {"router.example:80x", "http://router.example:80x", true},
      {"", "http://router.example", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + std::string(c.origin));
    EXPECT_EQ(isCrossSite(
                  withHeaders({{"Host", std::string(c.host)}, {"Origin", std::string(c.origin)}})),
              c.crossSite);
  }
}

TEST(CrossSite, RefererStandsInForAMissingOrigin) {
  EXPECT_FALSE(isCrossSite(
      withHeaders({{"Host", "router.example"}, {"Referer", "https://router.example/index?x=1"}})));
  EXPECT_FALSE(isCrossSite(withHeaders(
      {{"Host", "router.example:2000"}, {"Referer", "http://router.example:2000#top"}})));
  EXPECT_TRUE(isCrossSite(withHeaders(
      {{"Host", "router.example"}, {"Referer", "https://router.example.evil.example/"}})));
  // The Origin decides when both are there.
  EXPECT_TRUE(isCrossSite(withHeaders({{"Host", "router.example"},
                                       {"Origin", "https://evil.example"},
                                       {"Referer", "https://router.example/"}})));
  // Only browsers name a site, and a browser always does on a cross-site post.
  EXPECT_FALSE(isCrossSite(withHeaders({{"Host", "router.example"}})));
  EXPECT_TRUE(isCrossSite(withHeaders({{"Origin", "https://router.example"}})));
}

}  // namespace
}  // namespace pelmora::panel
