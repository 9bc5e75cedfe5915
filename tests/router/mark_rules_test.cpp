/*
 * Tests MarkRules, which reads policy marks from the router's RCI document and keeps CONNMARK
 * rules in the mangle PREROUTING chains of iptables and ip6tables in step with them.
 * applyIptablesRules fetches "/show/ip/policy/", makes sure each chain has a restore rule, lists
 * the tables, and adds or replaces the three rules of each set whose mark differs.
 * cleanupIptablesRules and removeIptablesRules delete the rules of named sets. FakeMangle plays
 * both tools behind RecordingRunner, and FakeRci supplies the document, so tests compare the
 * chains that result and the exact commands.
 */
#include "router/mark_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/fake_rci.hpp"
#include "support/fakes.hpp"

namespace pelmora::router {
namespace {

using json = nlohmann::json;
using testing::FakeRci;
using testing::MemoryLog;
using testing::RecordedCall;
using testing::RecordingRunner;
using testing::succeeded;

// A mangle table of iptables and ip6tables that understands the commands of the mark rules
// and lists rules the way the real tools print them.
class FakeMangle {
 public:
  // Keyed by program name. operator[] makes an empty chain on first use, so a tool that holds no
  // rules lists only its policy lines.
  std::map<std::string, std::vector<std::string>> rules;  // tool -> listed rule lines

  process::CommandResult run(const RecordedCall& call) {
    std::vector<std::string> args = call.args;
    // A leading "-w" is dropped, so the operation sits at index 2 whether or not the call gave it.
    if (!args.empty() && args[0] == "-w") args.erase(args.begin());
    auto& chain = rules[call.program];
    const std::string op = args.at(2);
    // "-S" gives the whole listing, with or without a chain name after it.
    if (op == "-S") return succeeded(listing(chain));
    if (op == "-A") {
      chain.push_back(listed(args, 3));
    } else if (op == "-I") {
      // "-I" carries a position after the chain name, and the fake always inserts at the front and
      // skips that number.
      chain.insert(chain.begin(), listed(args, 3, /*skipPosition=*/true));
    } else if (op == "-D") {
      // "-D" matches the rule by its listed form, so a delete must use arguments that print
      // exactly like the stored rule. A miss fails the way the tool does.
      const auto found = std::find(chain.begin(), chain.end(), listed(args, 3));
      if (found == chain.end()) return {"iptables: Bad rule.\n", util::Error("exit status 1")};
      chain.erase(found);
    }
    return succeeded();
  }

  static std::string listing(const std::vector<std::string>& chain) {
    // Policy lines come first, as in a real listing, so code that parses it must skip them.
    std::string text = "-P PREROUTING ACCEPT\n-P INPUT ACCEPT\n";
    for (const auto& rule : chain) text += rule + "\n";
    return text;
  }

  // "-A CHAIN ..." with --set-mark printed as the tools print it.
  static std::string listed(const std::vector<std::string>& args, std::size_t chainAt,
                            bool skipPosition = false) {
    std::string text = "-A " + args[chainAt];
    for (std::size_t i = chainAt + 1 + (skipPosition ? 1 : 0); i < args.size(); ++i) {
      // "--set-mark V" is stored as "--set-xmark V/0xffffffff", the form the tools print. The
      // index also moves past the value.
      if (args[i] == "--set-mark") {
        text += " --set-xmark " + args[++i] + "/0xffffffff";
      } else {
        text += " " + args[i];
      }
    }
    return text;
  }
};

// An existing global restore rule, with its states written RELATED,ESTABLISHED, unlike the order
// in the rule that applyIptablesRules inserts.
const std::string kGlobal =
    "-A PREROUTING -m conntrack --ctstate RELATED,ESTABLISHED -j CONNMARK --restore-mark "
    "--nfmask 0xffffffff --ctmask 0xffffffff";

// The three listed rules of one set: set the mark for established and for new connections, then
// restore it. The mark is passed without "0x".
std::vector<std::string> setRules(const std::string& set, const std::string& mark) {
  return {"-A PREROUTING -m conntrack --ctstate ESTABLISHED,RELATED -m set --match-set " + set +
              " dst -j CONNMARK --set-xmark 0x" + mark + "/0xffffffff",
          "-A PREROUTING -m conntrack --ctstate NEW -m set --match-set " + set +
              " dst -j CONNMARK --set-xmark 0x" + mark + "/0xffffffff",
          "-A PREROUTING -m set --match-set " + set +
              " dst -j CONNMARK --restore-mark --nfmask 0xffffffff --ctmask 0xffffffff"};
}

// Joins several rule groups into one chain, in the order given.
std::vector<std::string> chainOf(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> chain;
  for (const auto& part : parts) chain.insert(chain.end(), part.begin(), part.end());
  return chain;
}

// The runner sends every call to the fake mangle. The members depend on one another in declaration
// order (runner on mangle, commands on runner and log, rules on commands and rci), and reordering
// them would use objects not yet built.
struct MarkRulesTest : ::testing::Test {
  MemoryLog log;
  FakeMangle mangle;
  FakeRci rci;
  RecordingRunner runner{[this](const RecordedCall& call) { return mangle.run(call); }};
  process::Commands commands{runner, log};
  MarkRules rules{commands, rci};

