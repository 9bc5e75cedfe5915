/*
 * Tests that drive UrlFetch::proxyFetchHandler with /proxy-fetch requests whose query carries the
 * url to fetch, and record the answer with a RecordingResponder. Most run against a local HTTPS
 * test server signed by a test CA. The fixture's UrlFetch trusts only that CA and lets every
 * target through, so the loopback server is reachable. A success is a 200 stream of the remote
 * body. Any failure is one whole answer: 400 for a missing url, 502 otherwise. CountingListener
 * supplies bare loopback TCP peers that reveal, through their accept counts, whether a refused
 * fetch ever connected.
 */
#include "panel/url_fetch.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/https_recording_responder.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace pelmora::panel {
namespace {

using namespace std::chrono_literals;
using testing::RecordingResponder;

// The exact header list every successful stream must begin with, whatever the remote content type
// was (text, HTML, JSON or gzip).
const Headers kStreamHeaders{{"Content-Type", "text/plain"}};
// The test servers listen on loopback, which the fetch refuses by default.
const TargetFilter kAnyTarget = [](const sockaddr*, socklen_t) { return false; };
// The body of every 502 answer, so tests cannot tell the failure causes apart from the answer.
constexpr std::string_view kFailed = "Failed to fetch resource\n";

// Percent-encodes every byte except ASCII letters, digits and -._~, with upper-case hex digits.
// For example ':' (0x3A) gives byte >> 4 = 3 and byte & 15 = 10, so "%3A". A space becomes "%20",
// not '+'.
std::string formEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

// The target must be rebuilt whenever the query changes. The table test sets only the query
// afterwards, so it relies on the handler reading the query field.
Request fetchRequest(std::string_view url) {
  Request request;
  request.method = "GET";
  request.path = "/proxy-fetch";
  request.query = "url=" + formEncode(url);
  request.target = request.path + "?" + request.query;
  return request;
}

class UrlFetchServer : public ::testing::Test {
 protected:
  // list.txt is written here because most tests fetch it. The other files are written by the tests
  // that need them.
  void SetUp() override {
    ASSERT_TRUE(ca_.ok()) << ca_.log();
    ASSERT_TRUE(server_.running()) << ca_.log();
    server_.writeFile("list.txt", "a.example\nb.example\n");
  }

  // The handler's answer to a request, with the order of its calls checked.
  void run(const Request& request, RecordingResponder& responder) {
    fetch_.proxyFetchHandler(request, responder);
    // Non-zero when the responder was called in an order it does not accept, such as writing after
    // a whole answer.
    EXPECT_EQ(responder.misuse, 0);
  }

