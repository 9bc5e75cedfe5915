/*
 * Checks how IP list texts are read, where a line "/NAME" opens a section and the lines after it
 * hold IPv4 or IPv6 ranges in prefix notation. parseAddressRange and isAddressRange judge one
 * range and give it in the form handed to the tool. parseCIDRPolicies collects the section names.
 * parseStaticRanges pairs each valid range with a set: the section name for IPv4, and that name
 * plus "v6" for IPv6. Each test runs a table of texts and compares the result case by case.
 */
#include "policyfiles/ip_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "policyfiles/address_range.hpp"

namespace pelmora::policyfiles {
namespace {

TEST(AddressRange, RecognisesPrefixNotation) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    // The text expected for the tool, or no value where the input is no range.
    std::optional<std::string> range;  // as the tool is given it
  };
  // An empty optional, so that rejected cases read as none in the table.
  const std::optional<std::string> none;
  const Case cases[] = {
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"10.1.2.3/8", "10.1.2.3/8"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"192.0.2.1/32", "192.0.2.1/32"},
      {"192.0.2.1/33", none},
      {"192.0.2.1", none},
      {"010.0.0.0/8", none},
      {"256.0.0.0/8", none},
      {"1.2.3/8", none},
      {"1.2.3.4.5/8", none},
      {"10.0.0.0/", none},
      {"10.0.0.0/+8", none},
      // The prefix length is decimal; the tool would read "010" as octal 8.
      {"10.0.0.0/08", "10.0.0.0/8"},
      {"10.0.0.0/010", "10.0.0.0/10"},
      {"192.0.2.0/0000024", "192.0.2.0/24"},
      {"10.0.0.0/00", "10.0.0.0/0"},
      {"10.0.0.0/033", none},
      {"2001:db8::/32", "2001:db8::/32"},
      {"2001:db8::/032", "2001:db8::/32"},
      {"2001:db8::1/128", "2001:db8::1/128"},
      {"2001:db8::/129", none},
      {"fe80::1%eth0/64", none},
      {"::ffff:192.0.2.1/128", "::ffff:192.0.2.1/128"},
      {"2001:db8::", none},
      {"2001:zz8::/32", none},
      // A NUL would cut the address short where a C string is made of it.
      {"2001:db8::\0junk/32"s, none},
      {"2001:db8::/3\0"s + "2", none},
      {"192.0.2.0\0/24"s, none},
      {"word", none},
      {"#10.0.0.0/8", none},
      {"10.0.0.0/8 x", none},
      {"", none},
  };
  // The two functions must agree: isAddressRange is true exactly where parseAddressRange gives a
  // value.
  for (const auto& c : cases) {
    EXPECT_EQ(parseAddressRange(c.text), c.range) << c.text;
    EXPECT_EQ(isAddressRange(c.text), c.range.has_value()) << c.text;
  }
}

// Names come from lines that start with "/" after leading blanks, and they are trimmed and kept
// once, so "/P" twice gives one P. Empty names, commented headers and names beginning with "-"
// give nothing.
TEST(ParseCIDRPolicies, NamesOfSectionHeaders) {
  struct Case {
    const char* content;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"/P\n10.0.0.0/8\n/Q\n/P", {"P", "Q"}},
      {"/ P \n", {"P"}},
      {"/\n10.0.0.0/8", {}},
      {"#/Q\n##/R\n", {}},
      {"  /P\n", {"P"}},
      {"/-P\n", {}},
      {"", {}},
  };
  // The order of names is not part of the contract, so it is sorted before comparing.
  for (const auto& c : cases) {
    auto names = parseCIDRPolicies(c.content);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.content;
  }
  // A name with a NUL never reaches a command.
  using namespace std::string_literals;
  // The literal suffix keeps the NUL and the text after it inside the string, which a plain C
  // string literal would cut off.
  EXPECT_EQ(parseCIDRPolicies("/P\0X\n/Q"s), std::vector<std::string>{"Q"});
}

TEST(ParseStaticRanges, RangesOfNamedSectionsWithTheirSets) {
  struct Case {
    const char* content;
    // Each expected entry is a set name and the range added to it.
    std::vector<router::SetEntry> ranges;
  };
  const Case cases[] = {
      {"/P\n10.0.0.0/8\n\n10.1.0.0/16", {{"P", "10.0.0.0/8"}}},
      {"/P\n## note\n10.0.0.0/8", {{"P", "10.0.0.0/8"}}},
      {"/P\n#/Q\n10.0.0.0/8", {}},
      {"/P\n#10.0.0.0/8\n10.2.0.0/16", {{"P", "10.2.0.0/16"}}},
      {"/P\n10.0.0.1", {}},
      {"/P\n2001:db8::/32", {{"Pv6", "2001:db8::/32"}}},
      {"/P\n  10.1.2.3/8  \r", {{"P", "10.1.2.3/8"}}},
      {"10.0.0.0/8\n/P", {}},
      {"/ P \n10.3.0.0/16", {{"P", "10.3.0.0/16"}}},
      {"/\n10.0.0.0/8\n2001:db8::/32", {}},
      {"/P\n10.0.0.0/8\n/Q\n2001:db8::/32\n10.0.0.0/8",
       {{"P", "10.0.0.0/8"}, {"Qv6", "2001:db8::/32"}, {"Q", "10.0.0.0/8"}}},
      {"/P\n10.0.0.0/8\n10.0.0.0/8", {{"P", "10.0.0.0/8"}, {"P", "10.0.0.0/8"}}},
      {" \n\t\n", {}},
      // The prefix length goes to the tool in decimal without leading zeros.
      {"/P\n10.0.0.0/010\n2001:db8::/032", {{"P", "10.0.0.0/10"}, {"Pv6", "2001:db8::/32"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseStaticRanges(c.content), c.ranges) << c.content;
  // A NUL inside a range makes it no range.
  using namespace std::string_literals;
  // The broken IPv6 line is skipped, and the IPv4 range after it still lands in P.
  EXPECT_EQ(parseStaticRanges("/P\n2001:db8::\0junk/32\n10.0.0.0/8"s),
            (std::vector<router::SetEntry>{{"P", "10.0.0.0/8"}}));
}

}  // namespace
}  // namespace pelmora::policyfiles
