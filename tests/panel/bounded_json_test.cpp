/*
 * Checks parseBoundedJson, which reads the first JSON value of a text and ignores what follows it.
 * It returns nullopt when the text is empty or malformed, or when the value goes over a JsonLimits
 * nesting depth or value count. A table pins each limit at its edge. A second test sends the
 * config limits a deep run of brackets, a long flat array and a large realistic policy document
 * that must still be read.
 */
#include "panel/bounded_json.hpp"

#include <gtest/gtest.h>

namespace pelmora::panel {
namespace {

using json = nlohmann::json;

TEST(BoundedJson, ReadsTheFirstValueWithinTheLimits) {
  struct Case {
    std::string text;
    JsonLimits limits;
    std::optional<json> expected;
  };
  // Eight levels and a hundred values are far above what any roomy case holds, so those cases test
  // the reading alone and no limit.
  const JsonLimits roomy{.depth = 8, .values = 100};
  const Case cases[] = {
      {"{}", roomy, json::object()},
      {"null", roomy, json(nullptr)},
      {"[1, \"a\"] and what follows", roomy, json::array({1, "a"})},
      {"", roomy, std::nullopt},
      {"not json", roomy, std::nullopt},
      {"[1,", roomy, std::nullopt},
      // Depth: lists and objects inside each other.
      {"[[[]]]", {.depth = 3, .values = 100}, json::parse("[[[]]]")},
      {"[[[[]]]]", {.depth = 3, .values = 100}, std::nullopt},
      {R"({"P":[{"a":1}]})", {.depth = 3, .values = 100}, json::parse(R"({"P":[{"a":1}]})")},
      {R"({"P":[{"a":[]}]})", {.depth = 3, .values = 100}, std::nullopt},
      // Values: every list, object and scalar; member names are not values.
      {"[1,2,3]", {.depth = 8, .values = 4}, json::array({1, 2, 3})},
      {"[1,2,3,4]", {.depth = 8, .values = 4}, std::nullopt},
      {R"({"a":1,"b":2,"c":3})", {.depth = 8, .values = 4}, json::parse(R"({"a":1,"b":2,"c":3})")},
      {R"({"a":1,"b":2,"c":3,"d":null})", {.depth = 8, .values = 4}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseBoundedJson(c.text, c.limits), c.expected) << c.text;
  }
}

TEST(BoundedJson, ConfigLimitsRefuseBombsAndKeepLargeConfigurations) {
  // 4 << 20 gives 4,194,304 opening brackets, nested far past any depth limit; the text must be
  // refused, not read.
  EXPECT_EQ(parseBoundedJson(std::string(4 << 20, '['), kConfigJsonLimits), std::nullopt);
  std::string flat = "[";
  // With 300,000 zeros here and one more after the loop, plus the array itself, this makes 300,002
  // values at a depth of one, which the config limits refuse.
  for (int i = 0; i < 300'000; ++i) flat += "0,";
  flat += "0]";
  EXPECT_EQ(parseBoundedJson(flat, kConfigJsonLimits), std::nullopt);

  // Three policies with 15,000 entries each, every entry with its own names.
  std::string document = "{";
  for (const char* policy : {"Pelmora1st", "Pelmora2nd", "Pelmora3rd"}) {
    if (document.size() > 1) document += ",";
    document += '"';
    document += policy;
    document += "\":[";
    for (int i = 0; i < 15'000; ++i) {
      if (i > 0) document += ",";
      // Each entry is one object with three scalars, four values in all. The whole document then
      // counts 1 object + 3 arrays + 45,000 objects + 135,000 scalars = 180,004 values, which must
      // pass, so the config value limit lies between this and 300,002.
      document += R"({"active":true,"description":"","domains":"n)" + std::to_string(i) +
                  R"(.example,m.example"})";
    }
    document += "]";
  }
  document += "}";
  const auto parsed = parseBoundedJson(document, kConfigJsonLimits);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["Pelmora3rd"].size(), 15'000u);
}

}  // namespace
}  // namespace pelmora::panel
