#include "panel/http_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <memory>

#include "panel/answers.hpp"

namespace pelmora::panel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// A connected socket as Beast's synchronous stream: the connection owns its descriptor and
// nothing else, so no shared context outlives or underlies it.
class FdStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  ~FdStream() { ::close(fd_); }
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      const asio::mutable_buffer buffer = *it;
      if (buffer.size() == 0) continue;
      while (true) {
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (got > 0) {
          ec = {};
          return static_cast<std::size_t>(got);
        }
        if (got == 0) {
          ec = asio::error::eof;
          return 0;
        }
        if (errno != EINTR) {
          ec = beast::error_code(errno, boost::system::system_category());
          return 0;
        }
      }
    }
    ec = {};
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t got = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return got;
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      const asio::const_buffer buffer = *it;
      if (buffer.size() == 0) continue;
      while (true) {
        // MSG_NOSIGNAL: a browser that went away must not raise SIGPIPE.
        const ssize_t sent = ::send(fd_, buffer.data(), buffer.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
          ec = {};
          return static_cast<std::size_t>(sent);
        }
        if (errno != EINTR) {
          ec = beast::error_code(errno, boost::system::system_category());
          return 0;
        }
      }
    }
    ec = {};
    return 0;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t sent = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return sent;
  }

  void shutdownSend() { ::shutdown(fd_, SHUT_WR); }

 private:
  int fd_;
};

// The answers of one connection, written synchronously on its thread.
class ConnectionResponder final : public Responder {
 public:
  ConnectionResponder(FdStream& socket, const http::request<http::string_body>& request,
                      const Headers& commonHeaders)
      : socket_(socket),
        commonHeaders_(commonHeaders),
        version_(request.version()),
        keepAlive_(request.keep_alive()),
        head_(request.method() == http::verb::head) {}

  void send(Response response) override {
    http::response<http::string_body> message{static_cast<http::status>(response.status), version_};
    for (auto& [name, value] : response.headers) message.insert(name, value);
    addCommonHeaders(message);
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
    for (auto& [name, value] : headers) message.insert(name, value);
    addCommonHeaders(message);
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
  // The connection ends after this answer (its request's body was left unread).
  void closeAfterAnswer() { keepAlive_ = false; }

 private:
  // A header that the handler set itself wins over the common one.
  template <class Message>
  void addCommonHeaders(Message& message) const {
    for (const auto& [name, value] : commonHeaders_) {
      if (message.find(name) == message.end()) message.insert(name, value);
    }
  }

  FdStream& socket_;
  const Headers& commonHeaders_;
  unsigned version_;
  bool keepAlive_;
  bool head_;
  bool answered_ = false;
  bool chunked_ = false;
  bool streaming_ = false;
  bool streamEnded_ = false;
  bool streamOk_ = false;
};

// The request without its body.
Request headOf(const http::request_header<>& message) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  std::string_view target = request.target;
  // An absolute-form target ("http://host/path") is matched by its path.
  if (const std::size_t scheme = target.find("://");
      scheme != std::string_view::npos && target.find('/') > scheme) {
    const std::size_t pathStart = target.find('/', scheme + 3);
    target = pathStart == std::string_view::npos ? "/" : target.substr(pathStart);
  }
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return request;
}

// Answers a request that can't be read whole and ends the connection.
void refuse(FdStream& socket, int status, std::string_view message, const Headers& common) {
  http::response<http::string_body> answer{static_cast<http::status>(status), 11};
  for (const auto& [name, value] : common) answer.insert(name, value);
  answer.set(http::field::content_type, "text/plain; charset=utf-8");
  answer.set(http::field::connection, "close");
  answer.body() = std::string(message) + "\n";
  answer.prepare_payload();
  beast::error_code ignored;
  http::write(socket, answer, ignored);
}

