/*
 * Builds the response forms that the routes share: JSON answers whose text holds no raw <, > or &
 * and no raw U+2028 or U+2029, plain-text answers and errors, and redirects whose GET body is an
 * HTML link with its target escaped. Only encodeJson and htmlEscape do more than fill in a
 * Response.
 */
#include "panel/answers.hpp"

#include <nlohmann/json.hpp>

namespace pelmora::panel {

std::string encodeJson(const nlohmann::json& value) {
  // Invalid UTF-8 from a file is replaced rather than failing the whole answer.
  const std::string dumped = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string escaped;
  escaped.reserve(dumped.size() + 1);
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    const char c = dumped[i];
    if (c == '<') {
      escaped += "\\u003c";
    } else if (c == '>') {
      escaped += "\\u003e";
    } else if (c == '&') {
      escaped += "\\u0026";
    } else if (c == '\xE2' && i + 2 < dumped.size() && dumped[i + 1] == '\x80' &&
               (dumped[i + 2] == '\xA8' || dumped[i + 2] == '\xA9')) {
      // U+2028 and U+2029 end lines in older JavaScript.
      escaped += dumped[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // The dump keeps non-ASCII as raw UTF-8, so U+2028 arrives as the three bytes E2 80 A8;
      // skipping two here, plus the loop's own step, resumes just after the sequence.
      i += 2;
    } else {
      escaped += c;
    }
  }
  escaped += '\n';
  return escaped;
}

Response jsonAnswer(const nlohmann::json& value) {
  Response response;
  response.set("Content-Type", "application/json");
  response.body = encodeJson(value);
  return response;
}

Response plainError(int status, std::string_view message) {
  Response response;
  response.status = status;
  response.set("Content-Type", "text/plain; charset=utf-8");
  response.set("X-Content-Type-Options", "nosniff");
  response.body = std::string(message) + "\n";
  return response;
}

Response plainText(std::string_view text) {
  Response response;
  response.set("Content-Type", "text/plain; charset=utf-8");
  response.body = std::string(text);
  return response;
}

std::string htmlEscape(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '&':
        escaped += "&amp;";
        break;
      case '"':
        escaped += "&#34;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

Response redirect(int status, std::string_view target, std::string_view method) {
  Response response;
  response.status = status;
  response.set("Location", std::string(target));
  if (method == "GET") {
    response.set("Content-Type", "text/html; charset=utf-8");
    // Any status but 301 gets the link text Found; methods other than GET get the headers only.
    const char* reason = status == 301 ? "Moved Permanently" : "Found";
    response.body = "<a href=\"" + htmlEscape(target) + "\">" + reason + "</a>.\n";
  }
  return response;
}

}  // namespace pelmora::panel
