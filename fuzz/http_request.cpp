// The panel server from bytes to answer: one connection carries the input (a request, several,
// or garbage) through the real server, its request parser and the route table to handlers
// whose router, AdGuard Home and fetches are stand-ins. The text "@session@" in the input
// becomes a live session token, so that the fuzzer reaches the routes behind the login.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/panel_under_test.hpp"
#include "common/require.hpp"

namespace {

using pelmora::fuzz::require;
namespace http = boost::beast::http;

constexpr std::string_view kSessionMark = "@session@";

std::string withToken(std::string_view input, const std::string& token, bool& hasSession) {
  std::string text(input);
  hasSession = false;
  for (std::size_t at = text.find(kSessionMark); at != std::string::npos;
       at = text.find(kSessionMark, at + token.size())) {
    text.replace(at, kSessionMark.size(), token);
    hasSession = true;
  }
  return text;
}

// libFuzzer's timer (SIGALRM, every half of -timeout) interrupts a blocking call now and then;
// such a call is made again, a poll with the time it has left.
using Clock = std::chrono::steady_clock;

bool waitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{fd, events, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (n >= 0 || errno != EINTR) return n == 1;
  }
}

void connectTo(int fd, unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
  // An interrupted connect goes on by itself; its result comes with the socket writable.
  require(errno == EINTR, "the client connects");
  require(waitFor(fd, POLLOUT, Clock::now() + std::chrono::seconds(10)), "the client connects");
  int error = 0;
  socklen_t length = sizeof error;
  require(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0,
          "the client connects");
}

// Sends the bytes on a fresh connection, ends the sending side and reads every answer until
// the server closes. The server must close once the client is done: after 60 s (beyond its
// own header time, as a loaded machine starts threads late) the property fails.
std::string exchange(unsigned short port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(fd >= 0, "a socket for the client");
  connectTo(fd, port);
  // The server may refuse and close before taking everything: what it does not read is lost.
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answers;
  char buffer[16 * 1024];
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (true) {
    require(waitFor(fd, POLLIN, deadline), "the server closes a finished connection");
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answers.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answers;
}

// The first final answer is whole HTTP with the security headers.
void checkFirstAnswer(std::string_view answers, bool toHead) {
  while (!answers.empty()) {
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    parser.body_limit(boost::none);
    parser.skip(toHead);
    boost::beast::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(answers.data(), answers.size()), ec);
    // A streamed answer to HTTP/1.0 runs until the connection closes.
    if (ec == http::error::need_more) parser.put_eof(ec);
    require(!ec && parser.is_header_done(), "an answer is HTTP");
    const auto& message = parser.get();
    const unsigned status = message.result_int();
    require(status >= 100 && status <= 599, "an answer has a valid status");
    answers.remove_prefix(used);
    if (status == 100) continue;
    require(message.find("X-Content-Type-Options") != message.end() &&
                message.find("Content-Security-Policy") != message.end(),
            "an answer carries the security headers");
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static pelmora::fuzz::PanelUnderTest panel;
  const std::string token = panel.reset();
  bool hasSession = false;
  const std::string request =
      withToken({reinterpret_cast<const char*>(bytes), size}, token, hasSession);

  const std::string answers = exchange(panel.port(), request);
  require(answers.empty() || answers.starts_with("HTTP/1."), "the server answers in HTTP");
  checkFirstAnswer(answers, request.starts_with("HEAD "));
  if (!hasSession) {
    require(!panel.routerTouched(), "without a session nothing reaches the router");
    require(answers.find(pelmora::fuzz::kPanelPage) == std::string::npos,
            "without a session the panel page is not served");
  }
  return 0;
}