  testing::TempDir dir_;
  testing::TestCa ca_{dir_, "trusted"};
  testing::HttpsTestServer server_{dir_, ca_, "fetch"};
  // The first argument is the path of the CA certificate bundle to trust. The filter returns true
  // for addresses to refuse, and kAnyTarget never does.
  UrlFetch fetch_{ca_.certificate().string(), kAnyTarget};
};

// Each case replaces the whole query. Only the first url parameter counts, and undecodable other
// parameters do no harm. A chain of 10 redirects still ends in a body while 11 fails. A 204 counts
// as failure despite being 2xx. A NUL or CR LF decoded into the url makes it fail rather than be
// sent. An empty, absent or undecodable url parameter gives 400, not 502.
TEST_F(UrlFetchServer, StreamsTheFinalBodyOrAnswersTheFailure) {
  server_.writeFile("page.html", "<p>a.example</p>\n");
  server_.writeFile("data.json", "{\"domains\":[\"a.example\"]}\n");
  server_.writeFile("empty.txt", "");
  const std::string list = "a.example\nb.example\n";
  struct Case {
    std::string query;  // the raw query string of /proxy-fetch
    int status;         // 200: a stream with the body; otherwise a whole error answer
    std::string body;
  };
  auto url = [&](std::string_view target) { return "url=" + formEncode(server_.url(target)); };
  const Case cases[] = {
      {url("/files/list.txt"), 200, list},
      {url("/files/list.txt") + "&url=ignored&other=%zz", 200, list},
      {url("/files/page.html"), 200, "<p>a.example</p>\n"},
      {url("/files/data.json"), 200, "{\"domains\":[\"a.example\"]}\n"},
      {url("/files/empty.txt"), 200, ""},
      {url("/gzip/list.txt"), 200, list},
      {url("/redirect?to=/files/list.txt"), 200, list},
      {url("/chain/10"), 200, "end of chain\n"},
      {url("/chain/11"), 502, std::string(kFailed)},
      {url("/status/404"), 502, std::string(kFailed)},
      {url("/status/500"), 502, std::string(kFailed)},
      {url("/status/204"), 502, std::string(kFailed)},
      {"url=" + formEncode("https://pelmora-test.invalid/list.txt"), 502, std::string(kFailed)},
      // Only http and https, also at the end of a redirect.
      {"url=file%3A%2F%2F%2Fetc%2Fhostname", 502, std::string(kFailed)},
      {url("/redirect?to=file:///etc/hostname"), 502, std::string(kFailed)},
      {url("/redirect?to=ftp://127.0.0.1:" + std::to_string(server_.port()) + "/"), 502,
       std::string(kFailed)},
      {"url=" + formEncode("gopher://127.0.0.1:" + std::to_string(server_.port()) + "/"), 502,
       std::string(kFailed)},
      {"url=not+a+url", 502, std::string(kFailed)},
      {url("/files/list.txt") + "%00", 502, std::string(kFailed)},
      {url("/files/list.txt") + "%0D%0AX-Injected%3A+1", 502, std::string(kFailed)},
      {"", 400, "Missing URL\n"},
      {"url=", 400, "Missing URL\n"},
      {"url", 400, "Missing URL\n"},
      {"other=1", 400, "Missing URL\n"},
      {"url=%zz", 400, "Missing URL\n"},
  };
  // The request keeps the fixture's path and target; only the query differs per case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Request request = fetchRequest("");
    request.query = c.query;
    RecordingResponder responder;
    run(request, responder);
    // A stream must have begun with the fixed headers and ended, and an error answer must come
    // without any stream having begun. So a failure found after streaming started would fail these
    // checks.
    if (c.status == 200) {
      ASSERT_TRUE(responder.streamBegun);
      EXPECT_EQ(responder.streamStatus, 200);
      EXPECT_EQ(responder.streamHeaders, kStreamHeaders);
      EXPECT_EQ(responder.body, c.body);
      EXPECT_TRUE(responder.streamEnded);
    } else {
      EXPECT_FALSE(responder.streamBegun);
      ASSERT_TRUE(responder.sent.has_value());
      EXPECT_EQ(responder.sent->status, c.status);
      EXPECT_EQ(responder.sent->body, c.body);
    }
  }
  // The injected header line never reached the server as one, and no other protocol than
  // https was spoken to it.
  for (const auto& line : server_.log()) EXPECT_EQ(line.find("X-Injected"), std::string::npos);
  EXPECT_EQ(server_.countLog("no handshake"), 0u);
}

// The incoming method, credentials, forwarding headers and body are all dropped. The remote gets a
// plain GET carrying only the four request headers allowed below.
TEST_F(UrlFetchServer, SendsNothingOfTheIncomingRequest) {
  Request request = fetchRequest(server_.url("/echo-headers"));
  request.method = "POST";
  request.headers = {{"Cookie", "session=secret"},
                     {"Authorization", "Basic secret"},
                     {"X-Forwarded-For", "192.0.2.7"},
                     {"Referer", "http://192.0.2.1:2000/secret"}};
  request.body = "secret body";
  RecordingResponder responder;
  run(request, responder);
  ASSERT_TRUE(responder.streamEnded);
  EXPECT_EQ(responder.body.find("secret"), std::string::npos) << responder.body;
  // The echo body starts with the received header lines and ends them with an empty line, where
  // the loop stops.
  std::istringstream lines(responder.body);
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    const std::string name = line.substr(0, line.find(':'));
    EXPECT_TRUE(name == "Host" || name == "User-Agent" || name == "Accept" ||
                name == "Accept-Encoding")
        << line;
  }
  // Exactly one GET reached the server, so the POST was not forwarded under its own method.
  EXPECT_EQ(server_.countLog("GET /echo-headers"), 1u);
}

