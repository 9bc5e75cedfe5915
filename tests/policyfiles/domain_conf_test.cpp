#include "policyfiles/domain_conf.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace pelmora::policyfiles {
namespace {

using testing::TempDir;
using json = nlohmann::json;
using namespace std::string_literals;

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ParseDomainConf, MissingFileGivesNoListAndEmptyDocument) {
  TempDir dir;
  EXPECT_FALSE(parseDomainConf(dir.file("domain.conf")).has_value());
  EXPECT_TRUE(parseConfig(dir.file("domain.conf")).empty());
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
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.write("domain.conf", c.content);
    const auto names = parseDomainConf(path);
    ASSERT_TRUE(names.has_value()) << c.content;
    EXPECT_EQ(sorted(*names), c.names) << c.content;
  }
}

TEST(ParseDomainConf, NameWithNulNeverReachesACommand) {
  TempDir dir;
  const auto path = dir.write("domain.conf", "a.com/P\0X,P\0Xv6\nb.com/Q,Qv6"s);
  EXPECT_EQ(*parseDomainConf(path), std::vector<std::string>{"Q"});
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
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.write("domain.conf", c.content);
    EXPECT_EQ(parseConfig(path), c.expected) << c.content;
  }
}

TEST(ParseConfig, CarriesPoliciesWhoseEntriesAreAllSwitchedOff) {
  TempDir dir;
  const auto path =
      dir.write("domain.conf", "a.com/P,Pv6\n##Отключено\n#c.com/Q,Qv6\n##text\n#d.com/-R,-Rv6");
  const PolicyConfig expected = {{"P", {{"a.com", true, ""}}},
                                 {"Q", {{"c.com", false, "Отключено"}}}};
  EXPECT_EQ(parseConfig(path), expected);
  // They are no policies of the router: only active lines decide that.
  EXPECT_EQ(*parseDomainConf(path), std::vector<std::string>{"P"});
}

TEST(ConfigToJson, KeysInByteOrderAndEntryKeysActiveDescriptionDomains) {
  const PolicyConfig config = {{"b", {{"x.com", false, "d"}}}, {"a", {}}};
  EXPECT_EQ(configToJson(config).dump(),
            R"({"a":[],"b":[{"active":false,"description":"d","domains":"x.com"}]})");
}

TEST(BuildConfigContent, WritesEntryLines) {
  struct Case {
    const char* document;
    const char* content;
  };
  const Case cases[] = {
      {R"({"P":[{"domains":"a.com,b.com","active":false,"description":"Видео"}]})",
       "##Видео\n#a.com,b.com/P,Pv6"},
      {R"({"P":[{"domains":"a.com","active":true,"description":"   "}]})", "a.com/P,Pv6"},
      {R"({"P":[{"domains":"a.com","active":true,"description":5}]})", "a.com/P,Pv6"},
      {R"({"P":[{"domains":"a.com","active":true,"extra":1}]})", "a.com/P,Pv6"},
      {R"({"P":[{"domains":"a.com","active":true,"description":" x "}]})", "## x \na.com/P,Pv6"},
      {R"({"P":[{"domains":"a","active":true},{"domains":"b","active":false}],"Q":null})",
       "a/P,Pv6\n#b/P,Pv6"},
      {"{}", ""},
      {"null", ""},
      {R"({"P":[]})", ""},
      // A policy without entries writes nothing, so its name need not be writable.
      {R"({"y/P":[],"Q":[{"domains":"q.com","active":true}]})", "q.com/Q,Qv6"},
      // Only written policies have sets.
      {R"({"P":[{"domains":"a.com","active":true}],"Pv6":[]})", "a.com/P,Pv6"},
  };
  for (const auto& c : cases) {
    const auto content = buildConfigContent(json::parse(c.document));
    ASSERT_TRUE(content.has_value()) << c.document;
    EXPECT_EQ(*content, c.content) << c.document;
  }
}

