#include "panel/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "panel/answers.hpp"
#include "panel/body_budget.hpp"
#include "panel/connection_table.hpp"
#include "panel/deadline_socket.hpp"
#include "panel/request_parser.hpp"
#include "panel/url_path.hpp"
#include "service/signals.hpp"
#include "util/text.hpp"

namespace pelmora::panel {

struct HttpServer::Shared {
  Shared(Handler h, BodyLimit b, ServerLimits l, Headers c)
      : handler(std::move(h)),
        bodyLimit(std::move(b)),
        limits(l),
        common(std::move(c)),
        table(l.connections, l.connectionsPerAddress),
        budget(l.bodyBytesInFlight) {}
  Handler handler;
  BodyLimit bodyLimit;
  ServerLimits limits;
  Headers common;
  ConnectionTable table;
  BodyBudget budget;
};

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

bool hasHeader(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
    return util::equalsIgnoringCase(header.first, name);
  });
}

template <class Message>
void insertHeaders(Message& message, const Headers& own, const Headers& common) {
  for (const auto& [name, value] : own) message.insert(name, value);
  for (const auto& [name, value] : common) {
    if (!hasHeader(own, name)) message.insert(name, value);
  }
}

// The answers of one connection, written synchronously on its thread.
class ConnectionResponder final : public Responder {
 public:
  ConnectionResponder(DeadlineSocket& socket, unsigned version, bool keepAlive, bool head,
                      const Headers& common)
      : socket_(socket), common_(common), version_(version), keepAlive_(keepAlive), head_(head) {}

  void send(Response response) override {
    http::response<http::string_body> message{static_cast<http::status>(response.status), version_};
    insertHeaders(message, response.headers, common_);
    message.keep_alive(keepAlive_);
    message.content_length(response.body.size());
    if (!head_) message.body() = std::move(response.body);
    beast::error_code ec;
    if (head_) {
      http::response_serializer<http::string_body> serializer(message);
      http::write_header(socket_, serializer, ec);
    } else {
      http::write(socket_, message, ec);
    }
    if (ec) keepAlive_ = false;
    answered_ = true;
  }

  bool beginStream(int status, Headers headers) override {
    http::response<http::empty_body> message{static_cast<http::status>(status), version_};
    insertHeaders(message, headers, common_);
    answered_ = true;
    streaming_ = true;
    // HTTP/1.0 knows no chunks: the body then runs until the connection closes.
    chunked_ = version_ >= 11 && !head_;
    if (chunked_) {
      message.chunked(true);
    } else {
      keepAlive_ = false;
    }
    message.keep_alive(keepAlive_);
    http::response_serializer<http::empty_body> serializer(message);
    beast::error_code ec;
    http::write_header(socket_, serializer, ec);
    if (ec) keepAlive_ = false;
    streamOk_ = !ec && !head_;
    return streamOk_;
  }

  bool write(std::string_view piece) override {
    if (!streamOk_ || piece.empty()) return streamOk_;
    beast::error_code ec;
    if (chunked_) {
      asio::write(socket_, http::make_chunk(asio::buffer(piece.data(), piece.size())), ec);
    } else {
      asio::write(socket_, asio::buffer(piece.data(), piece.size()), ec);
    }
    if (ec) {
      streamOk_ = false;
      keepAlive_ = false;
    }
    return streamOk_;
  }

  void endStream() override {
    streamEnded_ = true;
    if (!streamOk_ || !chunked_) return;
    beast::error_code ec;
    asio::write(socket_, http::make_chunk_last(), ec);
    if (ec) keepAlive_ = false;
  }

  bool answered() const { return answered_; }
  // A stream that was not ended is cut off by closing the connection, so the browser sees
  // an incomplete answer rather than waiting for more.
  bool keepAlive() const { return keepAlive_ && (!streaming_ || streamEnded_); }

 private:
  DeadlineSocket& socket_;
  const Headers& common_;
  unsigned version_;
  bool keepAlive_;
  bool head_;
  bool answered_ = false;
  bool chunked_ = false;
  bool streaming_ = false;
  bool streamEnded_ = false;
  bool streamOk_ = false;
};

// The answer that the server gives itself to a request it cannot take.
Response refusal(int status, std::string_view reason) {
  Response answer = plainError(status, reason);
  answer.set("Connection", "close");
  if (status == 503) answer.set("Retry-After", "5");
  return answer;
}

void sendRefusal(DeadlineSocket& socket, const Headers& common, unsigned version, int status,
                 std::string_view reason) {
  ConnectionResponder responder(socket, version, false, false, common);
  responder.send(refusal(status, reason));
}

// Splits the request target into the raw path, the decoded path and the raw query; false when
// the path cannot be decoded or decodes to a NUL byte.
bool splitTarget(Request& request) {
  std::string_view target = request.target;
  // An absolute-form target ("http://host/path") is matched by its path.
  if (const std::size_t scheme = target.find("://");
      scheme != std::string_view::npos && target.find('/') > scheme) {
    const std::size_t pathStart = target.find('/', scheme + 3);
    target = pathStart == std::string_view::npos ? "/" : target.substr(pathStart);
  }
  const std::size_t question = target.find('?');
  request.rawPath = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  auto decoded = decodePath(request.rawPath);
  if (!decoded || decoded->find('\0') != std::string::npos) return false;
  request.path = std::move(*decoded);
  return true;
}

