/*
 * Checks the panel's RequestRouter, static file server and HTTP server against the fixture's files
 * and sessions. Some tests call the router directly with requests built the way the server passes
 * them, through decodedRequest and route. Others go over a real connection with the fixture's send
 * or a RawHttpClient. They cover the route table and path cleaning, per-row access and cross-site
 * rules, and encoded traversals. They also cover body and header size limits, security headers,
 * directory listings, byte ranges, keep-alive and JSON escaping.
 */
#include <gtest/gtest.h>

#include "panel/body_limits.hpp"
#include "panel/static_files.hpp"
#include "panel/url_path.hpp"
#include "support/https_recording_responder.hpp"
#include "support/panel_fixture.hpp"

namespace pelmora::panel {
namespace {

using testing::PanelFixture;
using testing::RecordingResponder;

// A request as the server hands it to the router: the path percent-decoded, the query raw.
Request decodedRequest(std::string method, std::string target, Headers headers = {}) {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  // Splits at the first '?': only the part before it is percent-decoded, and the query stays as
  // sent.
  const std::size_t question = request.target.find('?');
  // value() throws if decodePath gives no path, so every target passed here must decode.
  request.path = decodePath(std::string_view(request.target).substr(0, question)).value();
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  request.headers = std::move(headers);
  return request;
}

// The router's whole answer to a request (every row of the fixture answers whole but the
// stream of /proxy-fetch, which these tests leave alone).
Response route(const RequestRouter& router, const Request& request) {
  RecordingResponder responder;
  router(request, responder);
  // Fails the test, naming the target, when the router sent nothing; a default Response is
  // returned in that case.
  EXPECT_TRUE(responder.sent.has_value()) << request.target;
  return responder.sent.value_or(Response{});
}

// Value of the first header with exactly this name, or an empty string when there is none.
std::string headerOf(const Response& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "";
}

struct RouteCase {
  const char* method;
  const char* target;
  // Whether the request carries a live session cookie.
  bool session;
  int status;
  const char* location;     // "" when none is expected
  const char* contentType;  // "" when not checked
  const char* bodyStart;    // "" when not checked
};

// Without a session, every page row redirects to /login. A directory named without its slash gets
// a 301: absolute for a top-level name, relative (fonts/, ../donors) deeper down. Doubled slashes,
// dot segments and .. are cleaned with the query kept. An unknown method still reaches /br0ip.
// With a session, paths that name no route, such as /favicon.ico or /style.css/, get the panel
// page.
TEST_F(PanelFixture, RouteTableAndMatching) {
  const RouteCase cases[] = {
      {"GET", "/style.css", false, 200, "", "text/css; charset=utf-8", "body {"},
      {"GET", "/script.js", false, 200, "", "text/javascript; charset=utf-8", "const App"},
      {"GET", "/rules.mjs", false, 200, "", "text/javascript; charset=utf-8", "export const"},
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
    // Goes over the real server; the cookie header is added only for session rows.
    const auto result = send(c.method, c.target, c.session ? sessionCookie() : "");
    const std::string what = std::string(c.method) + " " + c.target;
    EXPECT_EQ(result.status, c.status) << what;
    // Tests the first character, so an empty location skips the check.
    if (*c.location) {
      EXPECT_EQ(result.header("Location"), c.location) << what;
    }
    if (*c.contentType) {
      EXPECT_EQ(result.header("Content-Type"), c.contentType) << what;
    }
    // starts_with an empty prefix always holds, so rows without bodyStart check nothing here.
    EXPECT_TRUE(result.body.starts_with(c.bodyStart)) << what << ": " << result.body;
  }
}

// Each row has its own rule for sessions and for a request whose Origin names another site than
// its Host, and a cross-site refusal wins over the login redirect. The page GETs are open even
// cross-site. POST /login, POST /save, GET /agh-restart and POST /change-password are refused
// cross-site, while GET /br0ip cross-site with a session is served.
TEST_F(PanelFixture, EveryRowAppliesItsOwnAccessAndCrossSiteRule) {
  enum Expect { kPage, kLogin, kRefused };  // the handler, 302 to /login, 403
  struct Case {
    const char* method;
    const char* path;
    bool session;
    bool crossSite;  // sent with the Origin of another site
    Expect expect;
  };
  const Case cases[] = {
      // Open to all.
      {"GET", "/login", false, true, kPage},
      {"POST", "/login", false, true, kRefused},
      {"GET", "/logout", false, true, kPage},
      {"POST", "/logout", false, true, kPage},
      {"GET", "/style.css", false, true, kPage},
      {"GET", "/script.js", false, false, kPage},
      {"GET", "/rules.mjs", false, false, kPage},
      {"GET", "/assets/donors", false, false, kPage},
      // Behind the login check; the cross-site refusal comes before it.
      {"GET", "/", false, false, kLogin},
      {"GET", "/anything", false, false, kLogin},
      {"GET", "/api/policies", false, false, kLogin},
      {"GET", "/config", false, false, kLogin},
      {"GET", "/interfaces", false, false, kLogin},
      {"GET", "/br0ip", false, false, kLogin},
      {"GET", "/agh-status", false, false, kLogin},
      {"GET", "/load-services", false, false, kLogin},
      {"GET", "/proxy-fetch", false, false, kLogin},
      {"POST", "/save", false, false, kLogin},
      {"POST", "/save", false, true, kRefused},
      {"POST", "/save", true, true, kRefused},
      {"GET", "/agh-restart", true, true, kRefused},
      {"POST", "/change-password", true, true, kRefused},
      {"GET", "/br0ip", true, true, kPage},
      {"GET", "/load-services", true, false, kPage},
  };
  for (const auto& c : cases) {
    // The Host names the panel's own site, which an Origin of another site does not match.
    Headers headers{{"Host", "192.0.2.1:2000"}};
    // A fresh session for each row, so the cookie is always live.
    if (c.session) headers.emplace_back("Cookie", "authenticated=" + sessions.openSession());
    if (c.crossSite) headers.emplace_back("Origin", "http://evil.example");
    const Response answer = route(*router, decodedRequest(c.method, c.path, headers));
    const std::string what = std::string(c.method) + " " + c.path;
    switch (c.expect) {
      case kPage:  // the logout's own redirect to /login comes with its cookie
        EXPECT_NE(answer.status, 403) << what;
        // A redirect to /login with no cookie would be the login check; the logout's redirect sets
        // a cookie, so it passes as a page.
        EXPECT_FALSE(headerOf(answer, "Location") == "/login" &&
                     headerOf(answer, "Set-Cookie").empty())
            << what;
        break;
      case kLogin:
        EXPECT_EQ(answer.status, 302) << what;
        EXPECT_EQ(headerOf(answer, "Location"), "/login") << what;
        break;
      case kRefused:
        EXPECT_EQ(answer.status, 403) << what;
        EXPECT_EQ(answer.body, "Запрос с другого сайта отклонён\n") << what;
        break;
    }
  }
}

// Most targets decode to a path that climbs out of /assets or out of a file, or spell /assets
// through an escape. The router must first clean such a path with a 301. After at most three
// followed redirects, no answer may be a page, or a listing that names the HTML files.
TEST_F(PanelFixture, EncodedTraversalsReachNoPageWithoutSession) {
  // Each target as it arrives decoded; 301s are followed as a browser would.
  struct Case {
    const char* target;
    const char* firstLocation;  // "" when the first answer is no 301
  };
  const Case cases[] = {
      {"/assets/%2e%2e/index.html", "/index.html"},
      {"/assets/%2e%2e/", "/"},
      {"/assets/.%2e/", "/"},
      {"/assets/%2E%2E%2Findex.html", "/index.html"},
      {"/assets/..%2f..%2findex.html", "/index.html"},
      {"/assets/fonts/%2e%2e/%2e%2e/login.html", "/login.html"},
      {"/assets%2f..%2flogin.html", "/login.html"},
      {"/%2e%2e/%2e%2e/index.html", "/index.html"},
      {"/style.css/%2e%2e/index.html", "/index.html"},
      {"/assets/%2e/%2e%2e/", "/"},
      {"/%61ssets/", ""},
      {"/assets/index.html", ""},
      {"/assets/%2fsprite/", "/assets/sprite/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Response answer = route(*router, decodedRequest("GET", c.target));
    if (*c.firstLocation) {
      EXPECT_EQ(answer.status, 301);
      EXPECT_EQ(headerOf(answer, "Location"), c.firstLocation);
    }
    // Follows up to three 301s with the Location decoded again; the check below then fails if a
    // fourth was still due.
    for (int hops = 0; answer.status == 301 && hops < 3; ++hops) {
      answer = route(*router, decodedRequest("GET", headerOf(answer, "Location")));
    }
    EXPECT_NE(answer.status, 301);
    EXPECT_EQ(answer.body.find("<title>panel"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("<title>login"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("index.html"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("login.html"), std::string::npos) << answer.body;
  }
  // "/%61ssets/" is "/assets/": the asset list, nothing above it.
  const Response list = route(*router, decodedRequest("GET", "/%61ssets/"));
  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.body.find(">donors</a>"), std::string::npos) << list.body;
}

// The same kind of targets through the real server, which decodes them itself; status 0 would mean
// no answer came.
TEST_F(PanelFixture, EncodedTraversalsOverTheServerServeNoPage) {
  for (const char* target :
       {"/assets/%2e%2e/index.html", "/assets/%2e%2e/", "/assets/.%2e/",
        "/assets/%2E%2E%2Findex.html", "/assets/..%2f..%2findex.html", "/%61ssets/",
        "/assets/fonts/%2e%2e/%2e%2e/login.html", "/assets/%2e%2e%2flogin.html"}) {
    const auto result = send("GET", target);
    EXPECT_NE(result.status, 0) << target;
    EXPECT_EQ(result.body.find("<title>"), std::string::npos) << target << ": " << result.body;
    // A redirect to the clean path meets the login check there; nothing else lists public/.
    if (result.status == 301) {
      // The clean path is a page behind the login check, so following the redirect without a
      // session must end in 302.
      EXPECT_EQ(send("GET", result.header("Location")).status, 302) << target;
    } else {
      EXPECT_EQ(result.body.find("index.html"), std::string::npos) << target << ": " << result.body;
      EXPECT_EQ(result.body.find("login.html"), std::string::npos) << target << ": " << result.body;
    }
  }
}

// A Location encodes again what decoding turned into raw characters. A space, '?', ':' and '=' in
// the path come back escaped, CR and LF as %0D%0A so the Location stays one header line, and UTF-8
// bytes as %C3%A9. The query is copied as sent.
TEST_F(PanelFixture, UncleanPathRedirectEncodesWhatItDecoded) {
  const struct {
    const char* target;
    const char* location;
  } cases[] = {
      {"/a%20b/../c%3Fd?x=%2F&y", "/c%3Fd?x=%2F&y"},
      {"/.%2Fx%0D%0ASet-Cookie:%20a=b", "/x%0D%0ASet-Cookie%3A%20a%3Db"},
      {"//caf%C3%A9/", "/caf%C3%A9/"},
      {"/assets/%2e%2e/%3Cb%3E", "/%3Cb%3E"},
  };
  for (const auto& c : cases) {
    const Response answer = route(*router, decodedRequest("GET", c.target));
    EXPECT_EQ(answer.status, 301) << c.target;
    EXPECT_EQ(headerOf(answer, "Location"), c.location) << c.target;
  }
}

// A file server built for one scope answers only inside it: a file scope for that exact path, a
// directory scope for names below it. It does not clean paths itself, so dot segments and the bare
// directory name get 404 here.
TEST(StaticFileServer, ServesOnlyItsOwnScope) {
  // Files keyed by their path under public/, one of them in a directory whose name has a space.
  const FileTree files(std::map<std::string, std::string>{
      {"public/index.html", "panel page"},
      {"public/style.css", "style"},
      {"public/script.js", "script"},
      {"public/assets/donors", "names"},
      {"public/assets/a b/x.svg", "<svg/>"},
  });
  struct Case {
    const char* scope;
    const char* path;
    int status;
    const char* bodyOrLocation;
  };
  const Case cases[] = {
      {"/style.css", "/style.css", 200, "style"},
      {"/style.css", "/script.js", 404, "404 page not found\n"},
      {"/style.css", "/index.html", 404, "404 page not found\n"},
      {"/script.js", "/script.js", 200, "script"},
      {"/assets/", "/assets/donors", 200, "names"},
      {"/assets/", "/index.html", 404, "404 page not found\n"},
      {"/assets/", "/assets/../index.html", 404, "404 page not found\n"},
      {"/assets/", "/assets/./donors", 404, "404 page not found\n"},
      {"/assets/", "/assets", 404, "404 page not found\n"},
      // Redirects name the decoded element encoded again.
      {"/assets/", "/assets/a b", 301, "a%20b/"},
      {"/assets/", "/assets/a b/x.svg/", 301, "../x.svg"},
  };
  for (const auto& c : cases) {
    const Handler server = staticFileServer(files, c.scope);
    RecordingResponder responder;
    // The path is encoded and then decoded by decodedRequest, so names with a space reach the
    // server intact.
    server(decodedRequest("GET", encodePathElement(c.path)), responder);
    ASSERT_TRUE(responder.sent) << c.scope << " " << c.path;
    EXPECT_EQ(responder.sent->status, c.status) << c.scope << " " << c.path;
    // Redirect rows compare the Location, all others the body.
    const std::string seen =
        c.status == 301 ? headerOf(*responder.sent, "Location") : responder.sent->body;
    EXPECT_EQ(seen, c.bodyOrLocation) << c.scope << " " << c.path;
  }
}

// bodyLimit is decided from the head alone. Open rows allow kPublicBodyBytes and rows reached with
// a live session allow kSessionBodyBytes. Any request whose answer needs no body gets 0: a login
// redirect, a never-issued cookie, a cross-site refusal, or a clean-path or directory redirect.
TEST_F(PanelFixture, BodyLimitFollowsTheRowAndTheSession) {
  const std::string live = "authenticated=" + sessions.openSession();
  struct Case {
    const char* method;
    const char* path;
    Headers headers;
    std::size_t limit;
  };
  const Case cases[] = {
      {"POST", "/login", {}, kPublicBodyBytes},
      {"POST", "/logout", {}, kPublicBodyBytes},
      {"GET", "/assets/donors", {}, kPublicBodyBytes},
      {"POST", "/save", {{"Cookie", live}}, kSessionBodyBytes},
      {"POST", "/nothing", {{"Cookie", live}}, kSessionBodyBytes},
      // Answers that need no body: the redirect to /login, a refusal, a clean-path redirect.
      {"POST", "/save", {}, 0},
      {"POST", "/save", {{"Cookie", "authenticated=never-issued"}}, 0},
      {"POST", "/", {}, 0},
      {"POST", "/save", {{"Cookie", live}, {"Origin", "http://evil.example"}}, 0},
      {"POST", "/login", {{"Origin", "http://evil.example"}}, 0},
      {"POST", "//save", {{"Cookie", live}}, 0},
      {"POST", "/assets", {}, 0},
  };
  for (const auto& c : cases) {
    Headers headers = c.headers;
    // Host is added so the cross-site rule has a site to compare Origin with.
    headers.emplace_back("Host", "192.0.2.1:2000");
    EXPECT_EQ(router->bodyLimit(decodedRequest(c.method, c.path, headers)), c.limit)
        << c.method << " " << c.path;
  }
}

TEST_F(PanelFixture, BodiesBeyondTheRowsLimitAreNotRead) {
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  const auto tooLarge = send("POST", "/login", form, std::string(kPublicBodyBytes + 1, 'a'));
  EXPECT_EQ(tooLarge.status, 413);
  // With a live session a save may bring megabytes, up to the session limit.
  const std::string cookie = sessionCookie();
  // 2 << 20 is 2 MiB of spaces before an empty object, so kSessionBodyBytes is at least 2 MiB plus
  // 2 bytes.
  EXPECT_EQ(send("POST", "/save", cookie, std::string(2 << 20, ' ') + "{}").status, 200);
  // The refusal comes once the head is in (only its start of the body is sent).
  testing::RawHttpClient over(port());
  // Only the first byte of a body declared one byte over the session limit is sent, so the 413
  // must come without the rest.
  const auto refused =
      over.exchange("POST /save HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie +
                    "Content-Length: " + std::to_string(kSessionBodyBytes + 1) + "\r\n\r\n{");
  EXPECT_EQ(refused.status, 413);
  // Without a session the redirect needs no body: the answer comes without reading it, and
  // the connection ends after it.
  testing::RawHttpClient client(port());
  // The head declares 1 MiB, of which only 1 KiB is sent.
  const auto redirected =
      client.exchange("POST /save HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n" +
                      std::string(1024, '['));
  EXPECT_EQ(redirected.status, 302);
  EXPECT_EQ(redirected.header("Location"), "/login");
  EXPECT_TRUE(client.closedByServer());
}

// Every kind of answer, down to the stream, the HEAD answer and the 413, must carry each header of
// securityHeaders(files) with the same value.
TEST_F(PanelFixture, EveryAnswerKindCarriesTheSecurityHeaders) {
  const std::string cookie = sessionCookie();
  struct Case {
    const char* what;
    const char* method;
    const char* target;
    std::string headers;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"page", "GET", "/", cookie, "", 200},
      {"login page", "GET", "/login", "", "", 200},
      {"built-in file", "GET", "/assets/sprite/info.svg", "", "", 200},
      {"HEAD", "HEAD", "/style.css", "", "", 200},
      {"JSON", "GET", "/br0ip", cookie, "", 200},
      {"redirect", "GET", "/config", "", "", 302},
      {"clean-path redirect", "GET", "//config", "", "", 301},
      {"plain error", "GET", "/assets/nothing", "", "", 404},
      {"stream", "GET", "/proxy-fetch?url=x", cookie, "", 200},
      {"refusal", "POST", "/save", cookie + "Origin: http://evil.example\r\n", "{}", 403},
      {"body too large", "POST", "/login", "", std::string(kPublicBodyBytes + 1, 'a'), 413},
  };
  const Headers expected = securityHeaders(files);
  for (const auto& c : cases) {
    const auto result = send(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(result.status, c.status) << c.what;
    for (const auto& [name, value] : expected) {
      EXPECT_EQ(result.header(name), value) << c.what << ": " << name;
    }
  }
}

// The listing of /assets/ orders its entries by name, with a trailing slash on each directory.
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

// Two requests share one connection, and so does a request after a complete chunked stream. An
// HTTP/1.0 request, on a connection of its own, is closed after its answer.
TEST_F(PanelFixture, KeepAliveHttp10AndStreaming) {
  testing::RawHttpClient client(port());
  const auto first = client.exchange(testing::requestText("GET", "/style.css"));
  const auto second = client.exchange(testing::requestText("GET", "/script.js"));
  EXPECT_EQ(first.body, "body { margin: 0; }");
  EXPECT_EQ(second.body, "const App = {};");

  // The stream needs a session, so the cookie goes with this request only.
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

// Fields named X-Field-0 onward, each with valueBytes 'a's, so the field count and the size can be
// raised separately.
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
  // 64 short fields, about 1.5 KB, are refused for their number alone; 8 fields of 5000 bytes are
  // refused for their size, though 40 fields of 500 bytes pass.
  EXPECT_EQ(send("GET", "/style.css", manyHeaders(64, 10)).status, 431);
  EXPECT_EQ(send("GET", "/style.css", manyHeaders(8, 5000)).status, 431);
  // A plain request after the refusals is still served.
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
