/*
 * Tests configToJson and configFromJson, which carry a PolicyConfig to and from the JSON object
 * the panel serves and accepts. That object has policy names as keys, each holding an array of
 * entries with domains, active and description. Reading lets a description of the wrong type or
 * extra members pass, but refuses any other shape. A round trip gives back the same configuration.
 */
#include "panel/config_json.hpp"

#include <gtest/gtest.h>

namespace pelmora::panel {
namespace {

using json = nlohmann::json;
using policyfiles::PolicyConfig;

TEST(ConfigToJson, KeysInByteOrderAndEntryKeysActiveDescriptionDomains) {
  // Entries are built as domains, active, description, while their JSON keys come out as active,
  // description, domains. "b" is given first, so the "a" before "b" in the dump shows the byte
  // order.
  const PolicyConfig config = {{"b", {{"x.com", false, "d"}}}, {"a", {}}};
  EXPECT_EQ(configToJson(config).dump(),
            R"({"a":[],"b":[{"active":false,"description":"d","domains":"x.com"}]})");
}

TEST(ConfigFromJson, ReadsPostedDocuments) {
  struct Case {
    const char* document;
    PolicyConfig config;
  };
  // A policy given as null reads as an empty list, and a null document reads as no policies.
  const Case cases[] = {
      {R"({"P":[{"domains":"a.com,b.com","active":false,"description":"Видео"}]})",
       {{"P", {{"a.com,b.com", false, "Видео"}}}}},
      // A description that is no text counts as none; members besides the three are ignored.
      {R"({"P":[{"domains":"a.com","active":true,"description":5,"extra":1}]})",
       {{"P", {{"a.com", true, ""}}}}},
      {R"({"P":[{"domains":"a","active":true},{"domains":"b","active":false}],"Q":null})",
       {{"P", {{"a", true, ""}, {"b", false, ""}}}, {"Q", {}}}},
      {"{}", {}},
      {"null", {}},
      {R"({"P":[]})", {{"P", {}}}},
  };
  for (const auto& c : cases) {
    const auto config = configFromJson(json::parse(c.document));
    ASSERT_TRUE(config.has_value()) << c.document;
    EXPECT_EQ(*config, c.config) << c.document;
  }
}

TEST(ConfigFromJson, RefusesDocumentsOfAnotherShape) {
  // Refused are a top level that is no object, a policy that is no array, and an entry that is no
  // object. Also refused is an entry missing domains or active, or holding either one with the
  // wrong type.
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
  };
  for (const char* document : documents) {
    EXPECT_FALSE(configFromJson(json::parse(document)).has_value()) << document;
  }
}

// What the panel serves comes back as the same configuration.
TEST(ConfigJson, ServedConfigurationReadsBack) {
  const PolicyConfig config = {{"P", {{"a.com", true, "Видео"}, {"b.com", false, ""}}}, {"Q", {}}};
  // Comparing the optional result with the plain config also requires that the read succeeds.
  EXPECT_EQ(configFromJson(configToJson(config)), config);
}

}  // namespace
}  // namespace pelmora::panel