bool isMalformed(const beast::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::bad_method).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_more && ec != http::error::header_limit &&
         ec != http::error::body_limit;
}

struct Connection {
  Connection(int fd, std::string a, ConnectionTable::Ticket t,
             std::shared_ptr<HttpServer::Shared> s)
      : socket(fd, s->limits.sendStallTime),
        address(std::move(a)),
        ticket(t),
        shared(std::move(s)) {}
  DeadlineSocket socket;
  std::string address;
  ConnectionTable::Ticket ticket;
  std::shared_ptr<HttpServer::Shared> shared;
};

enum class Outcome { kKeepAlive, kClose };

// Reads and answers one request whose first byte has arrived.
Outcome serveRequest(Connection& connection, beast::flat_buffer& buffer) {
  HttpServer::Shared& shared = *connection.shared;
  const ServerLimits& limits = shared.limits;
  DeadlineSocket& socket = connection.socket;
  const auto refuse = [&](unsigned version, int status, std::string_view reason) {
    sendRefusal(socket, shared.common, version, status, reason);
    return Outcome::kClose;
  };

  RequestParser parser(limits.headerFields);
  parser.header_limit(static_cast<std::uint32_t>(limits.headerBytes));
  // The body's limit depends on the route and the session, known once the header is in.
  parser.body_limit(boost::none);
  socket.readDeadline(Clock::now() + limits.headerTime);
  beast::error_code ec;
  try {
    http::read_header(socket, buffer, parser, ec);
  } catch (const std::length_error&) {
    // The header outgrew the read buffer.
    ec = http::error::header_limit;
  }
  if (ec == http::error::header_limit) {
    return refuse(11, 431,
                  parser.tooManyFields() ? "Request Header Fields Too Large: more than " +
                                               std::to_string(limits.headerFields) + " fields"
                                         : "Request Header Fields Too Large: more than " +
                                               std::to_string(limits.headerBytes) + " bytes");
  }
  if (ec == beast::error::timeout) return refuse(11, 408, "Request Timeout");
  if (isMalformed(ec)) return refuse(11, 400, "Bad Request: " + ec.message());
  if (ec) return Outcome::kClose;

  Request& request = parser.request();
  const unsigned version = parser.version();
  if (!splitTarget(request)) return refuse(version, 400, "Bad Request: malformed path");
  request.clientAddress = connection.address;

  const std::size_t limit = shared.bodyLimit ? shared.bodyLimit(request) : limits.bodyBytes;
  bool keepAlive = parser.keep_alive();
  BodyBudget::Share share;
  if (!parser.is_done()) {
    const auto announced = parser.content_length();
    if (limit == 0) {
      // The answer does without the body: it is not read, and the connection ends after it.
      keepAlive = false;
    } else if (announced && *announced > limit) {
      return refuse(version, 413,
                    "Request body too large: at most " + std::to_string(limit) + " bytes here");
    } else if (!shared.budget.take(announced ? static_cast<std::size_t>(*announced) : limit,
                                   share)) {
      return refuse(version, 503, "Service Unavailable: too much data in flight, try again");
    } else {
      parser.body_limit(limit);
      if (const auto expect = request.header("Expect");
          expect && util::equalsIgnoringCase(*expect, "100-continue")) {
        http::response<http::empty_body> proceed{http::status::continue_, version};
        http::write(socket, proceed, ec);
        if (ec) return Outcome::kClose;
      }
      socket.readDeadline(Clock::now() + limits.bodyTime);
      http::read(socket, buffer, parser, ec);
      if (ec == http::error::body_limit) {
        return refuse(version, 413,
                      "Request body too large: at most " + std::to_string(limit) + " bytes here");
      }
      if (ec == beast::error::timeout) return refuse(version, 408, "Request Timeout");
      if (isMalformed(ec)) return refuse(version, 400, "Bad Request: " + ec.message());
      if (ec) return Outcome::kClose;
    }
  }

  shared.table.set(connection.ticket, ConnectionTable::State::kBusy);
  ConnectionResponder responder(socket, version, keepAlive, request.method == "HEAD",
                                shared.common);
  shared.handler(request, responder);
  if (!responder.answered()) responder.send(plainError(500, "Internal Server Error"));
  return responder.keepAlive() ? Outcome::kKeepAlive : Outcome::kClose;
}

