#include "router/rci_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/descriptors_taken.hpp"

namespace pelmora::router {
namespace {

// Serves one canned answer per connection on a loopback port and remembers the request line.
class OneShotServer {
 public:
  enum class Mode { kAnswer, kSilent };

  explicit OneShotServer(std::string answer, Mode mode = Mode::kAnswer)
      : answer_(std::move(answer)), mode_(mode) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this] { serve(); });
  }
  ~OneShotServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
  }

  unsigned short port() const { return port_; }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string requestLine() {
    thread_.join();
    return request_.substr(0, request_.find("\r\n"));
  }

 private:
  void serve() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    char buffer[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::read(client, buffer, sizeof buffer);
      if (got <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(got));
    }
    if (mode_ != Mode::kSilent) {
      static_cast<void>(::write(client, answer_.data(), answer_.size()));
    }
    if (mode_ == Mode::kSilent) {
      // Held open without an answer until the client gives up and closes its end (read then
      // sees the end), or for a minute at most.
      pollfd peer{.fd = client, .events = POLLIN, .revents = 0};
      static_cast<void>(::poll(&peer, 1, 60'000));
    }
    ::close(client);
  }

  std::string answer_;
  Mode mode_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::string request_;
  std::jthread thread_;
};

std::string httpAnswer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

struct RciClientTest : ::testing::Test {
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  // A proxy in the environment must not be used for the router's own interface.
  void SetUp() override { ::setenv("http_proxy", "http://192.0.2.254:3128", 1); }
  void TearDown() override { ::unsetenv("http_proxy"); }
};

TEST_F(RciClientTest, DecodesOneJsonValue) {
  OneShotServer server(httpAnswer("200 OK", R"({"P": {"mark": "ffffaaa"}} trailing)"));
  CurlRciClient client(server.baseUrl());
  const auto document = client.fetchRCIData("/show/ip/policy/");
  ASSERT_TRUE(document.has_value()) << document.error().text();
  EXPECT_EQ((*document)["P"]["mark"], "ffffaaa");
  EXPECT_EQ(server.requestLine(), "GET /rci/show/ip/policy/ HTTP/1.1");
}

TEST_F(RciClientTest, ReportsStatusAndDecodingFailures) {
  {
    OneShotServer server(httpAnswer("500 Internal Server Error", "{}"));
    CurlRciClient client(server.baseUrl());
    const auto document = client.fetchRCIData("/show/interface/");
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error().text(), "RCI returned status 500");
  }
  {
    OneShotServer server(httpAnswer("200 OK", "{not json"));
    CurlRciClient client(server.baseUrl());
    const auto document = client.fetchRCIData("/show/interface/");
    ASSERT_FALSE(document.has_value());
    EXPECT_NE(document.error().text().find("parse error"), std::string::npos)
        << document.error().text();
  }
}

TEST_F(RciClientTest, TransportFailuresAreWrapped) {
  std::string closedPort;
  {
    OneShotServer server("");
    closedPort = server.baseUrl();
  }
  CurlRciClient client(closedPort);
  const auto document = client.fetchRCIData("/show/ip/policy/");
  ASSERT_FALSE(document.has_value());
  EXPECT_EQ(document.error().text(), "RCI request failed: Couldn't connect to server");
  ASSERT_NE(document.error().cause(), nullptr);
  EXPECT_EQ(document.error().cause()->text(), "Couldn't connect to server");
}

// With every descriptor taken the request cannot even open its socket: libcurl calls that a
// failed connection, like a router that is down, but the error says the truth.
TEST_F(RciClientTest, RequestWithoutADescriptorIsASystemLimit) {
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  CurlRciClient client(server.baseUrl());
  // UBSan checks an object's dynamic type through a pipe the first time it meets the type, so
  // a failure is made and dropped once while descriptors are free: the check must not run out
  // of them.
  {
    std::string closedPort;
    {
      OneShotServer gone("");
      closedPort = gone.baseUrl();
    }
    EXPECT_FALSE(CurlRciClient(closedPort).fetchRCIData("/show/ip/policy/").has_value());
  }
  util::Result<nlohmann::json> refused = nlohmann::json();
  {
    const testing::DescriptorsTaken taken;
    refused = client.fetchRCIData("/show/ip/policy/");
  }

  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "RCI request failed: socket: Too many open files");
  EXPECT_TRUE(refused.error().isSystemLimit());
  // The same client asks again once descriptors are free.
  EXPECT_TRUE(client.fetchRCIData("/show/ip/policy/").has_value());
}

TEST_F(RciClientTest, WholeRequestIsLimitedToFiveSeconds) {
  OneShotServer server("", OneShotServer::Mode::kSilent);
  CurlRciClient client(server.baseUrl());
  const auto started = std::chrono::steady_clock::now();
  const auto document = client.fetchRCIData("/show/ip/policy/");
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(document.has_value());
  // The client's own limit ended the request: the server would have held it for a minute.
  EXPECT_EQ(document.error().text().rfind("RCI request failed: Timeout was reached", 0), 0u)
      << document.error().text();
  // Not before five seconds; the upper bound leaves a loaded machine room and still tells
  // five seconds from a limit several times as long.
  EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
  EXPECT_LT(elapsed, std::chrono::seconds(15));
}

TEST_F(RciClientTest, KeptConnectionIsCloseOnExec) {
  const std::string body = R"({"Wireguard0": {"id": "Wireguard0", "description": "VPN"}})";
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body);
  CurlRciClient client(server.baseUrl());
  ASSERT_TRUE(client.fetchRCIData("/show/interface/").has_value());
  // The connection stays in the client's cache (it was not asked to close) and is marked
  // close-on-exec; so no child that the service starts could inherit it.
  int marked = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != server.port()) continue;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "socket " << fd;
    ++marked;
  }
  EXPECT_EQ(marked, 1);
}

}  // namespace
}  // namespace pelmora::router
