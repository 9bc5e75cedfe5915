#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "panel/http_types.hpp"
#include "util/error.hpp"

namespace pelmora::panel {

struct ServerLimits {
  std::size_t headerBytes = 1024 * 1024;
  std::size_t threadStackBytes = 256 * 1024;
};

// How many body bytes a request may bring, asked once its head (the Request without body) is
// in: 0 when its answer needs no body (the handler then sees an empty body, and the connection
// ends after the answer if a body was announced).
using BodyLimit = std::function<std::size_t(const Request& head)>;

// A plain HTTP/1.0 and HTTP/1.1 server: one thread per connection (small stack), keep-alive,
// any method token, the raw request target, no time limits. `handler` answers each request;
// every answer carries commonHeaders, unless it sets a header of the same name itself.
class HttpServer {
 public:
  HttpServer(Handler handler, BodyLimit bodyLimit, ServerLimits limits = {},
             Headers commonHeaders = {});

  // Opens the port on every local address, IPv4 and IPv6 (SO_REUSEADDR, no SO_REUSEPORT).
  util::Status listen(unsigned short port);
  // The port actually bound (useful when listening on port 0 in tests).
  unsigned short port() const { return port_; }
  // Accepts connections until the process ends; returns only when accepting fails (or
  // after close()).
  util::Status serve();
  // Stops accepting; connections already served go on to their end.
  void close();

 private:
  // Shared with every connection thread, which may outlive a closed server.
  std::shared_ptr<const Handler> handler_;
  std::shared_ptr<const BodyLimit> bodyLimit_;
  std::shared_ptr<const Headers> commonHeaders_;
  ServerLimits limits_;
  int listener_ = -1;
  unsigned short port_ = 0;
};

}  // namespace pelmora::panel
