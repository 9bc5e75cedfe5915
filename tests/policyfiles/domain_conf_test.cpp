#include "policyfiles/domain_conf.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelmora::policyfiles {
namespace {

using namespace std::string_literals;

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ParseDomainConf, NamesOfActiveLines) {
  struct Case {
    const char* content;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", {}},
      {"##only a description\n#b.com/P,Pv6\n", {}},
      {"a.com/P,Pv6\nb.com/P,Pv6\nc.com/Q,Qv6", {"P", "Q"}},
      {"a.com/P Pv6\r\nb.com/Q\tQv6\n", {"P", "Q"}},
      {"a.com/ P", {}},
      {"a.com/P,anything", {"P"}},
      {"x/y/P,Pv6", {"y/P"}},
      {"  a.com/P,Pv6  \nnoslash\n", {"P"}},
      // A name a tool would take for an option never reaches a command.
      {"a.com/-P,-Pv6\nb.com/Q,Qv6", {"Q"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorted(parseDomainConf(c.content)), c.names) << c.content;
  }
}

TEST(ParseDomainConf, NameWithNulNeverReachesACommand) {
  EXPECT_EQ(parseDomainConf("a.com/P\0X,P\0Xv6\nb.com/Q,Qv6"s), std::vector<std::string>{"Q"});
}

TEST(ParseConfig, ReadsEntriesWithDescriptions) {
  struct Case {
    const char* content;
    PolicyConfig expected;
  };
  const Case cases[] = {
      {"   ##   Видео   \nyoutube.com/P,Pv6", {{"P", {{"youtube.com", true, "Видео"}}}}},
      {"a.com/P,Pv6\n#b.com/P,Pv6", {{"P", {{"a.com", true, ""}, {"b.com", false, ""}}}}},
      {"a.com/P,Pv6\n# b.com/P,Pv6", {{"P", {{"a.com", true, ""}, {"b.com", false, ""}}}}},
      {"##first\n##second\na.com/P,Pv6", {{"P", {{"a.com", true, "second"}}}}},
      {"##text\nc.com/Q,Qv6\nd.com/P,Pv6",
       {{"P", {{"d.com", true, ""}}}, {"Q", {{"c.com", true, "text"}}}}},
      {"x/y/P,Pv6", {{"y/P", {}}}},
      // Entries that a save could not write back as they read are not served.
      {"a.com/P,Pv6\n#b.com/x/P,Pv6\nc\r.com/P,Pv6\n##one\rtwo\n#d.com/P,Pv6",
       {{"P", {{"a.com", true, ""}}}}},
      {"a.example/#P,x", {{"#P", {}}}},
      {"#b.com/x/Q,Qv6", {}},
      // A description survives empty lines and lines without "/", not an entry line.
      {"##kept\n\nno slash here\na.com/P,Pv6", {{"P", {{"a.com", true, "kept"}}}}},
      {"##dropped at the end", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseConfig(c.content), c.expected) << c.content;
  }
}

TEST(ParseConfig, CarriesPoliciesWhoseEntriesAreAllSwitchedOff) {
  const std::string content = "a.com/P,Pv6\n##Отключено\n#c.com/Q,Qv6\n##text\n#d.com/-R,-Rv6";
  const PolicyConfig expected = {{"P", {{"a.com", true, ""}}},
                                 {"Q", {{"c.com", false, "Отключено"}}}};
  EXPECT_EQ(parseConfig(content), expected);
  // They are no policies of the router: only active lines decide that.
  EXPECT_EQ(parseDomainConf(content), std::vector<std::string>{"P"});
}

TEST(BuildConfigContent, WritesEntryLines) {
  struct Case {
    const char* name;
    PolicyConfig config;
    const char* content;
  };
  const Case cases[] = {
      {"switched off, with a description",
       {{"P", {{"a.com,b.com", false, "Видео"}}}},
       "##Видео\n#a.com,b.com/P,Pv6"},
      {"blank description", {{"P", {{"a.com", true, "   "}}}}, "a.com/P,Pv6"},
      {"description kept as it is", {{"P", {{"a.com", true, " x "}}}}, "## x \na.com/P,Pv6"},
      {"entries in order, empty policy",
       {{"P", {{"a", true, ""}, {"b", false, ""}}}, {"Q", {}}},
       "a/P,Pv6\n#b/P,Pv6"},
      {"nothing", {}, ""},
      {"a policy without entries", {{"P", {}}}, ""},
      // A policy without entries writes nothing, so its name need not be writable.
      {"unwritable empty policy", {{"y/P", {}}, {"Q", {{"q.com", true, ""}}}}, "q.com/Q,Qv6"},
      // Only written policies have sets.
      {"empty twin", {{"P", {{"a.com", true, ""}}}, {"Pv6", {}}}, "a.com/P,Pv6"},
  };
  for (const auto& c : cases) {
    const auto content = buildConfigContent(c.config);
    ASSERT_TRUE(content.has_value()) << c.name;
    EXPECT_EQ(*content, c.content) << c.name;
  }
}

TEST(BuildConfigContent, RefusesTextsThatWouldNotReadBack) {
  const auto entry = [](std::string domains, std::string description = "") {
    return std::vector<PolicyEntry>{{std::move(domains), true, std::move(description)}};
  };
  const PolicyConfig configs[] = {
      {{"P", entry("a.com\nb.com/Q,Qv6")}},
      {{"P", entry("a.com\r")}},
      {{"P", entry("a.com/x")}},
      {{"P", entry("#a.com")}},
      {{"P", {{"  #a.com", false, ""}}}},
      {{"P", entry("a.com", "one\ntwo")}},
      {{"", entry("a.com")}},
      {{"#P", entry("a.com")}},
      {{"-P", entry("a.com")}},
      {{"P,Q", entry("a.com")}},
      {{"P Q", entry("a.com")}},
      {{"P\tQ", entry("a.com")}},
      {{"P/Q", entry("a.com")}},
      // A command would cut a NUL short: "P\0X" would act on set P.
      {{"P\0X"s, entry("a.com")}},
      {{"P", entry("a.com\0b.com"s)}},
      // Pv6 would share P's IPv6 set.
      {{"P", entry("a.com")}, {"Pv6", {{"b.com", false, ""}}}},
  };
  for (const auto& config : configs) {
    const auto content = buildConfigContent(config);
    EXPECT_FALSE(content.has_value()) << (content ? *content : "");
  }
}

TEST(DomainConf, WrittenTextReadsBackTheSameEntries) {
  const PolicyConfig config = {
      {"Pelmora1st", {{"youtube.com,googlevideo.com", true, "Видео"}, {"x.com", false, ""}}},
      {"VPN", {{"a.org", false, "выкл"}, {"b.org", true, "  с пробелами  "}}},
      {"Off", {{"off.net", false, "только выключенные"}}},
  };
  const auto content = buildConfigContent(config);
  ASSERT_TRUE(content.has_value());
  PolicyConfig expected = config;
  expected["VPN"][1].description = "с пробелами";  // white space round a description goes
  EXPECT_EQ(parseConfig(*content), expected);
}

// Hand-written lines that the panel can't represent stay in the file, as they are, through
// a save of the configuration that the panel was served.
TEST(DomainConf, SaveOfTheServedConfigurationKeepsLinesThePanelCannotRepresent) {
  const std::string handWritten =
      "##путь\n"
      "x/y.example/P,Pv6\n"
      "b\r.example/P,Pv6\n"
      "a.example/P\u00a0Q,Pv6\n"
      "a.example/#P,x\n"
      "#b.com/x/Q,Qv6";
  const std::string content = "##Видео\nv.example/P,Pv6\n#off.example/Q,Qv6\n" + handWritten;
  const auto namesBefore = sorted(parseDomainConf(content));
  const PolicyConfig served = parseConfig(content);
  EXPECT_EQ(served.at("P"), (std::vector<PolicyEntry>{{"v.example", true, "Видео"}}));
  EXPECT_EQ(served.at("Q"), (std::vector<PolicyEntry>{{"off.example", false, ""}}));

  const auto rebuilt = buildConfigContent(served);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().text();
  const std::string saved = withUnrepresentedLines(*rebuilt, content);
  EXPECT_EQ(saved, content);
  EXPECT_EQ(sorted(parseDomainConf(saved)), namesBefore);
  EXPECT_EQ(parseConfig(saved), served);

  // Entries the panel deletes go; the kept lines stay.
  EXPECT_EQ(withUnrepresentedLines("", saved), handWritten);
}

}  // namespace
}  // namespace pelmora::policyfiles
