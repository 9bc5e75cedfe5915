#include "policyfiles/ip_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "policyfiles/address_range.hpp"
#include "support/temp_dir.hpp"

namespace pelmora::policyfiles {
namespace {

using testing::TempDir;

TEST(AddressRange, RecognisesPrefixNotation) {
  struct Case {
    const char* text;
    bool range;
  };
  const Case cases[] = {
      {"10.0.0.0/8", true},      {"10.1.2.3/8", true},       {"0.0.0.0/0", true},
      {"192.0.2.1/32", true},    {"192.0.2.1/33", false},    {"192.0.2.1", false},
      {"010.0.0.0/8", false},    {"256.0.0.0/8", false},     {"1.2.3/8", false},
      {"1.2.3.4.5/8", false},    {"10.0.0.0/", false},       {"10.0.0.0/08", false},
      {"10.0.0.0/+8", false},    {"2001:db8::/32", true},    {"2001:db8::1/128", true},
      {"2001:db8::/129", false}, {"fe80::1%eth0/64", false}, {"::ffff:192.0.2.1/128", true},
      {"2001:db8::", false},     {"2001:zz8::/32", false},   {"word", false},
      {"#10.0.0.0/8", false},    {"10.0.0.0/8 x", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAddressRange(c.text), c.range) << c.text;
}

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
  TempDir dir;
  for (const auto& c : cases) {
    const auto names = parseCIDRPolicies(dir.write("ip.list", c.content));
    ASSERT_TRUE(names.has_value()) << c.content;
    auto sorted = *names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, c.names) << c.content;
  }
  EXPECT_FALSE(parseCIDRPolicies(dir.file("missing")).has_value());
}

TEST(ParseStaticRanges, RangesOfNamedSectionsWithTheirSets) {
  struct Case {
    const char* content;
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
  };
  for (const auto& c : cases) EXPECT_EQ(parseStaticRanges(c.content), c.ranges) << c.content;
}

}  // namespace
}  // namespace pelmora::policyfiles