  void SetUp() override {
    // P and Q have string marks. NoMark has no mark, NumberMark has a number, and Null is null.
    rci.answer = json::parse(R"({
      "P": {"mark": "ffffaaa", "route4": {"route": [{"destination": "0.0.0.0/0", "interface": "Wireguard0"}]}},
      "Q": {"mark": "0XFFFFAAB"},
      "NoMark": {"description": "policy without a mark"},
      "NumberMark": {"mark": 5},
      "Null": null
    })");
  }
};

// Marks are written in lower case, so "0XFFFFAAB" becomes ffffaab. Policies with no string mark,
// or missing from the answer, come back in withoutMark in the order of the list.
TEST_F(MarkRulesTest, FreshChainGetsGlobalRestoreRuleAndThreeRulesPerSet) {
  const MarkUpdate update = rules.applyIptablesRules({"P", "Q", "NoMark", "Missing"},
                                                     {"Pv6", "Qv6", "NoMarkv6", "Missingv6"});
  EXPECT_TRUE(update.routerAnswered);
  EXPECT_EQ(update.withoutMark, (std::vector<std::string>{"NoMark", "Missing"}));
  // The listing of the global rule shows the tools' own order of the states.
  const std::string inserted =
      "-A PREROUTING -m conntrack --ctstate ESTABLISHED,RELATED -j CONNMARK --restore-mark "
      "--nfmask 0xffffffff --ctmask 0xffffffff";
  EXPECT_EQ(mangle.rules["iptables"],
            chainOf({{inserted}, setRules("P", "ffffaaa"), setRules("Q", "ffffaab")}));
  EXPECT_EQ(mangle.rules["ip6tables"],
            chainOf({{inserted}, setRules("Pv6", "ffffaaa"), setRules("Qv6", "ffffaab")}));
  EXPECT_EQ(log.text(), "");
}

// For P alone: each tool's PREROUTING is listed, and the restore rule is inserted at position 1
// because none was found. Both tables are then listed once without "-w", and iptables again before
// P's three rules are appended with --set-mark. No ip6tables rules are added because the IPv6 list
// is empty.
TEST_F(MarkRulesTest, AddsRulesWithTheExactArguments) {
  rules.applyIptablesRules({"P"}, {});
  const auto lines = runner.lines();
  const std::vector<std::string> expected = {
      "iptables -w -t mangle -S PREROUTING",
      "iptables -w -t mangle -I PREROUTING 1 -m conntrack --ctstate ESTABLISHED,RELATED -j "
      "CONNMARK --restore-mark --nfmask 0xffffffff --ctmask 0xffffffff",
      "ip6tables -w -t mangle -S PREROUTING",
      "ip6tables -w -t mangle -I PREROUTING 1 -m conntrack --ctstate ESTABLISHED,RELATED -j "
      "CONNMARK --restore-mark --nfmask 0xffffffff --ctmask 0xffffffff",
      "iptables -t mangle -S",
      "ip6tables -t mangle -S",
      "iptables -w -t mangle -S",
      "iptables -w -t mangle -A PREROUTING -m conntrack --ctstate ESTABLISHED,RELATED -m set "
      "--match-set P dst -j CONNMARK --set-mark 0xffffaaa",
      "iptables -w -t mangle -A PREROUTING -m conntrack --ctstate NEW -m set --match-set P dst -j "
      "CONNMARK --set-mark 0xffffaaa",
      "iptables -w -t mangle -A PREROUTING -m set --match-set P dst -j CONNMARK --restore-mark "
      "--nfmask 0xffffffff --ctmask 0xffffffff",
  };
  EXPECT_EQ(lines, expected);
}

// With a restore rule in place and matching marks, only the four listings run and nothing changes.
TEST_F(MarkRulesTest, UnchangedMarksCostFourListings) {
  mangle.rules["iptables"] = chainOf({{kGlobal}, setRules("P", "ffffaaa")});
  mangle.rules["ip6tables"] = chainOf({{kGlobal}, setRules("Pv6", "ffffaaa")});
  const auto before = mangle.rules;
  rules.applyIptablesRules({"P"}, {"Pv6"});
  EXPECT_EQ(runner.lines(),
            (std::vector<std::string>{"iptables -w -t mangle -S PREROUTING",
                                      "ip6tables -w -t mangle -S PREROUTING",
                                      "iptables -t mangle -S", "ip6tables -t mangle -S"}));
  EXPECT_EQ(mangle.rules, before);
}

// P's mark ffffaa0 differs from ffffaaa, so its old rules are deleted where they stand and the new
// ones are appended after everything, past the ACCEPT rule. Q's rules stay in place.
TEST_F(MarkRulesTest, ChangedMarkReplacesTheSetsRulesAtTheEnd) {
  mangle.rules["iptables"] = chainOf(
      {{kGlobal}, setRules("P", "ffffaa0"), setRules("Q", "ffffaab"), {"-A PREROUTING -j ACCEPT"}});
  rules.applyIptablesRules({"P", "Q"}, {});
  EXPECT_EQ(mangle.rules["iptables"], chainOf({{kGlobal},
                                               setRules("Q", "ffffaab"),
                                               {"-A PREROUTING -j ACCEPT"},
                                               setRules("P", "ffffaaa")}));
}

// "ff" and "000000ff" differ as texts, so P's rules are rewritten even though the numbers are
// equal.
TEST_F(MarkRulesTest, MarksAreComparedAsTexts) {
  rci.answer = json::parse(R"({"P": {"mark": "000000ff"}})");
  mangle.rules["iptables"] = chainOf({{kGlobal}, setRules("P", "ff")});
  rules.applyIptablesRules({"P"}, {});
  EXPECT_EQ(mangle.rules["iptables"], chainOf({{kGlobal}, setRules("P", "000000ff")}));
}

// Rules of sets whose policy has no string mark stay as they are, even when they carry a mark.
TEST_F(MarkRulesTest, PoliciesWithoutAStringMarkAreLeftAlone) {
  const auto foreign = setRules("NoMark", "1234");
  mangle.rules["iptables"] = chainOf({{kGlobal}, foreign, setRules("NumberMark", "5")});
  const auto before = mangle.rules["iptables"];
  rules.applyIptablesRules({"NoMark", "NumberMark", "Null", "Missing"}, {});
  EXPECT_EQ(mangle.rules["iptables"], before);
}

// A failed request, a document that is not an object, or any policy that is not an object (here
// "Q" alongside a valid P) leaves every chain alone and runs no command.
TEST_F(MarkRulesTest, FailedOrMalformedPolicyDocumentChangesNothing) {
  const util::Result<json> answers[] = {
      std::unexpected(util::Error("RCI request failed: Couldn't connect to server")),
      json::array(),
      json::parse(R"({"P": {"mark": "ffffaaa"}, "Q": "text"})"),
      json::parse(R"({"P": 5})"),
  };
  for (const auto& answer : answers) {
    rci.answer = answer;
    const MarkUpdate update = rules.applyIptablesRules({"P"}, {"Pv6"});
    EXPECT_FALSE(update.routerAnswered);
    EXPECT_TRUE(update.withoutMark.empty());
  }
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_EQ(log.text(), "");
  // Each of the four calls still sends exactly one request.
  EXPECT_EQ(rci.requests, std::vector<std::string>(4, "/show/ip/policy/"));
}

// Pairs go by position, so Q has no IPv6 partner. ip6tables holds the restore rule plus Pv6's
// three rules (4), and iptables holds the restore rule plus six rules for P and Q (7).
TEST_F(MarkRulesTest, ShorterIPv6ListGivesIPv4RulesOnly) {
  rules.applyIptablesRules({"P", "Q"}, {"Pv6"});
  EXPECT_EQ(mangle.rules["ip6tables"].size(), 4u);
  EXPECT_EQ(mangle.rules["iptables"].size(), 7u);
}

// A set's own restore rule counts as the restore rule, so none is inserted, and P's matching mark
// needs no change.
TEST_F(MarkRulesTest, SetRestoreRuleStandsInForTheGlobalOne) {
  mangle.rules["iptables"] = setRules("P", "ffffaaa");
  rules.applyIptablesRules({"P"}, {});
  EXPECT_EQ(mangle.rules["iptables"], setRules("P", "ffffaaa"));
}

// IPv4 names are cleaned from iptables and IPv6 names from ip6tables. Set names match exactly, so
// Pv6's rules in iptables survive the removal of P, and ip6tables keeps Qv6.
TEST_F(MarkRulesTest, CleanupRemovesListedSetsOnly) {
  mangle.rules["iptables"] =
      chainOf({{kGlobal}, setRules("P", "1"), setRules("Pv6", "2"), setRules("Other", "3")});
  mangle.rules["ip6tables"] = chainOf({{kGlobal}, setRules("Pv6", "1"), setRules("Qv6", "2")});
  rules.cleanupIptablesRules({"P", "Q"}, {"Pv6"});
  EXPECT_EQ(mangle.rules["iptables"],
            chainOf({{kGlobal}, setRules("Pv6", "2"), setRules("Other", "3")}));
  EXPECT_EQ(mangle.rules["ip6tables"], chainOf({{kGlobal}, setRules("Qv6", "2")}));
}

// Deletion matches chains by the PREROUTING prefix: PREROUTING_X is deleted with its listed
// arguments, and POSTROUTING is kept.
TEST_F(MarkRulesTest, RemovalDeletesFromChainsWhoseNameBeginsWithPrerouting) {
  mangle.rules["iptables"] = {"-A PREROUTING_X -m set --match-set P dst -j ACCEPT",
                              "-A POSTROUTING -m set --match-set P dst -j ACCEPT"};
  rules.removeIptablesRules("iptables", "mangle", "P");
  EXPECT_EQ(runner.lines(),
            (std::vector<std::string>{"iptables -w -t mangle -S",
                                      "iptables -w -t mangle -D PREROUTING_X -m set --match-set P "
                                      "dst -j ACCEPT"}));
  EXPECT_EQ(mangle.rules["iptables"],
            std::vector<std::string>{"-A POSTROUTING -m set --match-set P dst -j ACCEPT"});
}

// The first mark rule for exactly this set wins whatever its chain, so "ab" in OTHER beats "cd"
// later on. The hex is lowered, Pv6 does not match P, and restore rules are skipped. A non-hex
// value, an empty listing, or a listing that opens with a 70000-character line gives "".
TEST_F(MarkRulesTest, CurrentMarkFromListing) {
  struct Case {
    std::string listing;
    std::string set;
    std::string mark;
  };
  const Case cases[] = {
      {"-A PREROUTING -m set --match-set P dst -j CONNMARK --set-xmark 0xFFFFAAA/0xffffffff\n", "P",
       "ffffaaa"},
      {"-A PREROUTING -m set --match-set P dst -j CONNMARK --set-mark 0x1b\n", "P", "1b"},
      {"-A PREROUTING -m set --match-set Pv6 dst -j CONNMARK --set-xmark 0x1/0xffffffff\n", "P",
       ""},
      {"-A PREROUTING -m set --match-set P dst -j CONNMARK --restore-mark --nfmask 0xffffffff "
       "--ctmask 0xffffffff\n-A OTHER -m set --match-set P dst -j CONNMARK --set-xmark "
       "0xab/0xffffffff\n-A PREROUTING -m set --match-set P dst -j CONNMARK --set-xmark "
       "0xcd/0xffffffff",
       "P", "ab"},
      {"-A PREROUTING -m set --match-set P dst -j MARK --set-xmark 0xzz\n", "P", ""},
      {std::string(70000, 'x') +
           "\n-A PREROUTING -m set --match-set P dst -j CONNMARK --set-mark 0x1\n",
       "P", ""},
      {"", "P", ""},
  };
  for (const auto& c : cases) {
    // Only the first 200 characters go into a failure message, which keeps the long case readable.
    EXPECT_EQ(rules.getCurrentMarkIDFromCache(c.listing, c.set), c.mark)
        << c.listing.substr(0, 200);
  }
}

}  // namespace
}  // namespace pelmora::router
