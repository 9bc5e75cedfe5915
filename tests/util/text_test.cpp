/*
 * Tests the text helpers with table cases: trimming white space, walking the lines of a listing,
 * formatting argument lists, splitting fields, and comparing or lowering case in ASCII only.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

namespace pelmora::util {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // No-break, ideographic and line or paragraph separators are trimmed; zero-width space is kept;
  // the invalid byte \xff stays while the space after it goes.
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\nP,Pv6\r", "P,Pv6"},
      {"\u00a0Видео\u3000", "Видео"},
      {"\u2028x\u2029", "x"},
      {"\u200b", "\u200b"},  // zero-width space is no white space
      {"   ", ""},
      {"", ""},
      {"\xff ", "\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.text), c.trimmed) << c.text;
}

TEST(ListingLines, StopAtAnOverlongLine) {
  std::vector<std::string> seen;
  // The 65535-byte line still reaches the callback but the 65536-byte one ends the walk, so
  // "after" is never seen; the \r of "a\r\n" is dropped.
  const std::string listing =
      "a\r\nb\n" + std::string(65535, 'x') + "\n" + std::string(65536, 'y') + "\nafter\n";
  forEachListingLine(listing, [&](std::string_view line) { seen.emplace_back(line.substr(0, 3)); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "xxx"}));
}

TEST(Text, ArgumentListsAndFields) {
  EXPECT_EQ(formatArgs({"-c", "opkg", "dns-override"}), "[-c opkg dns-override]");
  EXPECT_EQ(formatArgs({}), "[]");
  EXPECT_EQ(splitFields("  -A PREROUTING\t-m  set "),
            (std::vector<std::string>{"-A", "PREROUTING", "-m", "set"}));
  EXPECT_EQ(asciiLower("0XFFffAA"), "0xffffaa");
}

TEST(EqualsIgnoringCase, OnlyAsciiLettersFold) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // The pair "[" and "{" differs only by bit 0x20, like a letter's two cases, but these are not
  // letters and must not fold.
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"100-CONTINUE", "100-continue", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"a-b", "a_b", false},
      // Letters beyond ASCII are compared as they are, in every locale.
      {"ÄB", "äb", false},
      {"[", "{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " " << c.b;
}

}  // namespace
}  // namespace pelmora::util
