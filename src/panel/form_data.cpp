#include "panel/form_data.hpp"

namespace pelmora::panel {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decodeComponent(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      decoded += ' ';
    } else if (c == '%') {
      if (text.size() - i < 3) return std::nullopt;
      const int high = hexDigit(text[i + 1]);
      const int low = hexDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      decoded += c;
    }
  }
  return decoded;
}

// Decodes every pair into form and tells whether all of them were valid.
bool decodePairs(std::string_view text, FormData& form) {
  bool allValid = true;
  while (!text.empty()) {
    const std::size_t end = text.find('&');
    const std::string_view pair = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (pair.empty()) continue;
    // Some parsers split at ";" as well; refusing it keeps them from reading other fields
    // out of the same text than we do.
    if (pair.find(';') != std::string_view::npos) {
      allValid = false;
      continue;
    }
    const std::size_t equals = pair.find('=');
    auto name = decodeComponent(pair.substr(0, equals));
    auto value = decodeComponent(equals == std::string_view::npos ? std::string_view()
                                                                  : pair.substr(equals + 1));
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
