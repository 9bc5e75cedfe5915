/*
 * Parses JSON within limits in two passes: a SAX pass counts values and nesting depth and stops at
 * the first overrun or syntax error, and only a text that passes is parsed again into a document.
 */
#include "panel/bounded_json.hpp"

#include <sstream>
#include <string>

namespace pelmora::panel {
namespace {

// Counts while the parser reads; returning false stops it at once.
class LimitCheck {
 public:
  explicit LimitCheck(JsonLimits limits) : limits_(limits) {}

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(nlohmann::json::number_integer_t) { return value(); }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return value(); }
  bool number_float(nlohmann::json::number_float_t, const std::string&) { return value(); }
  bool string(std::string&) { return value(); }
  bool binary(nlohmann::json::binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(); }
  bool key(std::string&) { return true; }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // Containers count as values too, keys do not: with a limit of 3, [1,2] makes three and passes,
  // while [1,2,3] fails at the 3.
  bool value() { return ++values_ <= limits_.values; }
  bool open() { return ++depth_ <= limits_.depth && value(); }
  bool close() {
    --depth_;
    return true;
  }

  JsonLimits limits_;
  std::size_t depth_ = 0;
  std::size_t values_ = 0;
};

}  // namespace

std::optional<nlohmann::json> parseBoundedJson(std::string_view text, JsonLimits limits) {
  LimitCheck check(limits);
  // strict = false: the value may be followed by anything, as with `stream >> value`.
  if (!nlohmann::json::sax_parse(text, &check, nlohmann::json::input_format_t::json, false)) {
    return std::nullopt;
  }
  nlohmann::json document;
  // The second pass reads only the first value, as the first pass did with strict off; any text
  // after it is ignored.
  std::istringstream stream{std::string(text)};
  try {
    stream >> document;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return document;
}

}  // namespace pelmora::panel
