/*
 * Tests parsing of URL-encoded form text. parseFormData returns every pair in order, or nullopt
 * when any pair is broken, while parseValidFormPairs keeps only the well-formed pairs. Both read
 * at most 64 non-empty pairs: the strict reader refuses a 65th, and the lenient one stops after
 * the 64th. firstFormValue looks a field up by its exact, case-sensitive name.
 */
#include "panel/form_data.hpp"

#include <gtest/gtest.h>

namespace pelmora::panel {
namespace {

TEST(FormData, DecodesPairsInOrderOrRefusesTheText) {
  struct Case {
    std::string_view text;
    std::optional<FormData> strict;
    FormData valid;  // what parseValidFormPairs keeps
  };
  // Plus becomes a space and %2B a plus, and hex digits may be either case. An empty segment
  // between ampersands is skipped, a pair without "=" gets an empty value, and only the first "="
  // splits. A semicolon is no separator, so "a=1;b=2" is one broken pair.
  const Case cases[] = {
      {"", FormData{}, {}},
      {"a=1&b=2&a=3",
       FormData{{"a", "1"}, {"b", "2"}, {"a", "3"}},
       {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"url=https%3A%2F%2Fexample.com%2Fa%3Fb%3Dc%26d",
       FormData{{"url", "https://example.com/a?b=c&d"}},
       {{"url", "https://example.com/a?b=c&d"}}},
      {"p=a+b%2B%20c", FormData{{"p", "a b+ c"}}, {{"p", "a b+ c"}}},
      {"na%6De=%D0%BF%d0%b0",
       FormData{{"name", "\xD0\xBF\xD0\xB0"}},
       {{"name", "\xD0\xBF\xD0\xB0"}}},
      {"&&a&b=&=c&", FormData{{"a", ""}, {"b", ""}, {"", "c"}}, {{"a", ""}, {"b", ""}, {"", "c"}}},
      {"a=x=y", FormData{{"a", "x=y"}}, {{"a", "x=y"}}},
      {"z=%00", FormData{{"z", std::string(1, '\0')}}, {{"z", std::string(1, '\0')}}},
      // Broken escapes and semicolons spoil the whole text but not the other pairs.
      {"a=%zz&b=2", std::nullopt, {{"b", "2"}}},
      {"a=1&b=%4", std::nullopt, {{"a", "1"}}},
      {"a=1&b=%", std::nullopt, {{"a", "1"}}},
      {"%g0=1&c=3", std::nullopt, {{"c", "3"}}},
      {"a=1;b=2&c=3", std::nullopt, {{"c", "3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parseFormData(c.text), c.strict);
    EXPECT_EQ(parseValidFormPairs(c.text), c.valid);
  }
}

TEST(FormData, ReadsAtMostSixtyFourPairs) {
  // Builds count pairs k0=v&k1=v&…, each ending in an ampersand, so the text closes with an empty
  // segment that is not counted.
  const auto pairs = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += 'k';
      text += std::to_string(i);
      text += "=v&";
    }
    return text;
  };
  EXPECT_EQ(parseFormData(pairs(64)).value_or(FormData{}).size(), 64u);
  // A 65th non-empty pair makes the strict reading refuse the whole text.
  EXPECT_EQ(parseFormData(pairs(65)), std::nullopt);
  // Empty pairs are not counted.
  EXPECT_EQ(
      parseFormData(std::string("&&&").append(pairs(64)).append("&&&")).value_or(FormData{}).size(),
      64u);
  // The lenient reading stops: a parameter after the first 64 pairs is not seen.
  const FormData lenient = parseValidFormPairs(pairs(64) + "url=x");
  EXPECT_EQ(lenient.size(), 64u);
  EXPECT_EQ(firstFormValue(lenient, "url"), std::nullopt);
  // A field within the first 64 pairs is still found when 100 more follow.
  EXPECT_EQ(firstFormValue(parseValidFormPairs(std::string("url=x&").append(pairs(100))), "url"),
            "x");
  // Even 100,000 pairs come back cut to 64.
  EXPECT_EQ(parseValidFormPairs(pairs(100'000)).size(), 64u);
}

TEST(FormData, FirstValueOfAField) {
  const FormData form{{"a", "1"}, {"url", ""}, {"url", "second"}};
  EXPECT_EQ(firstFormValue(form, "a"), "1");
  // An empty first value is returned as it is, not skipped in favour of the later "second".
  EXPECT_EQ(firstFormValue(form, "url"), "");
  EXPECT_EQ(firstFormValue(form, "URL"), std::nullopt);
}

}  // namespace
}  // namespace pelmora::panel
