/*
 * Fills a Request from Beast's basic_parser callbacks. The request line sets method, target and
 * version, and each header field is appended in arrival order until fieldLimit_ is reached. Body
 * data, plain or chunked, is appended to the body string.
 */
#include "panel/request_parser.hpp"

#include <boost/beast/http/error.hpp>

namespace pelmora::panel {

void RequestParser::on_request_impl(verb, string_view method, string_view target, int version,
                                    error_code&) {
  request_.method.assign(method.data(), method.size());
  request_.target.assign(target.data(), target.size());
  // Beast gives the version as major*10+minor, so HTTP/1.1 is 11.
  version_ = static_cast<unsigned>(version);
}

void RequestParser::on_field_impl(field, string_view name, string_view value, error_code& ec) {
  // Fields are counted before they are stored. Setting ec stops the parse, and the flag tells this
  // refusal apart from Beast's own header size limit.
  if (request_.headers.size() >= fieldLimit_) {
    tooManyFields_ = true;
    ec = boost::beast::http::error::header_limit;
    return;
  }
  request_.headers.emplace_back(std::string(name.data(), name.size()),
                                std::string(value.data(), value.size()));
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) {
  // The body limit was checked against the announced length before reading began.
  if (length) request_.body.reserve(static_cast<std::size_t>(*length));
}

std::size_t RequestParser::on_body_impl(string_view data, error_code&) {
  request_.body.append(data.data(), data.size());
  // Returning the whole size tells the parser every byte was consumed.
  return data.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view data, error_code&) {
  request_.body.append(data.data(), data.size());
  return data.size();
}

}  // namespace pelmora::panel
