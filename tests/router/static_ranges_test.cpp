/*
 * Tests addCIDRToIPSets, fed by existingSets, against an in-memory ipset. Entries for sets that
 * exist go into restore files in batches. When a restore names a refused line, the lines before it
 * stay loaded, the refused entry is run as a single add so its error is logged, and loading
 * continues with the rest in a new batch. load runs both functions on a recording runner and folds
 * each restore command, whose file path varies, into "ipset restore".
 */
#include "router/static_ranges.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "router/set_listing.hpp"
#include "support/fakes.hpp"

namespace pelmora::router {
namespace {

using testing::failed;
using testing::MemoryLog;
using testing::RecordingRunner;
using testing::succeeded;

// The fake's refusal texts, reused to build the expected log.
constexpr const char* kDuplicate = "Element cannot be added to the set: it's already added";
constexpr const char* kFull = "Hash is full, cannot add more elements";

// A small ipset: sets with a room each, refusing a duplicate, an entry of 0.0.0.0/0 and an
// entry beyond the room, for single adds and for restore files alike (which stop at the first
// refused line, keeping the lines before it). Records the text of every restore file.
struct FakeIpset {
  // Members in the order they were added, per set name.
  std::map<std::string, std::vector<std::string>> sets;
  // Per-set limit on members; a set without an entry here has no limit.
  std::map<std::string, std::size_t> room;
  std::vector<std::string> restoreFiles;
  // When false, "list -n" fails and each set must be looked up on its own.
  bool listingWorks = true;
  // When false, restore fails before reading any line and names no line.
  bool restoreStarts = true;

  std::optional<std::string> add(const std::string& set, const std::string& entry) {
    auto& members = sets.at(set);
    if (entry == "0.0.0.0/0") return "The value of the CIDR parameter of the IP address is invalid";
    if (std::find(members.begin(), members.end(), entry) != members.end()) return kDuplicate;
    if (room.contains(set) && members.size() >= room[set]) return kFull;
    members.push_back(entry);
    return std::nullopt;
  }