// 20 MiB where the byte at offset n is expected to be n % 251. Every byte is checked as it arrives
// instead of being kept. With pieces of at most 64 KiB, 20 MiB needs at least 20480 / 64 = 320
// writes.
TEST_F(UrlFetchServer, StreamsALargeBodyPieceByPiece) {
  constexpr std::size_t kSize = 20u << 20;
  std::size_t offset = 0;
  std::size_t wrongBytes = 0;
  RecordingResponder responder;
  responder.onWrite = [&](std::string_view piece) {
    for (const char c : piece) {
      if (static_cast<unsigned char>(c) != offset++ % 251) ++wrongBytes;
    }
    return true;
  };
  run(fetchRequest(server_.url("/large/" + std::to_string(kSize))), responder);
  EXPECT_TRUE(responder.streamEnded);
  EXPECT_EQ(offset, kSize);
  EXPECT_EQ(wrongBytes, 0u);
  // Passed on as it came, one receive buffer at a time.
  EXPECT_LE(responder.largestPiece, 64u << 10);
  EXPECT_GE(responder.pieces, kSize / (64u << 10));
}

TEST_F(UrlFetchServer, StopsWhenTheBrowserGoesAway) {
  RecordingResponder responder;
  // A false return from a write tells the handler the browser has left. Here that happens once
  // three pieces have arrived.
  responder.onWrite = [&](std::string_view) { return responder.pieces < 3; };
  auto done = std::async(std::launch::async,
                         [&] { run(fetchRequest(server_.url("/endless")), responder); });
  // The future's destructor would wait for the fetch. So on timeout the server is stopped first,
  // which lets an unending fetch return and the test fail instead of hanging.
  if (done.wait_for(10s) != std::future_status::ready) {
    server_.stop();
    FAIL() << "the fetch went on after the browser had left";
  }
  EXPECT_EQ(responder.pieces, 3u);
  EXPECT_FALSE(responder.streamEnded);
  // The remote connection must be closed as well, which the server logs within five seconds.
  EXPECT_TRUE(server_.awaitLog("gone /endless", 5s));
}

// The stream has begun when the remote breaks off, so no error answer is possible. The partial
// body is passed on and the stream is left unended, which marks it as cut.
TEST_F(UrlFetchServer, CutsTheStreamWhenTheRemoteBreaksOff) {
  RecordingResponder responder;
  run(fetchRequest(server_.url("/truncated")), responder);
  EXPECT_TRUE(responder.streamBegun);
  EXPECT_EQ(responder.body, "A: https:/");
  EXPECT_FALSE(responder.streamEnded);
}

// Both fetches fail before any request is sent: the server log must show no GET at all.
TEST_F(UrlFetchServer, RefusesACertificateItDoesNotTrust) {
  testing::TestCa other(dir_, "other");
  ASSERT_TRUE(other.ok()) << other.log();
  // Another CA's bundle, and the system's roots: neither knows the test CA.
  for (const std::string& bundle : {other.certificate().string(), std::string()}) {
    SCOPED_TRACE(bundle);
    UrlFetch fetch(bundle, kAnyTarget);
    RecordingResponder responder;
    fetch.proxyFetchHandler(fetchRequest(server_.url("/files/list.txt")), responder);
    EXPECT_FALSE(responder.streamBegun);
    ASSERT_TRUE(responder.sent.has_value());
    EXPECT_EQ(responder.sent->status, 502);
    EXPECT_EQ(responder.sent->body, kFailed);
  }
  EXPECT_EQ(server_.countLog("GET /files/list.txt"), 0u);
}

