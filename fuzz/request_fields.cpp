// The parts of a request that the panel reads itself: the path (cleaning and percent
// decoding), form data of queries and bodies, and cookies. Each is checked against the form
// that encodes it back, and the path against the clean form's own rules.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/require.hpp"
#include "panel/form_data.hpp"
#include "panel/sessions.hpp"
#include "panel/url_path.hpp"
#include "util/text.hpp"

namespace {

using pelmora::fuzz::require;
namespace panel = pelmora::panel;

// Checks the shape and stability of cleanPath's output, that baseName gives one element, and that
// encodePathElement is undone by both decoders.
void checkPath(std::string_view path) {
  const std::string clean = panel::cleanPath(path);
  require(clean.front() == '/', "a clean path begins with a slash");
  require(clean.find("//") == std::string::npos, "a clean path has no empty element");
  // Appending a slash lets one search also catch a dot element at the end: "/a/.." becomes
  // "/a/../", which the "/../" search finds.
  const std::string inner = clean + (clean.ends_with('/') ? "" : "/");
  require(inner.find("/./") == std::string::npos && inner.find("/../") == std::string::npos,
          "a clean path has no dot element");
  require(panel::cleanPath(clean) == clean, "a clean path stays as it is");
  // The root is exempt because it always ends with a slash, even when the input did not.
  require(clean == "/" || clean.ends_with('/') == path.ends_with('/'),
          "a clean path keeps the trailing slash");
  const std::string base = panel::baseName(path);
  require(base == "/" || base.find('/') == std::string::npos, "a base name is one element");

  const std::string encoded = panel::encodePathElement(path);
  // decodePath yields an optional, so this also requires that the encoded form is accepted at all.
  require(panel::decodePath(encoded) == std::string(path), "an encoded path decodes back");
  require(panel::percentDecode(encoded, true) == std::string(path),
          "an encoded path decodes back as form data too");
  if (const auto decoded = panel::decodePath(path)) {
    // A percent escape takes three bytes and yields one, as "%41" gives "A", so a decoded path can
    // only be as long or shorter.
    require(decoded->size() <= path.size(), "decoding never lengthens");
  }
}

// Rebuilds query text from pairs, joined by '&' and each side escaped, so that it can be parsed
// again.
std::string encodeForm(const panel::FormData& pairs) {
  std::string text;
  for (const auto& [name, value] : pairs) {
    if (!text.empty()) text += '&';
    text += panel::encodePathElement(name) + "=" + panel::encodePathElement(value);
  }
  return text;
}

// Compares the parser that may refuse the whole text with the one that always returns pairs; both
// stay within kMaxFormPairs, and they must agree whenever the first one succeeds.
void checkForm(std::string_view text) {
  const auto form = panel::parseFormData(text);
  const panel::FormData valid = panel::parseValidFormPairs(text);
  require(valid.size() <= panel::kMaxFormPairs, "at most so many valid pairs are read");
  if (!form) return;
  require(form->size() <= panel::kMaxFormPairs, "at most so many pairs are read");
  require(valid == *form, "a valid form gives the same pairs both ways");
  require(panel::parseFormData(encodeForm(*form)) == form, "encoded pairs read back");
  // For every field, firstFormValue must give the value of its earliest occurrence, so for
  // "a=1&a=2" it gives "1".
  for (const auto& [name, value] : *form) {
    const auto first = panel::firstFormValue(*form, name);
    require(first.has_value(), "a field of the form is found");
    for (const auto& [earlier, earlierValue] : *form) {
      if (earlier == name) {
        require(*first == earlierValue, "the first value of a field is found");
        break;
      }
    }
  }
}

// Splits the input into a cookie name, a value and a header text; any value found must be a
// semicolon-free substring of that header.
void checkCookies(FuzzedDataProvider& data) {
  const std::string name = data.ConsumeRandomLengthString(16);
  const std::string value = data.ConsumeRandomLengthString(64);
  const std::string header = data.ConsumeRemainingBytesAsString();

  panel::Request request;
  request.headers.emplace_back("Cookie", header);
  if (const auto found = panel::requestCookie(request, name)) {
    require(found->find(';') == std::string::npos, "a cookie value ends at a semicolon");
    require(header.find(*found) != std::string::npos, "a cookie value comes from the header");
  }

  // A cookie set in front of the others is the one found, quoted or not.
  const bool plainName = !pelmora::util::trimSpace(name).empty() &&
                         pelmora::util::trimSpace(name) == name &&
                         name.find_first_of("=;") == std::string::npos;
  // A value already wrapped in quotes is left out, because the reader would strip those quotes and
  // the plain write would not come back as given.
  const bool plainValue = pelmora::util::trimSpace(value) == value &&
                          value.find(';') == std::string::npos &&
                          !(value.size() >= 2 && value.front() == '"' && value.back() == '"');
  if (!plainName || !plainValue) return;
  for (const std::string& written : {value, "\"" + value + "\""}) {
    panel::Request sent;
    // These are decoys: a header of another name and a later Cookie header must both lose to the
    // first cookie, and the lower-case "cookie" requires the header match to ignore case.
    sent.headers.emplace_back("Other", name + "=wrong");
    sent.headers.emplace_back("cookie", name + "=" + written + "; " + header);
    sent.headers.emplace_back("Cookie", name + "=later");
    require(panel::requestCookie(sent, name) == value, "the first cookie of a name is found");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  checkPath(text);
  checkForm(text);
  FuzzedDataProvider data(bytes, size);
  checkCookies(data);
  return 0;
}
