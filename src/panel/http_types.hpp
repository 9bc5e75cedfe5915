#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora::panel {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it. The path is the raw request target up to "?"
// (not percent-decoded), the query what follows the "?" (raw).
struct Request {
  std::string method;
  std::string target;
  std::string path;
  std::string query;
  Headers headers;
  std::string body;
  // The peer's address: dotted IPv4 for IPv4 and IPv4-mapped peers, IPv6 text otherwise.
  std::string clientAddress;

  // The first header of that name (names compare without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
  // Every header of that name, in arrival order.
  std::vector<std::string_view> headerValues(std::string_view name) const;
};

// A whole answer.
struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  void set(std::string name, std::string value);
};

// How a handler answers: either one whole Response, or a streamed one whose body goes out
// piece by piece (chunked) as it becomes available.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void send(Response response) = 0;
  // Sends the status and headers; afterwards write() sends body pieces. Both return false
  // once the browser has gone away.
  virtual bool beginStream(int status, Headers headers) = 0;
  virtual bool write(std::string_view piece) = 0;
  virtual void endStream() = 0;
};

using Handler = std::function<void(const Request&, Responder&)>;

}  // namespace pelmora::panel