struct Connection {
  FdStream socket;
  std::shared_ptr<const Handler> handler;
  std::shared_ptr<const BodyLimit> bodyLimit;
  std::shared_ptr<const Headers> commonHeaders;
  ServerLimits limits;
};

void serveConnection(Connection& connection) {
  beast::flat_buffer buffer;
  auto& socket = connection.socket;
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(connection.limits.headerBytes));
    // The limit depends on the head; the parser's own would refuse before we are asked.
    parser.body_limit(boost::none);
    beast::error_code ec;
    try {
      http::read_header(socket, buffer, parser, ec);
    } catch (const std::length_error&) {
      // One header line longer than the parser can store.
      ec = http::error::header_limit;
    }
    if (ec == http::error::header_limit) {
      refuse(socket, 431, "Request Header Fields Too Large", *connection.commonHeaders);
      break;
    }
    if (ec) break;
    const auto& header = parser.get();
    Request request = headOf(header);
    const std::size_t bodyLimit = (*connection.bodyLimit)(request);
    const bool bodyAnnounced = parser.chunked() || parser.content_length().value_or(0) > 0;
    const bool readBody = bodyLimit > 0 && !parser.is_done();
    if (readBody && parser.content_length().value_or(0) > bodyLimit) {
      refuse(socket, 413, "Request Entity Too Large", *connection.commonHeaders);
      break;
    }
    if (readBody) {
      // Checked as it arrives for a body without a length (chunked).
      parser.body_limit(bodyLimit);
      if (beast::iequals(header[http::field::expect], "100-continue")) {
        http::response<http::empty_body> proceed{http::status::continue_, header.version()};
        http::write(socket, proceed, ec);
        if (ec) break;
      }
      http::read(socket, buffer, parser, ec);
      if (ec == http::error::body_limit) {
        refuse(socket, 413, "Request Entity Too Large", *connection.commonHeaders);
        break;
      }
      if (ec) break;
      request.body = std::move(parser.get().body());
    }

    ConnectionResponder responder(socket, parser.get(), *connection.commonHeaders);
    if (!readBody && bodyAnnounced) responder.closeAfterAnswer();
    (*connection.handler)(request, responder);
    if (!responder.answered()) responder.send(plainError(500, "Internal Server Error"));
    if (!responder.keepAlive()) break;
  }
  socket.shutdownSend();
}

void* connectionThread(void* argument) {
  std::unique_ptr<Connection> connection(static_cast<Connection*>(argument));
  try {
    serveConnection(*connection);
  } catch (const std::exception&) {
    // Whatever a request did, it must not take the service down: the connection ends.
  }
  return nullptr;
}

// The stop and refresh signals belong to the signal loop alone.
void startConnectionThread(std::unique_ptr<Connection> connection, std::size_t stackBytes) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int sig : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&blocked, sig);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  pthread_t thread;
  const int err = pthread_create(&thread, &attributes, connectionThread, connection.get());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  if (err == 0) connection.release();
}

}  // namespace

HttpServer::HttpServer(Handler handler, BodyLimit bodyLimit, ServerLimits limits,
                       Headers commonHeaders)
    : handler_(std::make_shared<const Handler>(std::move(handler))),
      bodyLimit_(std::make_shared<const BodyLimit>(std::move(bodyLimit))),
      commonHeaders_(std::make_shared<const Headers>(std::move(commonHeaders))),
      limits_(limits) {}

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

util::Status HttpServer::serve() {
  while (true) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
          errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory for a moment: wait instead of spinning.
        if (errno != EINTR && errno != ECONNABORTED) ::usleep(100000);
        continue;
      }
      return util::fail(std::string("accept: ") + std::strerror(errno));
    }
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Without a thread the connection is closed again when it is dropped.
    startConnectionThread(std::unique_ptr<Connection>(new Connection{
                              FdStream(client), handler_, bodyLimit_, commonHeaders_, limits_}),
                          limits_.threadStackBytes);
  }
}

}  // namespace pelmora::panel
