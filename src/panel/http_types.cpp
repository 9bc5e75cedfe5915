/*
 * Request and Response keep headers as a plain vector of name/value pairs, and these methods look
 * names up without regard to case by scanning that vector from the front.
 */
#include "panel/http_types.hpp"

#include "util/text.hpp"

namespace pelmora::panel {

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first match wins, and the view points into the Request's own string, so it stays valid
    // only while the Request does.
    if (util::equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string_view> Request::headerValues(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : headers) {
    if (util::equalsIgnoringCase(key, name)) values.emplace_back(value);
  }
  return values;
}

void Response::set(std::string name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (util::equalsIgnoringCase(key, name)) {
      // Only the first match is replaced and keeps its original spelling; any later duplicate
      // stays.
      existing = std::move(value);
      return;
    }
  }
  // No header of that name yet, so it goes to the end.
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace pelmora::panel
