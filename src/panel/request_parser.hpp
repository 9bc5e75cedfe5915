#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <string>

#include "panel/http_types.hpp"

namespace pelmora::panel {

// Reads one request straight into a Request: the request line, the header fields (counted, so
// that a header of thousands of tiny fields is refused before it is stored) and the body, which
// may only be read once its limit is set.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(std::size_t fieldLimit) : fieldLimit_(fieldLimit) {}

  Request& request() { return request_; }
  unsigned version() const { return version_; }
  // True when the header was refused for its number of fields (the parser then reports
  // header_limit).
  bool tooManyFields() const { return tooManyFields_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;
  using verb = boost::beast::http::verb;
  using field = boost::beast::http::field;

  void on_request_impl(verb, string_view method, string_view target, int version,
                       error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(field, string_view name, string_view value, error_code& ec) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override;
  std::size_t on_body_impl(string_view data, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view data, error_code&) override;
  void on_finish_impl(error_code&) override {}

  std::size_t fieldLimit_;
  Request request_;
  unsigned version_ = 11;
  bool tooManyFields_ = false;
};

}  // namespace pelmora::panel