  process::CommandResult run(const testing::RecordedCall& call) {
    const auto& a = call.args;
    if (a[0] == "list" && a[1] == "-n") {
      if (!listingWorks) return failed("ipset v7.17: Unknown argument: `-n'\n");
      std::string names;
      for (const auto& [name, members] : sets) names += name + "\n";
      return succeeded(names);
    }
    if (a[0] == "list") {
      // A named listing succeeds with no output when the set exists, which is all existingSets
      // needs.
      return sets.contains(a[1])
                 ? succeeded()
                 : failed("ipset v7.17: The set with the given name does not exist\n");
    }
    if (a[0] == "add") {
      if (auto refused = add(a[1], a[2])) return failed("ipset v7.17: " + *refused + "\n");
      return succeeded();
    }
    if (a[0] == "restore") {
      // An error with empty output, unlike failed(), and its text names no line.
      if (!restoreStarts) return {"", util::Error("ipset: No such file or directory")};
      // The command is "restore -file PATH", so a[2] is the file.
      std::ifstream file(a[2]);
      std::stringstream text;
      text << file.rdbuf();
      restoreFiles.push_back(text.str());
      std::istringstream lines(text.str());
      std::string op, set, entry, timeout, zero;
      // Each line is read as five words (add, set, entry, timeout, 0), and n numbers the lines
      // from 1; a set name with a blank would shift these words.
      for (std::size_t n = 1; lines >> op >> set >> entry >> timeout >> zero; ++n) {
        if (auto refused = add(set, entry)) {
          // Stops at the first refused line; the lines before it stay added, as with the real
          // tool.
          return failed("ipset v7.17: Error in line " + std::to_string(n) + ": " + *refused + "\n");
        }
      }
      return succeeded();
    }
    return failed("unexpected command");
  }
};

struct Loaded {
  std::vector<std::string> commands;
  std::string console;
};

Loaded load(FakeIpset& ipset, const std::vector<IPSetPair>& policies,
            const std::vector<SetEntry>& entries) {
  RecordingRunner runner([&](const testing::RecordedCall& call) { return ipset.run(call); });
  MemoryLog log;
  process::Commands commands(runner, log);
  // existingSets decides from the policies' pairs which sets exist, and only those receive
  // entries.
  addCIDRToIPSets(commands, entries, existingSets(commands, policies));
  Loaded loaded{{}, log.text()};
  for (const auto& line : runner.lines()) {
    // Restore file paths differ on each run, so they are compared as one word.
    loaded.commands.push_back(line.starts_with("ipset restore -file ") ? "ipset restore" : line);
  }
  return loaded;
}

// The two messages of a failed single add: the command error with its output, then the warning.
std::string singleAddFailure(const std::string& set, const std::string& entry,
                             const std::string& why) {
  return "Ошибка выполнения ipset [add " + set + " " + entry + " timeout 0]: exit status 1\n" +
         "Вывод: ipset v7.17: " + why + "\n\n" + "Предупреждение: не удалось добавить " + entry +
         " в " + set + ": exit status 1\n";
}

// Qv6 and R have no set, so their entries are dropped without a command; the rest keep their given
// order in one file, each with "timeout 0".
TEST(AddCIDRToIPSets, LoadsEveryEntryOfExistingSetsInOneRestore) {
  FakeIpset ipset;
  ipset.sets = {{"P", {}}, {"Pv6", {}}, {"Q", {}}};
  const auto loaded = load(ipset, {{"P", "Pv6"}, {"Q", "Qv6"}},
                           {{"P", "192.0.2.0/24"},
                            {"Qv6", "2001:db8::/32"},
                            {"Pv6", "2001:db8:1::/48"},
                            {"R", "198.51.100.0/24"},
                            {"Q", "203.0.113.0/24"}});
  EXPECT_EQ(loaded.commands, (std::vector<std::string>{"ipset list -n", "ipset restore"}));
  EXPECT_EQ(ipset.restoreFiles, (std::vector<std::string>{"add P 192.0.2.0/24 timeout 0\n"
                                                          "add Pv6 2001:db8:1::/48 timeout 0\n"
                                                          "add Q 203.0.113.0/24 timeout 0\n"}));
  EXPECT_EQ(loaded.console, "");
}

TEST(AddCIDRToIPSets, RefusedEntryIsRunAsTheSingleAddAndTheRestGoesOnInANewBatch) {
  FakeIpset ipset;
  ipset.sets = {{"P", {}}, {"Pv6", {}}};
  ipset.room = {{"Pv6", 1}};
  const auto loaded = load(ipset, {{"P", "Pv6"}},
                           {{"P", "192.0.2.0/24"},
                            {"P", "192.0.2.0/24"},
                            {"P", "0.0.0.0/0"},
                            {"Pv6", "2001:db8::/32"},
                            {"Pv6", "2001:db8:1::/48"},
                            {"P", "198.51.100.0/24"}});
  EXPECT_EQ(loaded.commands, (std::vector<std::string>{
                                 "ipset list -n",
                                 "ipset restore",
                                 "ipset add P 192.0.2.0/24 timeout 0",
                                 "ipset restore",
                                 "ipset add P 0.0.0.0/0 timeout 0",
                                 "ipset restore",
                                 "ipset add Pv6 2001:db8:1::/48 timeout 0",
                                 "ipset restore",
                             }));
  EXPECT_EQ(loaded.console,
            singleAddFailure("P", "192.0.2.0/24", kDuplicate) +
                singleAddFailure("P", "0.0.0.0/0",
                                 "The value of the CIDR parameter of the IP address is invalid") +
                singleAddFailure("Pv6", "2001:db8:1::/48", kFull));
  EXPECT_EQ(ipset.sets["P"], (std::vector<std::string>{"192.0.2.0/24", "198.51.100.0/24"}));
  EXPECT_EQ(ipset.sets["Pv6"], (std::vector<std::string>{"2001:db8::/32"}));
}

TEST(AddCIDRToIPSets, RestoreThatNamesNoLineFallsBackToSingleAdds) {
  FakeIpset ipset;
  ipset.sets = {{"P", {}}, {"Pv6", {}}};
  ipset.restoreStarts = false;
  const auto loaded = load(ipset, {{"P", "Pv6"}}, {{"P", "192.0.2.0/24"}, {"P", "192.0.2.0/24"}});
  // A restore that names no line cannot say which entry to retry, so every entry is added singly;
  // only the duplicate is logged.
  EXPECT_EQ(loaded.commands, (std::vector<std::string>{
                                 "ipset list -n",
                                 "ipset restore",
                                 "ipset add P 192.0.2.0/24 timeout 0",
                                 "ipset add P 192.0.2.0/24 timeout 0",
                             }));
  EXPECT_EQ(loaded.console, singleAddFailure("P", "192.0.2.0/24", kDuplicate));
}

TEST(AddCIDRToIPSets, FailedListingTestsEachSetOnItsOwn) {
  FakeIpset ipset;
  ipset.sets = {{"Pv6", {}}};
  ipset.listingWorks = false;
  const auto loaded =
      load(ipset, {{"P", "Pv6"}}, {{"P", "192.0.2.0/24"}, {"Pv6", "2001:db8::/32"}});
  // The failed listing leads to one "list NAME" per set; P is absent, so only Pv6's entry is
  // loaded.
  EXPECT_EQ(loaded.commands, (std::vector<std::string>{"ipset list -n", "ipset list P",
                                                       "ipset list Pv6", "ipset restore"}));
  EXPECT_EQ(ipset.sets["Pv6"], (std::vector<std::string>{"2001:db8::/32"}));
}

// A name with a blank is one argument to a single add but two words on a restore line.
TEST(AddCIDRToIPSets, SetWhoseNameARestoreLineWouldSplitIsLoadedOneByOne) {
  FakeIpset ipset;
  ipset.sets = {{"P", {}}, {"A B", {}}};
  const auto loaded =
      load(ipset, {{"P", "Pv6"}, {"A B", "A Bv6"}},
           {{"P", "192.0.2.0/24"}, {"A B", "198.51.100.0/24"}, {"P", "203.0.113.0/24"}});
  // The A B entry breaks the batch: a restore with the first P entry, the single add, then a
  // restore with the later P entry.
  EXPECT_EQ(loaded.commands,
            (std::vector<std::string>{"ipset list -n", "ipset restore",
                                      "ipset add A B 198.51.100.0/24 timeout 0", "ipset restore"}));
  EXPECT_EQ(ipset.sets["A B"], (std::vector<std::string>{"198.51.100.0/24"}));
}

TEST(AddCIDRToIPSets, LargeListsAreSplitIntoBatches) {
  FakeIpset ipset;
  ipset.sets = {{"P", {}}};
  std::vector<SetEntry> entries;
  // One entry past the batch size gives two restores, the second with only the last entry; i sets
  // the third and fourth octets.
  for (std::size_t i = 0; i <= kRestoreBatchEntries; ++i) {
    entries.push_back(
        {"P", "10." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".0/24"});
  }
  const auto loaded = load(ipset, {{"P", "Pv6"}}, entries);
  EXPECT_EQ(loaded.commands,
            (std::vector<std::string>{"ipset list -n", "ipset restore", "ipset restore"}));
  EXPECT_EQ(ipset.sets["P"].size(), entries.size());
  EXPECT_EQ(ipset.restoreFiles.back(), "add P " + entries.back().entry + " timeout 0\n");
}

TEST(AddCIDRToIPSets, NoEntriesRunsNothing) {
  MemoryLog log;
  RecordingRunner runner;
  process::Commands commands(runner, log);
  // Without entries not even the listing runs; the set names are passed directly here.
  addCIDRToIPSets(commands, {}, {"P", "Pv6"});
  EXPECT_TRUE(runner.calls().empty());
}

}  // namespace
}  // namespace pelmora::router