// Ends the connection so that the client reads its last answer: no more sending, then what it
// still sends is read and dropped for a moment, as closing with unread input resets the
// connection and may destroy the answer in flight.
void closeGently(Connection& connection) {
  DeadlineSocket& socket = connection.socket;
  connection.shared->table.set(connection.ticket, ConnectionTable::State::kClosing);
  ::shutdown(socket.fd(), SHUT_WR);
  const auto deadline = Clock::now() + connection.shared->limits.lingerTime;
  // A client still sending a refused body on a fast link gets its answer too; beyond this
  // much the reset is the client's own doing.
  constexpr std::size_t kDrainBytes = 16 * 1024 * 1024;
  std::size_t drained = 0;
  char sink[16 * 1024];
  while (drained < kDrainBytes && socket.waitReadable(deadline)) {
    const ssize_t got = ::recv(socket.fd(), sink, sizeof sink, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
    if (got > 0) drained += static_cast<std::size_t>(got);
  }
}

void serveConnection(Connection& connection) {
  const ServerLimits& limits = connection.shared->limits;
  // Room for the header and a read beyond it; a longer header is refused before it fits.
  beast::flat_buffer buffer(limits.headerBytes + 16 * 1024);
  bool fresh = true;
  while (true) {
    if (buffer.size() == 0) {
      if (!fresh) connection.shared->table.set(connection.ticket, ConnectionTable::State::kIdle);
      const auto wait = fresh ? limits.headerTime : limits.idleTime;
      if (!connection.socket.waitReadable(Clock::now() + wait)) break;
    }
    fresh = false;
    connection.shared->table.set(connection.ticket, ConnectionTable::State::kReading);
    if (serveRequest(connection, buffer) == Outcome::kClose) break;
  }
  closeGently(connection);
}

void* connectionThread(void* argument) {
  std::unique_ptr<Connection> connection(static_cast<Connection*>(argument));
  try {
    serveConnection(*connection);
  } catch (const std::exception&) {
    // Whatever a request did, it must not take the service down: the connection ends.
  }
  // Out of the table before the descriptor closes (with the connection), so that no eviction
  // shuts down a reused descriptor.
  connection->shared->table.remove(connection->ticket);
  return nullptr;
}

// The stop and refresh signals belong to the signal loop alone.
bool startConnectionThread(Connection* connection, std::size_t stackBytes) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  int err = 0;
  {
    const service::ServiceSignalsBlocked blocked;
    pthread_t thread;
    err = pthread_create(&thread, &attributes, connectionThread, connection);
  }
  pthread_attr_destroy(&attributes);
  return err == 0;
}

std::string peerAddress(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = "";
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
  }
  return text;
}

// Turns away a connection for which there is no room, without waiting for it.
void turnAway(int fd, const Headers& common) {
  http::response<http::string_body> message{http::status::service_unavailable, 11};
  const Response answer = refusal(503, "Service Unavailable: too many connections, try again");
  insertHeaders(message, answer.headers, common);
  message.body() = answer.body;
  message.prepare_payload();
  std::ostringstream text;
  text << message;
  const std::string bytes = text.str();
  static_cast<void>(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
  ::close(fd);
}

}  // namespace

ServerLimits fitToDescriptorLimit(ServerLimits limits) {
  // Descriptors kept for the outside programs' pipes, the files the handlers read and write,
  // and the service's own; each connection may need a second one for an outbound fetch.
  constexpr rlim_t kReserve = 64;
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0) return limits;
  const rlim_t soft = descriptors.rlim_cur;
  const std::size_t room =
      soft == RLIM_INFINITY
          ? limits.connections
          : static_cast<std::size_t>(soft > kReserve + 2 ? (soft - kReserve) / 2 : 1);
  limits.connections = std::min(limits.connections, room);
  limits.connectionsPerAddress = std::min(limits.connectionsPerAddress, limits.connections);
  return limits;
}

HttpServer::HttpServer(Handler handler, BodyLimit bodyLimit, ServerLimits limits,
                       Headers commonHeaders)
    : shared_(std::make_shared<Shared>(std::move(handler), std::move(bodyLimit), limits,
                                       std::move(commonHeaders))) {}

HttpServer::~HttpServer() = default;

util::Status HttpServer::listen(unsigned short port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return util::fail(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  const int off = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // One socket for both families: IPv4 clients arrive as ::ffff:a.b.c.d.
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    return util::fail("listen tcp :" + std::to_string(port) + ": bind: " + std::strerror(err));
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin6_port);
  listener_ = fd;
  return {};
}

void HttpServer::close() {
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
}

std::size_t HttpServer::openConnections() const {
  return shared_->table.size();
}

std::size_t HttpServer::idleConnections() const {
  return shared_->table.idle();
}

util::Status HttpServer::serve() {
  while (true) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const int client =
        ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
          errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory for a moment: wait instead of spinning.
        if (errno != EINTR && errno != ECONNABORTED) ::usleep(100000);
        continue;
      }
      return util::fail(std::string("accept: ") + std::strerror(errno));
    }
    const std::string address = peerAddress(peer);
    const auto ticket = shared_->table.admit(client, address);
    if (!ticket) {
      turnAway(client, shared_->common);
      continue;
    }
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_unique<Connection>(client, address, *ticket, shared_);
    if (startConnectionThread(connection.get(), shared_->limits.threadStackBytes)) {
      connection.release();
    } else {
      // No thread: out of the table, and the descriptor closes with the connection.
      shared_->table.remove(*ticket);
    }
  }
}

}  // namespace pelmora::panel
