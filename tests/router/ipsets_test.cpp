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

TEST(InitializeIPSets, CreatesMissingSetsAndFlushesEverySetPairByPair) {
  const std::set<std::string> existing = {"Pv6"};
  MemoryLog log;
  RecordingRunner runner([&](const testing::RecordedCall& call) {
    if (call.args[0] == "list") {
      return existing.contains(call.args[1])
                 ? succeeded("Name: Pv6\n")
                 : failed("ipset v7.17: The set with the given name does not exist\n");
    }
    return succeeded();
  });
  service::Commands commands(runner, log);
  initializeIPSets(commands, {{"P", "Pv6"}, {"Q", "Qv6"}});
  EXPECT_EQ(runner.lines(), (std::vector<std::string>{
                                "ipset list P",
                                "ipset create P hash:net family inet timeout 21600",
                                "ipset flush P",
                                "ipset list Pv6",
                                "ipset flush Pv6",
                                "ipset list Q",
                                "ipset create Q hash:net family inet timeout 21600",
                                "ipset flush Q",
                                "ipset list Qv6",
                                "ipset create Qv6 hash:net family inet6 timeout 21600",
                                "ipset flush Qv6",
                            }));
  EXPECT_EQ(log.text(), "");
}

TEST(InitializeIPSets, EmptyListRunsNothing) {
  MemoryLog log;
  RecordingRunner runner;
  service::Commands commands(runner, log);
  initializeIPSets(commands, {});
  EXPECT_TRUE(runner.calls().empty());
}

TEST(InitializeIPSets, FailedCreationSkipsTheFlushAndTheNextSetGoesOn) {
  MemoryLog log;
  RecordingRunner runner([](const testing::RecordedCall& call) {
    if (call.args[0] == "list") return failed("");
    if (call.args[0] == "create" && call.args[1] == "P") {
      return failed("ipset v7.17: Syntax error: setname 'P' is longer than 31 characters\n");
    }
    return succeeded();
  });
  service::Commands commands(runner, log);
  initializeSingleIPSet(commands, "P", "inet");
  initializeSingleIPSet(commands, "Q", "inet");
  EXPECT_EQ(runner.lines(), (std::vector<std::string>{
                                "ipset list P",
                                "ipset create P hash:net family inet timeout 21600",
                                "ipset list Q",
                                "ipset create Q hash:net family inet timeout 21600",
                                "ipset flush Q",
                            }));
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
  service::Commands commands(runner, log);
  initializeSingleIPSet(commands, "Pv6", "inet6");
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"Ошибка выполнения ipset [flush Pv6]: exit status 1\n"
                                      "Вывод: busy\n\n",
                                      "Ошибка очистки ipset Pv6: exit status 1\n"}));
}

}  // namespace
}  // namespace pelmora::router
