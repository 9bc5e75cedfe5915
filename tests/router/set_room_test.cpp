/*
 * Tests ipset sizing. roomNeeded says when a set needs more than the default room, and
 * entriesPerSet counts entries by set. initializeIPSets creates missing sets with the room their
 * entries need and grows existing ones that are too small. growSet copies a set's saved
 * description with a larger maxelem into a temporary set and swaps it in, leaving the set as it
 * was when describing or creating fails.
 */
#include "router/set_room.hpp"

#include <gtest/gtest.h>

#include "router/ipsets.hpp"
#include "support/fakes.hpp"

namespace pelmora::router {
namespace {

using testing::failed;
using testing::MemoryLog;
using testing::RecordingRunner;
using testing::succeeded;

TEST(RoomNeeded, OnlyBeyondTheDefaultAndThenWithTheDefaultBesides) {
  // Up to the default no room is asked for; beyond it the count gets the default on top.
  EXPECT_EQ(roomNeeded(0), std::nullopt);
  EXPECT_EQ(roomNeeded(kDefaultSetRoom), std::nullopt);
  EXPECT_EQ(roomNeeded(kDefaultSetRoom + 1), 2 * kDefaultSetRoom + 1);
  EXPECT_EQ(roomNeeded(100000), 100000 + kDefaultSetRoom);
}

TEST(EntriesPerSet, CountsEveryEntry) {
  // Duplicates are counted too: P appears twice and gets 2.
  EXPECT_EQ(entriesPerSet({{"P", "a"}, {"Pv6", "b"}, {"P", "a"}}),
            (std::map<std::string, std::size_t>{{"P", 2}, {"Pv6", 1}}));
}

// The sets as the tool saves them once flushed: P at the default room, Q already large.
process::CommandResult savedSets(const testing::RecordedCall& call) {
  // Only P and Q exist, so Pv6 and Qv6 must be created.
  if (call.line() == "ipset list -n") return succeeded("P\nQ\n");
  if (call.args[0] == "save" && call.args[1] == "P") {
    return succeeded(
        "create P hash:net family inet hashsize 1024 maxelem 65536 timeout 21600 bucketsize 12 "
        "initval 0x2b0f4c1a\n");
  }
  if (call.args[0] == "save" && call.args[1] == "Q") {
    return succeeded("create Q hash:net family inet maxelem 300000 timeout 600\n");
  }
  return succeeded();
}

TEST(InitializeIPSets, SetsForManyStaticEntriesAreCreatedOrGrownWithRoomForThem) {
  MemoryLog log;
  RecordingRunner runner(savedSets);
  process::Commands commands(runner, log);
  // P's 100000 entries need 165536, which is above its maxelem 65536, so P is grown, keeping the
  // saved parameters. Pv6 is created with 70000 plus the default, 135536. Q's maxelem 300000
  // already suffices, so Q is only saved. Qv6's 3 entries need no maxelem.
  initializeIPSets(commands, {{"P", "Pv6"}, {"Q", "Qv6"}},
                   {{"P", 100000}, {"Pv6", 70000}, {"Q", 100000}, {"Qv6", 3}});
  EXPECT_EQ(runner.lines(),
            (std::vector<std::string>{
                "ipset list -n",
                "ipset flush P",
                "ipset save P",
                "ipset destroy pelmora-grow",
                "ipset create pelmora-grow hash:net family inet hashsize 1024 maxelem 165536 "
                "timeout 21600 bucketsize 12 initval 0x2b0f4c1a",
                "ipset swap pelmora-grow P",
                "ipset destroy pelmora-grow",
                "ipset create Pv6 hash:net family inet6 timeout 21600 maxelem 135536",
                "ipset flush Pv6",
                "ipset flush Q",
                "ipset save Q",
                "ipset create Qv6 hash:net family inet6 timeout 21600",
                "ipset flush Qv6",
            }));
  EXPECT_EQ(log.text(), "");
}

TEST(GrowSet, FailedCopyLeavesTheSetAsItWasAndSaysSo) {
  MemoryLog log;
  RecordingRunner runner([](const testing::RecordedCall& call) {
    // Only creating the temporary set fails; describing P still succeeds.
    if (call.args[0] == "create") return failed("ipset v7.17: Kernel error received\n");
    return savedSets(call);
  });
  process::Commands commands(runner, log);
  growSet(commands, "P", 165536);
  // The failed create is the last command, so no swap runs; only the fixed prefix is compared.
  EXPECT_EQ(runner.lines().back().substr(0, 31), "ipset create pelmora-grow hash:");
  EXPECT_EQ(log.messages().back(), "Предупреждение: не удалось расширить ipset P: exit status 1\n");
}

TEST(GrowSet, SetTheToolCannotDescribeIsLeftAlone) {
  MemoryLog log;
  // Describing P fails, so nothing else is tried.
  RecordingRunner runner([](const testing::RecordedCall&) { return failed("no such set\n"); });
  process::Commands commands(runner, log);
  growSet(commands, "P", 165536);
  EXPECT_EQ(runner.lines(), (std::vector<std::string>{"ipset save P"}));
  EXPECT_EQ(log.text(),
            "Предупреждение: не удалось расширить ipset P: ipset save не описал набор\n");
}

}  // namespace
}  // namespace pelmora::router