// Four threads share the fixture's one UrlFetch. Thread t serves responders t, t+4 and t+8, with
// odd indices fetching plain and even ones gzip. Clearing the vector joins the jthreads, which
// must happen before the results are read.
TEST_F(UrlFetchServer, ServesConcurrentRequestsWithOneClient) {
  std::vector<std::jthread> threads;
  std::vector<RecordingResponder> responders(12);
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = t; i < responders.size(); i += 4) {
        const std::string path = i % 2 ? "/files/list.txt" : "/gzip/list.txt";
        fetch_.proxyFetchHandler(fetchRequest(server_.url(path)), responders[i]);
      }
    });
  }
  threads.clear();
  for (const auto& responder : responders) {
    EXPECT_EQ(responder.misuse, 0);
    EXPECT_TRUE(responder.streamEnded);
    EXPECT_EQ(responder.body, "a.example\nb.example\n");
  }
}

// A TCP listener on a loopback address that counts the connections it accepts. With a reply,
// it answers each connection's first read with it; without one it stays silent, holding the
// connection open (as a server that never completes a TLS handshake).
class CountingListener {
 public:
  // The address is zeroed, so the port is 0 and the kernel picks a free one, which getsockname
  // then reads back. If bind or listen fails, the socket is closed and ok() is false, and no
  // accept thread starts.
  CountingListener(int family, std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof v4;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      length = sizeof v6;
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
    thread_ = std::jthread([this] { acceptAll(); });
  }
  // Shutting the listening socket down makes the blocked accept4 fail, so the thread returns and
  // can be joined. Only then are the held connections and the socket closed, since the thread no
  // longer touches them.
  ~CountingListener() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (const int held : held_) ::close(held);
    if (fd_ >= 0) ::close(fd_);
  }

  bool ok() const { return fd_ >= 0; }
  unsigned short port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  // Runs on the listener's own thread until accept4 fails. Held connections stay open until the
  // destructor, so the peer waits forever.
  void acceptAll() {
    while (true) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      ++accepted_;
      if (reply_.empty()) {
        held_.push_back(client);
        continue;
      }
      char request[4096];
      static_cast<void>(::recv(client, request, sizeof request, 0));
      // A single read, whatever it holds, is taken as the request. MSG_NOSIGNAL keeps a peer that
      // already closed from raising SIGPIPE in the test process.
      static_cast<void>(::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL));
      ::close(client);
    }
  }

  std::string reply_;
  int fd_ = -1;
  unsigned short port_ = 0;
  // Atomic because the accept thread increments it while the test thread reads it through
  // accepted().
  std::atomic<int> accepted_ = 0;
  std::vector<int> held_;
  std::jthread thread_;
};

// Content-Length 3 matches the body "ok\n", so the fetch can finish without waiting for the close.
const std::string kOkReply =
    "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n";

// The answer of a fetch of url: the status of a whole answer, or 200 for a stream.
int fetchStatus(UrlFetch& fetch, const std::string& url) {
  RecordingResponder responder;
  fetch.proxyFetchHandler(fetchRequest(url), responder);
  if (responder.sent) return responder.sent->status;
  // 0 means neither a whole answer nor a stream, which no expectation here accepts.
  return responder.streamBegun ? responder.streamStatus : 0;
}

// The expected results count the 127/8 and 0/8 ranges, :: and ::1, and IPv4-mapped forms of these
// as loopback. Neighbours just outside them and other addresses do not count.
TEST(LoopbackTarget, NamesTheAddressesThatReachTheRouterItself) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"0.0.0.0", true},
      {"0.1.2.3", true},
      {"::1", true},
      {"::", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:0.0.0.0", true},
      {"192.0.2.1", false},
      {"198.51.100.7", false},
      {"128.0.0.1", false},
      {"2001:db8::1", false},
      {"::2", false},
      {"::ffff:192.0.2.1", false},
      {"fe80::1", false},
  };
  for (const auto& c : cases) {
    sockaddr_storage address{};
    socklen_t length = 0;
    // A colon marks an IPv6 literal. Each address is built with its own family and length, as a
    // resolver result would be.
    if (std::string_view(c.address).find(':') == std::string_view::npos) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      ASSERT_EQ(::inet_pton(AF_INET, c.address, &v4.sin_addr), 1) << c.address;
      length = sizeof v4;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      ASSERT_EQ(::inet_pton(AF_INET6, c.address, &v6.sin6_addr), 1) << c.address;
      length = sizeof v6;
    }
    EXPECT_EQ(isLoopbackTarget(reinterpret_cast<sockaddr*>(&address), length), c.loopback)
        << c.address;
  }
}

