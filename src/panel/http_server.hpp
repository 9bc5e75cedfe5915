#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "panel/http_types.hpp"
#include "util/error.hpp"

namespace pelmora::panel {

using namespace std::chrono_literals;

// What one request and all of them together may make the server hold, and how long a client
// may take. Sized for a router with 128-512 MB shared with everything else.
struct ServerLimits {
  // The request line and header fields. Browsers send a few dozen fields and well under 8 KiB,
  // cookies of the router's other pages on the same host included.
  std::size_t headerBytes = 32 * 1024;
  std::size_t headerFields = 64;
  // The body limit of a request when no BodyLimit is given.
  std::size_t bodyBytes = 16 * 1024;
  // The bodies of all requests in flight together.
  std::size_t bodyBytesInFlight = 16 * 1024 * 1024;
  std::size_t connections = 128;
  std::size_t connectionsPerAddress = 24;
  // From a request's first byte to the end of its header, and on to the end of its body.
  std::chrono::milliseconds headerTime = 10s;
  std::chrono::milliseconds bodyTime = 60s;
  // A keep-alive connection between requests, and a fresh one before its first byte.
  std::chrono::milliseconds idleTime = 30s;
  // An answer that the client takes no byte of for this long is cut off.
  std::chrono::milliseconds sendStallTime = 30s;
  // After the last answer, unread input is drained for this long so that the client gets the
  // answer instead of a reset.
  std::chrono::milliseconds lingerTime = 2s;
  std::size_t threadStackBytes = 256 * 1024;
};

// The body limit of one request, asked once its header is in and before any body byte is read
// (head holds no body). 0: the answer needs no body; the handler runs with an empty body and
// the connection closes after the answer when a body was announced.
using BodyLimit = std::function<std::size_t(const Request& head)>;

// Fits the connection limits to the process's descriptor limit, keeping a reserve for the
// outside programs that the router job runs and for the panel's own outbound fetches.
ServerLimits fitToDescriptorLimit(ServerLimits limits);

// A plain HTTP/1.0 and HTTP/1.1 server: one thread per connection (small stack), keep-alive,
// any method token. The request path reaches the handler percent-decoded; a path that cannot be
// decoded, a malformed request, a header over its limits and a body over its limit are answered
// by the server itself (400, 431, 413) before the connection closes. commonHeaders go on every
// answer unless the handler set a header of the same name.
class HttpServer {
 public:
  HttpServer(Handler handler, BodyLimit bodyLimit = {}, ServerLimits limits = {},
             Headers commonHeaders = {});
  ~HttpServer();

  // Opens the port on every local address, IPv4 and IPv6 (SO_REUSEADDR, no SO_REUSEPORT).
  util::Status listen(unsigned short port);
  // The port actually bound (useful when listening on port 0 in tests).
  unsigned short port() const { return port_; }
  // Accepts connections until the process ends; returns only when accepting fails (or
  // after close()).
  util::Status serve();
  // Stops accepting; connections already served go on to their end.
  void close();
  // Connections open now (for tests and measurements).
  std::size_t openConnections() const;
  // Of those, the ones waiting between requests.
  std::size_t idleConnections() const;

  struct Shared;

 private:
  // Shared with every connection thread, which may outlive a closed server.
  std::shared_ptr<Shared> shared_;
  int listener_ = -1;
  unsigned short port_ = 0;
};

}  // namespace pelmora::panel
