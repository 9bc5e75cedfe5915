#include "panel/form_data.hpp"

#include "panel/url_path.hpp"

namespace pelmora::panel {
namespace {

// Decodes the pairs into form, at most kMaxFormPairs of them, and tells whether all of the
// text was read and valid.
bool decodePairs(std::string_view text, FormData& form) {
  bool allValid = true;
  std::size_t pairs = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('&');
    const std::string_view pair = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (pair.empty()) continue;
    if (++pairs > kMaxFormPairs) return false;
    // Some parsers split at ";" as well; refusing it keeps them from reading other fields
    // out of the same text than we do.
    if (pair.find(';') != std::string_view::npos) {
      allValid = false;
      continue;
    }
    const std::size_t equals = pair.find('=');
    auto name = percentDecode(pair.substr(0, equals), true);
    auto value = percentDecode(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
    if (!name || !value) {
      allValid = false;
      continue;
    }
    form.emplace_back(std::move(*name), std::move(*value));
  }
  return allValid;
}

}  // namespace

std::optional<FormData> parseFormData(std::string_view text) {
  FormData form;
  if (!decodePairs(text, form)) return std::nullopt;
  return form;
}

FormData parseValidFormPairs(std::string_view text) {
  FormData form;
  decodePairs(text, form);
  return form;
}

std::optional<std::string_view> firstFormValue(const FormData& form, std::string_view name) {
  for (const auto& [key, value] : form) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace pelmora::panel