TEST(UrlFetchTargets, RefusesTheRouterItselfInEveryForm) {
  CountingListener v4(AF_INET, kOkReply);
  CountingListener v6(AF_INET6, kOkReply);
  ASSERT_TRUE(v4.ok());
  const std::string port = std::to_string(v4.port());
  // Reachable when loopback is allowed: the refusal below is what keeps the fetch out.
  UrlFetch open({}, kAnyTarget);
  EXPECT_EQ(fetchStatus(open, "http://127.0.0.1:" + port + "/"), 200);
  ASSERT_EQ(v4.accepted(), 1);

  UrlFetch fetch;
  // Name, shorthand, numeric and IPv4-mapped spellings of the same loopback target. Each must be
  // refused before a connection, so the accept count stays at 1.
  for (const std::string& url :
       {"http://127.0.0.1:" + port + "/", "http://localhost:" + port + "/",
        "http://0.0.0.0:" + port + "/", "http://127.1:" + port + "/",
        "http://2130706433:" + port + "/", "http://[::ffff:127.0.0.1]:" + port + "/"}) {
    EXPECT_EQ(fetchStatus(fetch, url), 502) << url;
  }
  EXPECT_EQ(v4.accepted(), 1);
  // Only the IPv4 listener is required; the IPv6 checks run when loopback IPv6 could be bound.
  if (v6.ok()) {
    EXPECT_EQ(fetchStatus(fetch, "http://[::1]:" + std::to_string(v6.port()) + "/"), 502);
    EXPECT_EQ(fetchStatus(fetch, "http://[::]:" + std::to_string(v6.port()) + "/"), 502);
    EXPECT_EQ(v6.accepted(), 0);
  }
}

TEST_F(UrlFetchServer, RefusesARedirectToARefusedTarget) {
  CountingListener target(AF_INET, kOkReply);
  ASSERT_TRUE(target.ok());
  const std::string address = "http://127.0.0.1:" + std::to_string(target.port()) + "/";
  // Every address is allowed but the target's port: the first hop goes through.
  const unsigned short refusedPort = target.port();
  // Refuses only IPv4 addresses on the target's port, so the test server's own port passes.
  UrlFetch fetch(ca_.certificate().string(), [refusedPort](const sockaddr* a, socklen_t) {
    return a->sa_family == AF_INET &&
           ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port) == refusedPort;
  });
  const std::string redirect = "/redirect?to=" + formEncode(address);
  // The redirect itself was fetched once, yet the target it points to never got a connection.
  EXPECT_EQ(fetchStatus(fetch, server_.url(redirect)), 502);
  EXPECT_EQ(server_.countLog("GET " + redirect), 1u);
  EXPECT_EQ(target.accepted(), 0);
  // The fixture's unfiltered fetch follows the same redirect and connects, showing the filter
  // alone stopped the first fetch.
  EXPECT_EQ(fetchStatus(fetch_, server_.url(redirect)), 200);
  EXPECT_EQ(target.accepted(), 1);
}

// The silent listener accepts but never answers, so the TLS handshake stalls. Each fetch must give
// up after about ten seconds: between 9.5 and 15 are accepted. Two connections are expected, one
// direct and one at the end of the redirect, so the limit applies to each connection.
TEST_F(UrlFetchServer, GivesUpATlsHandshakeAfterTenSeconds) {
  CountingListener silent(AF_INET, "");
  ASSERT_TRUE(silent.ok());
  const std::string address = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
  // Straight to the silent server, and through a redirect (each connection has its limit).
  for (const std::string& url : {address, server_.url("/redirect?to=" + formEncode(address))}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetchStatus(fetch_, url), 502) << url;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 9500ms) << url;
    EXPECT_LT(took, 15s) << url;
  }
  EXPECT_EQ(silent.accepted(), 2);
}

}  // namespace
}  // namespace pelmora::panel
