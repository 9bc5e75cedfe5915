#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace pelmora::panel {

// How large a JSON document from a request may be once parsed: how deeply lists and objects
// nest, and how many values (lists, objects and scalars) it holds in all.
struct JsonLimits {
  std::size_t depth;
  std::size_t values;
};

// The document of a saved configuration: object -> policy's list -> entry object -> its
// texts, so depth 3. Its size grows with the entries, four values each (the object and its
// three members; the names of an entry are one text). 250,000 values are 62,500 entries,
// beyond any real configuration (whose tens of thousands of names sit a few hundred to an
// entry); a document at that bound takes tens of MiB once built, where a nesting or list
// bomb of the same 8 MiB body would take hundreds.
inline constexpr JsonLimits kConfigJsonLimits{.depth = 16, .values = 250'000};

// The password change: one object with two texts.
inline constexpr JsonLimits kPasswordJsonLimits{.depth = 4, .values = 64};

// The first JSON value of the text (what follows it is not looked at, as with
// `stream >> value`), or nullopt when it is not valid JSON or goes beyond the limits. The limits
// are checked in a pass that builds nothing, before the document is built.
std::optional<nlohmann::json> parseBoundedJson(std::string_view text, JsonLimits limits);

}  // namespace pelmora::panel
