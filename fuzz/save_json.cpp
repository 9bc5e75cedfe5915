// The body of a save: the bounded JSON reader refuses only what the JSON library cannot read
// and what goes beyond the limits, a document it reads becomes a configuration or a clear
// refusal, and an accepted configuration round-trips through the file and the served JSON.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "common/config_round_trip.hpp"
#include "common/require.hpp"
#include "panel/answers.hpp"
#include "panel/bounded_json.hpp"
#include "panel/config_json.hpp"

namespace {

using pelmora::fuzz::require;
namespace panel = pelmora::panel;

struct Size {
  std::size_t depth = 0;
  std::size_t values = 0;

  bool within(panel::JsonLimits limits) const {
    return depth <= limits.depth && values <= limits.values;
  }
};

// The nesting and the number of values of the text's first JSON value as read, before a
// repeated key replaces an earlier member: what reading it costs.
class TextSize {
 public:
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
  Size size;

 private:
  bool value() {
    ++size.values;
    return true;
  }
  bool open() {
    size.depth = std::max(size.depth, ++depth_);
    return value();
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

// The size of a built document.
void measure(const nlohmann::json& value, std::size_t depth, Size& size) {
  ++size.values;
  if (!value.is_structured()) return;
  ++depth;
  size.depth = std::max(size.depth, depth);
  for (const auto& element : value) measure(element, depth, size);
}

bool within(const nlohmann::json& document, panel::JsonLimits limits) {
  Size size;
  measure(document, 0, size);
  return size.within(limits);
}

// The first value of the text as the JSON library reads a stream, or nothing.
std::optional<nlohmann::json> libraryRead(std::string_view text) {
  std::istringstream stream{std::string(text)};
  nlohmann::json document;
  try {
    stream >> document;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return document;
}

void checkLimits(std::string_view body, const std::optional<nlohmann::json>& expected,
                 const Size& textSize, panel::JsonLimits limits) {
  const auto read = panel::parseBoundedJson(body, limits);
  if (read) {
    require(within(*read, limits), "a document read is within the limits");
    require(expected == read, "a document read is the library's");
  } else {
    require(!expected || !textSize.within(limits),
            "a document refused is invalid or beyond the limits");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(bytes), size);
  const auto expected = libraryRead(body);
  TextSize text;
  static_cast<void>(
      nlohmann::json::sax_parse(body, &text, nlohmann::json::input_format_t::json, false));
  checkLimits(body, expected, text.size, panel::kPasswordJsonLimits);
  checkLimits(body, expected, text.size, {.depth = 3, .values = 12});

  const auto document = panel::parseBoundedJson(body, panel::kConfigJsonLimits);
  if (!document) return 0;
  const auto config = panel::configFromJson(*document);
  if (!config) {
    require(!config.error().text().empty(), "a refused document says why");
    return 0;
  }
  if (!pelmora::fuzz::checkWriterRoundTrip(*config)) return 0;

  // What the panel serves after the save reads back, when posted again, as the same.
  const auto saved = pelmora::fuzz::readBackForm(*config);
  const std::string served = panel::encodeJson(panel::configToJson(saved));
  const auto reposted = panel::parseBoundedJson(served, panel::kConfigJsonLimits);
  require(reposted.has_value(), "the served document reads as JSON");
  const auto again = panel::configFromJson(*reposted);
  require(again.has_value() && *again == saved, "the served document posts back the same");
  return 0;
}
