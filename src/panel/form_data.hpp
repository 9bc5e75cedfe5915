#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora::panel {

// The name=value pairs of an application/x-www-form-urlencoded text (a query string or a form
// body), decoded, in their order in the text.
using FormData = std::vector<std::pair<std::string, std::string>>;

// The most pairs that a form or query is read for: the panel's own forms and queries hold one
// or two, and every pair costs decoding and memory.
inline constexpr std::size_t kMaxFormPairs = 64;

// Every pair of the text; no value at all when any pair is not valid form encoding (a "%" not
// followed by two hexadecimal digits, or a ";" in a pair) or when the text holds more than
// kMaxFormPairs pairs. Empty pairs ("a=1&&b=2") are skipped and not counted; a pair without "="
// has the empty value.
std::optional<FormData> parseFormData(std::string_view text);

// The pairs of the text that are valid, skipping the others, from the first kMaxFormPairs
// pairs of the text (what follows them is not read): for reading one parameter of a query
// string whose other parameters need not concern us.
FormData parseValidFormPairs(std::string_view text);

// The first value of the named field, or no value when the field is absent.
std::optional<std::string_view> firstFormValue(const FormData& form, std::string_view name);

}  // namespace pelmora::panel
