#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <string>

namespace pelmora::testing {

struct HttpResult {
  int status = 0;
  boost::beast::http::fields headers;
  std::string body;
  bool chunked = false;

  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? "" : std::string(found->value());
  }
};

// A client that sends raw request texts over one loopback connection, so tests control
// every byte (methods, targets, headers) and can send several requests on one connection.
class RawHttpClient {
 public:
  explicit RawHttpClient(unsigned short port) : socket_(context_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }

  // Sends the request text and reads one answer; headOnly for the answer to a HEAD.
  HttpResult exchange(const std::string& requestText, bool headOnly = false) {
    boost::asio::write(socket_, boost::asio::buffer(requestText));
    return read(headOnly);
  }

  HttpResult read(bool headOnly = false) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    parser.skip(headOnly);
    boost::beast::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    HttpResult result;
    if (ec && ec != http::error::end_of_stream) return result;
    const auto& message = parser.get();
    result.status = static_cast<int>(message.result_int());
    result.headers = message.base();
    result.body = message.body();
    result.chunked = message.chunked();
    return result;
  }

  // True when the server has closed the connection (reads end of stream).
  bool closedByServer() {
    boost::beast::error_code ec;
    char byte;
    socket_.read_some(boost::asio::buffer(&byte, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

 private:
  boost::asio::io_context context_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// "GET /path HTTP/1.1" with Host and any extra header lines ("Name: value\r\n" each).
inline std::string requestText(const std::string& method, const std::string& target,
                               const std::string& extraHeaders = "", const std::string& body = "") {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
  if (!body.empty() || method == "POST")
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

}  // namespace pelmora::testing
