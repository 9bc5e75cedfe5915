#include <gtest/gtest.h>

#include "support/panel_fixture.hpp"

namespace pelmora::panel {
namespace {

using testing::PanelFixture;

struct RouteCase {
  const char* method;
  const char* target;
  bool session;
  int status;
  const char* location;     // "" when none is expected
  const char* contentType;  // "" when not checked
  const char* bodyStart;    // "" when not checked
};

TEST_F(PanelFixture, RouteTableAndMatching) {
  const RouteCase cases[] = {
      {"GET", "/style.css", false, 200, "", "text/css; charset=utf-8", "body {"},
      {"GET", "/script.js", false, 200, "", "text/javascript; charset=utf-8", "const App"},
      {"GET", "/assets/sprite/info.svg", false, 200, "", "image/svg+xml", "<svg"},
      {"GET", "/assets/donors", false, 200, "", "text/plain; charset=utf-8", "\xEF\xBB\xBF"},
      {"GET", "/assets/fonts/Roboto-Bold.woff2", false, 200, "", "font/woff2", "wOF2"},
      {"GET", "/assets/sprite/favicon.ico", false, 200, "", "image/x-icon", ""},
      {"GET", "/config", false, 302, "/login", "text/html; charset=utf-8", "<a href=\"/login\">"},
      {"POST", "/save", false, 302, "/login", "", ""},
      {"GET", "/proxy-fetch?url=http://192.0.2.9/", false, 302, "/login", "", ""},
      {"GET", "/favicon.ico", false, 302, "/login", "", ""},
      {"GET", "/favicon.ico", true, 200, "", "text/html; charset=utf-8",
       "<!DOCTYPE html><title>panel"},
      {"POST", "/", true, 200, "", "text/html; charset=utf-8", "<!DOCTYPE html><title>panel"},
      {"GET", "/config/", true, 200, "", "text/html; charset=utf-8", "<!DOCTYPE html><title>panel"},
      {"GET", "/login", false, 200, "", "text/html; charset=utf-8", "<!DOCTYPE html><title>login"},
      {"GET", "/login", true, 200, "", "text/html; charset=utf-8", "<!DOCTYPE html><title>login"},
      {"GET", "/assets", false, 301, "/assets/", "", ""},
      {"GET", "/assets?x=1", false, 301, "/assets/?x=1", "", ""},
      {"GET", "/assets/fonts", false, 301, "fonts/", "", ""},
      {"GET", "/assets/donors/", false, 301, "../donors", "", ""},
      {"GET", "/assets/nothing", false, 404, "", "text/plain; charset=utf-8",
       "404 page not found\n"},
      {"GET", "//config", true, 301, "/config", "", ""},
      {"GET", "/x/../config?a=b", true, 301, "/config?a=b", "", ""},
      {"GET", "/./style.css", false, 301, "/style.css", "", ""},
      {"FOO", "/br0ip", true, 200, "", "application/json", "{\"ip\":\"192.0.2.1\"}\n"},
      {"DELETE", "/load-services", true, 200, "", "", "catalogue"},
      {"GET", "/style.css/", true, 200, "", "text/html; charset=utf-8",
       "<!DOCTYPE html><title>panel"},
  };
  for (const auto& c : cases) {
    const auto result = send(c.method, c.target, c.session ? sessionCookie() : "");
    const std::string what = std::string(c.method) + " " + c.target;
    EXPECT_EQ(result.status, c.status) << what;
    if (*c.location) {
      EXPECT_EQ(result.header("Location"), c.location) << what;
    }
    if (*c.contentType) {
      EXPECT_EQ(result.header("Content-Type"), c.contentType) << what;
    }
    EXPECT_TRUE(result.body.starts_with(c.bodyStart)) << what << ": " << result.body;
  }
}

TEST_F(PanelFixture, DirectoryListsItsEntriesInNameOrder) {
  const auto result = send("GET", "/assets/");
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.header("Content-Type"), "text/html; charset=utf-8");
  const auto donors = result.body.find(">donors</a>");
  const auto fonts = result.body.find(">fonts/</a>");
  const auto sprite = result.body.find(">sprite/</a>");
  ASSERT_NE(donors, std::string::npos) << result.body;
  EXPECT_LT(donors, fonts);
  EXPECT_LT(fonts, sprite);
}

TEST_F(PanelFixture, PagesAndFilesCarrySecurityHeaders) {
  for (const char* target : {"/", "/login", "/style.css", "/assets/sprite/info.svg"}) {
    const auto result = send("GET", target, sessionCookie());
    EXPECT_EQ(result.header("X-Content-Type-Options"), "nosniff") << target;
    EXPECT_EQ(result.header("X-Frame-Options"), "SAMEORIGIN") << target;
  }
}

TEST_F(PanelFixture, HeadAndByteRanges) {
  const auto head = send("HEAD", "/style.css");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "19");
  EXPECT_EQ(head.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Last-Modified"), "");

  struct Case {
    const char* range;
    int status;
    const char* contentRange;
    const char* body;
  };
  const Case cases[] = {
      {"bytes=0-3", 206, "bytes 0-3/19", "body"},
      {"bytes=-3", 206, "bytes 16-18/19", "; }"},
      {"bytes=14-", 206, "bytes 14-18/19", " 0; }"},
      {"bytes=100-", 416, "bytes */19", "invalid range: failed to overlap\n"},
      {"bytes=x-y", 416, "bytes */19", "invalid range\n"},
  };
  for (const auto& c : cases) {
    const auto result = send("GET", "/style.css", std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(result.status, c.status) << c.range;
    EXPECT_EQ(result.header("Content-Range"), c.contentRange) << c.range;
    EXPECT_EQ(result.body, c.body) << c.range;
  }
  const auto several = send("GET", "/style.css", "Range: bytes=0-1,5-6\r\n");
  EXPECT_EQ(several.status, 206);
  EXPECT_TRUE(several.header("Content-Type").starts_with("multipart/byteranges; boundary="));
  EXPECT_NE(several.body.find("Content-Range: bytes 5-6/19\r\n"), std::string::npos);
}

TEST_F(PanelFixture, KeepAliveHttp10AndStreaming) {
  testing::RawHttpClient client(port());
  const auto first = client.exchange(testing::requestText("GET", "/style.css"));
  const auto second = client.exchange(testing::requestText("GET", "/script.js"));
  EXPECT_EQ(first.body, "body { margin: 0; }");
  EXPECT_EQ(second.body, "const App = {};");

  const auto streamed =
      client.exchange(testing::requestText("GET", "/proxy-fetch?url=x", sessionCookie()));
  EXPECT_EQ(streamed.status, 200);
  EXPECT_TRUE(streamed.chunked);
  EXPECT_EQ(streamed.body, "one,two,three");
  EXPECT_EQ(streamed.header("Content-Type"), "text/plain");
  // The connection is still usable after a complete stream.
  EXPECT_EQ(client.exchange(testing::requestText("GET", "/style.css")).status, 200);

  testing::RawHttpClient old(port());
  const auto answer = old.exchange("GET /style.css HTTP/1.0\r\n\r\n");
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(old.closedByServer());
}

std::string manyHeaders(int count, std::size_t valueBytes) {
  std::string headers;
  for (int i = 0; i < count; ++i) {
    headers += "X-Field-" + std::to_string(i) + ": " + std::string(valueBytes, 'a') + "\r\n";
  }
  return headers;
}

TEST_F(PanelFixture, HeadersOfABrowserFitAndBiggerOnesAreRefused) {
  // A browser's few dozen fields, with a generous cookie, fit.
  EXPECT_EQ(send("GET", "/style.css", manyHeaders(40, 500)).status, 200);
  EXPECT_EQ(send("GET", "/style.css", manyHeaders(64, 10)).status, 431);
  EXPECT_EQ(send("GET", "/style.css", manyHeaders(8, 5000)).status, 431);
  EXPECT_EQ(send("GET", "/style.css").status, 200);
}

TEST_F(PanelFixture, JsonAnswersEscapeAndEndInALineFeed) {
  testing::TempDir& d = dir;
  d.write("domain.conf", "##<b>&\u2028\u2029</b>\na.com/P,Pv6");
  const auto result = send("GET", "/config", sessionCookie());
  EXPECT_EQ(result.header("Content-Type"), "application/json");
  EXPECT_EQ(
      result.body,
      "{\"P\":[{\"active\":true,\"description\":\"\\u003cb\\u003e\\u0026\\u2028\\u2029\\u003c/"
      "b\\u003e\",\"domains\":\"a.com\"}]}\n");
}

}  // namespace
}  // namespace pelmora::panel