TEST(BuildConfigContent, RefusesMalformedDocumentsAndTextsThatWouldNotReadBack) {
  const char* documents[] = {
      "[]",
      R"("text")",
      R"({"P":"a.com"})",
      R"({"P":[5]})",
      R"({"P":[null]})",
      R"({"P":[{"domains":"a.com"}]})",
      R"({"P":[{"domains":"a.com","active":"true"}]})",
      R"({"P":[{"active":true}]})",
      R"({"P":[{"domains":1,"active":true}]})",
      R"({"P":[{"domains":"a.com\nb.com/Q,Qv6","active":true}]})",
      R"({"P":[{"domains":"a.com\r","active":true}]})",
      R"({"P":[{"domains":"a.com/x","active":true}]})",
      R"({"P":[{"domains":"#a.com","active":true}]})",
      R"({"P":[{"domains":"  #a.com","active":false}]})",
      R"({"P":[{"domains":"a.com","active":true,"description":"one\ntwo"}]})",
      R"({"":[{"domains":"a.com","active":true}]})",
      R"({"#P":[{"domains":"a.com","active":true}]})",
      R"({"-P":[{"domains":"a.com","active":true}]})",
      R"({"P,Q":[{"domains":"a.com","active":true}]})",
      R"({"P Q":[{"domains":"a.com","active":true}]})",
      R"({"P\tQ":[{"domains":"a.com","active":true}]})",
      R"({"P/Q":[{"domains":"a.com","active":true}]})",
      // A command would cut a NUL short: "P\u0000X" would act on set P.
      R"({"P\u0000X":[{"domains":"a.com","active":true}]})",
      R"({"P":[{"domains":"a.com\u0000b.com","active":true}]})",
      // Pv6 would share P's IPv6 set.
      R"({"P":[{"domains":"a.com","active":true}],"Pv6":[{"domains":"b.com","active":false}]})",
  };
  for (const char* document : documents) {
    EXPECT_FALSE(buildConfigContent(json::parse(document)).has_value()) << document;
  }
}

TEST(DomainConf, WrittenFileReadsBackTheSameEntries) {
  const PolicyConfig config = {
      {"Pelmora1st", {{"youtube.com,googlevideo.com", true, "Видео"}, {"x.com", false, ""}}},
      {"VPN", {{"a.org", false, "выкл"}, {"b.org", true, "  с пробелами  "}}},
      {"Off", {{"off.net", false, "только выключенные"}}},
  };
  const auto content = buildConfigContent(configToJson(config));
  ASSERT_TRUE(content.has_value());

  TempDir dir;
  const auto path = dir.file("domain.conf");
  ASSERT_TRUE(writeDomainConf(path, *content).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  PolicyConfig expected = config;
  expected["VPN"][1].description = "с пробелами";  // white space round a description goes
  EXPECT_EQ(parseConfig(path), expected);
}

// Hand-written lines that the panel can't represent stay in the file, as they are, through
// a save of the document that the panel was served.
TEST(DomainConf, SaveOfTheServedDocumentKeepsLinesThePanelCannotRepresent) {
  const std::string handWritten =
      "##путь\n"
      "x/y.example/P,Pv6\n"
      "b\r.example/P,Pv6\n"
      "a.example/P\u00a0Q,Pv6\n"
      "a.example/#P,x\n"
      "#b.com/x/Q,Qv6";
  const std::string content = "##Видео\nv.example/P,Pv6\n#off.example/Q,Qv6\n" + handWritten;
  TempDir dir;
  const auto path = dir.write("domain.conf", content);
  const auto namesBefore = sorted(*parseDomainConf(path));
  const PolicyConfig served = parseConfig(path);
  EXPECT_EQ(served.at("P"), (std::vector<PolicyEntry>{{"v.example", true, "Видео"}}));
  EXPECT_EQ(served.at("Q"), (std::vector<PolicyEntry>{{"off.example", false, ""}}));

  const auto rebuilt = buildConfigContent(configToJson(served));
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().text();
  ASSERT_TRUE(writeDomainConf(path, *rebuilt).has_value());

  EXPECT_EQ(testing::readFile(path),
            "##Видео\nv.example/P,Pv6\n#off.example/Q,Qv6\n" + handWritten);
  EXPECT_EQ(sorted(*parseDomainConf(path)), namesBefore);
  EXPECT_EQ(parseConfig(path), served);

  // Entries the panel deletes go; the kept lines stay.
  ASSERT_TRUE(writeDomainConf(path, *buildConfigContent(json::object())).has_value());
  EXPECT_EQ(testing::readFile(path), handWritten);
}

}  // namespace
}  // namespace pelmora::policyfiles
