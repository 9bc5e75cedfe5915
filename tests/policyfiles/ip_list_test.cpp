#include "policyfiles/ip_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

#include "policyfiles/address_range.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace pelmora::policyfiles {
namespace {

using testing::failed;
using testing::MemoryLog;
using testing::RecordingRunner;
using testing::succeeded;
using testing::TempDir;

TEST(AddressRange, RecognisesPrefixNotation) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::optional<std::string> range;  // as the tool is given it
  };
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
  for (const auto& c : cases) {
    EXPECT_EQ(parseAddressRange(c.text), c.range) << c.text;
    EXPECT_EQ(isAddressRange(c.text), c.range.has_value()) << c.text;
  }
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
  // A name with a NUL never reaches a command.
  using namespace std::string_literals;
  EXPECT_EQ(*parseCIDRPolicies(dir.write("ip.list", "/P\0X\n/Q"s)), std::vector<std::string>{"Q"});
}

// Existing sets are P, Pv6 and Q (no Qv6); lists the "ipset add" commands the loader ran.
std::vector<std::string> loadedRanges(const std::string& content) {
  TempDir dir;
  const auto path = dir.write("ip.list", content);
  const std::set<std::string> existing = {"P", "Pv6", "Q"};
  RecordingRunner runner([&](const testing::RecordedCall& call) {
    if (call.args[0] == "list") return existing.contains(call.args[1]) ? succeeded() : failed("");
    return succeeded();
  });
  MemoryLog log;
  service::Commands commands(runner, log);
  addCIDRToIPSets(path, {{"P", "Pv6"}, {"Q", "Qv6"}}, commands);
  std::vector<std::string> adds;
  for (const auto& line : runner.lines()) {
    if (line.starts_with("ipset add")) adds.push_back(line);
  }
  return adds;
}

TEST(AddCIDRToIPSets, LoadsRangesOfEnabledSections) {
  struct Case {
    const char* content;
    std::vector<std::string> adds;
  };
  const Case cases[] = {
      {"/P\n10.0.0.0/8\n\n10.1.0.0/16", {"ipset add P 10.0.0.0/8 timeout 0"}},
      {"/P\n## note\n10.0.0.0/8", {"ipset add P 10.0.0.0/8 timeout 0"}},
      {"/P\n#/Q\n10.0.0.0/8", {}},
      {"/P\n#10.0.0.0/8\n10.2.0.0/16", {"ipset add P 10.2.0.0/16 timeout 0"}},
      {"/P\n10.0.0.1", {}},
      {"/P\n2001:db8::/32", {"ipset add Pv6 2001:db8::/32 timeout 0"}},
      {"/P\n  10.1.2.3/8  \r", {"ipset add P 10.1.2.3/8 timeout 0"}},
      {"10.0.0.0/8\n/P", {}},
      {"/ P \n10.3.0.0/16", {"ipset add P 10.3.0.0/16 timeout 0"}},
      {"/\n10.0.0.0/8", {}},
      // Q has no IPv6 set: its IPv6 ranges are skipped, its IPv4 ranges loaded.
      {"/Q\n2001:db8::/32\n198.51.100.0/24", {"ipset add Q 198.51.100.0/24 timeout 0"}},
      // R is not in the policy list, so its section is not enabled.
      {"/R\n203.0.113.0/24", {}},
      {"/P\n10.0.0.0/8\n10.0.0.0/8",
       {"ipset add P 10.0.0.0/8 timeout 0", "ipset add P 10.0.0.0/8 timeout 0"}},
      {" \n\t\n", {}},
      // The prefix length goes to the tool in decimal without leading zeros.
      {"/P\n10.0.0.0/010\n2001:db8::/032",
       {"ipset add P 10.0.0.0/10 timeout 0", "ipset add Pv6 2001:db8::/32 timeout 0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(loadedRanges(c.content), c.adds) << c.content;
  using namespace std::string_literals;
  EXPECT_EQ(loadedRanges("/P\n2001:db8::\0junk/32\n10.0.0.0/8"s),
            std::vector<std::string>{"ipset add P 10.0.0.0/8 timeout 0"});
}

TEST(AddCIDRToIPSets, TestsEverySetOnceBeforeLoading) {
  TempDir dir;
  const auto path = dir.write("ip.list", "  \n");
  RecordingRunner runner;
  MemoryLog log;
  service::Commands commands(runner, log);
  addCIDRToIPSets(path, {{"P", "Pv6"}, {"Q", "Qv6"}}, commands);
  EXPECT_EQ(runner.lines(), (std::vector<std::string>{"ipset list P", "ipset list Pv6",
                                                      "ipset list Q", "ipset list Qv6"}));
}

TEST(AddCIDRToIPSets, EmptyOrMissingFileRunsNothing) {
  TempDir dir;
  RecordingRunner runner;
  MemoryLog log;
  service::Commands commands(runner, log);
  addCIDRToIPSets(dir.write("ip.list", ""), {{"P", "Pv6"}}, commands);
  addCIDRToIPSets(dir.file("missing"), {{"P", "Pv6"}}, commands);
  EXPECT_TRUE(runner.calls().empty());
}

TEST(AddCIDRToIPSets, FailedAddIsReportedAndLoadingGoesOn) {
  TempDir dir;
  const auto path = dir.write("ip.list", "/P\n10.0.0.0/8\n10.1.0.0/16");
  RecordingRunner runner([](const testing::RecordedCall& call) {
    if (call.args[0] == "add" && call.args[2] == "10.0.0.0/8") {
      return failed("ipset v7.17: Element cannot be added to the set: it's already added\n");
    }
    return succeeded();
  });
  MemoryLog log;
  service::Commands commands(runner, log);
  addCIDRToIPSets(path, {{"P", "Pv6"}}, commands);
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "Ошибка выполнения ipset [add P 10.0.0.0/8 timeout 0]: exit status 1\n"
                "Вывод: ipset v7.17: Element cannot be added to the set: it's already added\n\n",
                "Предупреждение: не удалось добавить 10.0.0.0/8 в P: exit status 1\n"}));
  EXPECT_EQ(runner.lines().back(), "ipset add P 10.1.0.0/16 timeout 0");
}

}  // namespace
}  // namespace pelmora::policyfiles
