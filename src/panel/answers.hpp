#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "panel/http_types.hpp"

namespace pelmora::panel {

// The answer forms that every route shares.

// Status 200, "application/json", the value in compact JSON with object members in byte
// order of their names, <, >, &, U+2028 and U+2029 escaped, and one line feed after it.
Response jsonAnswer(const nlohmann::json& value);
std::string encodeJson(const nlohmann::json& value);

// The given status, "text/plain; charset=utf-8", nosniff, the message and a line feed.
Response plainError(int status, std::string_view message);

// Status 200, "text/plain; charset=utf-8", the text as it is (no line feed added).
Response plainText(std::string_view text);

// A redirect to target; a GET also gets a one-line HTML link as body.
Response redirect(int status, std::string_view target, std::string_view method);

// Escapes a text for HTML element content and attribute values.
std::string htmlEscape(std::string_view text);

}  // namespace pelmora::panel
