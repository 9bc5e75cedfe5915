/*
 * Tests how initializeIPSets prepares sets through Commands. It lists the existing set names once
 * with "ipset list -n". Then, pair by pair, it creates each missing set as hash:net of the
 * matching family with a timeout, flushes it, and returns the names that exist afterwards.
 * initializeSingleIPSet handles one set. Each failure is logged, and the loop goes on with the
 * next set.
 */
#include "router/ipsets.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/fakes.hpp"

namespace pelmora::router {
namespace {

using testing::failed;
using testing::MemoryLog;
using testing::RecordingRunner;
using testing::succeeded;

// Which sets exist is asked once, for all of them.
TEST(InitializeIPSets, CreatesMissingSetsAndFlushesEverySetPairByPair) {
  MemoryLog log;
  RecordingRunner runner([&](const testing::RecordedCall& call) {
    // Only Other and Pv6 exist, so P, Q and Qv6 must be created while Pv6 is only flushed.
    return call.line() == "ipset list -n" ? succeeded("Other\nPv6\n") : succeeded();
  });
  process::Commands commands(runner, log);
  const auto exist = initializeIPSets(commands, {{"P", "Pv6"}, {"Q", "Qv6"}});
  EXPECT_EQ(runner.lines(), (std::vector<std::string>{
                                "ipset list -n",
                                "ipset create P hash:net family inet timeout 21600",
                                "ipset flush P",
                                "ipset flush Pv6",
                                "ipset create Q hash:net family inet timeout 21600",
                                "ipset flush Q",
                                "ipset create Qv6 hash:net family inet6 timeout 21600",
                                "ipset flush Qv6",
                            }));
  // The result holds every set that exists now, old or newly created, and not only the new ones.
  EXPECT_EQ(exist, (std::set<std::string>{"P", "Pv6", "Q", "Qv6"}));
  EXPECT_EQ(log.text(), "");
}

TEST(InitializeIPSets, EmptyListRunsNothing) {
  MemoryLog log;
  RecordingRunner runner;
  process::Commands commands(runner, log);
  // With no pairs even the listing is skipped, and the result is empty.
  EXPECT_TRUE(initializeIPSets(commands, {}).empty());
  EXPECT_TRUE(runner.calls().empty());
}

TEST(InitializeIPSets, FailedCreationSkipsTheFlushAndTheNextSetGoesOn) {
  MemoryLog log;
  RecordingRunner runner([](const testing::RecordedCall& call) {
    // An empty listing means neither set of the pair exists, so both must be created.
    if (call.args[0] == "list") return succeeded();
    if (call.args[0] == "create" && call.args[1] == "P") {
      return failed("ipset v7.17: Syntax error: setname 'P' is longer than 31 characters\n");
    }
    return succeeded();
  });
  process::Commands commands(runner, log);
  const auto exist = initializeIPSets(commands, {{"P", "Pv6"}});
  EXPECT_EQ(runner.lines(), (std::vector<std::string>{
                                "ipset list -n",
                                "ipset create P hash:net family inet timeout 21600",
                                "ipset create Pv6 hash:net family inet6 timeout 21600",
                                "ipset flush Pv6",
                            }));
  // P is left out of the result and never flushed, while Pv6 is handled as usual.
  EXPECT_EQ(exist, std::set<std::string>{"Pv6"});
  // A failed creation writes two messages: the general command failure with its output, then one
  // that names the set.
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "Ошибка выполнения ipset [create P hash:net family inet timeout 21600]: exit "
                "status 1\nВывод: ipset v7.17: Syntax error: setname 'P' is longer than 31 "
                "characters\n\n",
                "Ошибка создания ipset P: exit status 1\n"}));
}

TEST(InitializeIPSets, FailedFlushIsReported) {
  MemoryLog log;
  RecordingRunner runner([](const testing::RecordedCall& call) {
    return call.args[0] == "flush" ? failed("busy\n") : succeeded();
  });
  process::Commands commands(runner, log);
  // A failed flush is logged but does not change the result: the call still returns true.
  EXPECT_TRUE(initializeSingleIPSet(commands, "Pv6", "inet6", true));
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"Ошибка выполнения ipset [flush Pv6]: exit status 1\n"
                                      "Вывод: busy\n\n",
                                      "Ошибка очистки ipset Pv6: exit status 1\n"}));
}

}  // namespace
}  // namespace pelmora::router
