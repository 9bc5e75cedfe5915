/*
 * Tests AdGuardControl, which runs the AdGuard init script through process::Commands. Each case
 * builds a MemoryLog to capture console text and a RecordingRunner that answers every call from a
 * lambda and records it. Commands wraps both, and AdGuardControl wraps Commands and the script
 * path. The tests check the outcome, the exact log text and the command lines sent.
 */
#include "service/adguard_control.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace pelmora::service {
namespace {

using testing::failed;
using testing::MemoryLog;
using testing::RecordingRunner;
using testing::succeeded;

const std::string kScript = "/opt/etc/init.d/S99adguardhome";

// Only a failed stop whose output holds lowercase "dead" counts as already stopped, and it logs
// nothing. A capitalized "Dead" is a real failure, and a runner error text such as a missing
// script replaces the exit status in the logged message, with the output line left empty.
TEST(AdGuardControl, StopTreatsDeadAsStopped) {
  struct Case {
    process::CommandResult answer;
    bool ok;
    std::string message;
  };
  const Case cases[] = {
      {succeeded("Shutting down AdGuardHome... done.\n"), true, ""},
      {failed(" Checking AdGuardHome...              dead.\n"), true, ""},
      {failed("Dead\n"), false, "Ошибка остановки AdGuard: exit status 1\nВывод: Dead\n\n"},
      {failed("", "fork/exec /opt/etc/init.d/S99adguardhome: No such file or directory"), false,
       "Ошибка остановки AdGuard: fork/exec /opt/etc/init.d/S99adguardhome: No such file or "
       "directory\nВывод: \n"},
  };
  for (const auto& c : cases) {
    MemoryLog log;
    RecordingRunner runner([&](const testing::RecordedCall&) { return c.answer; });
    process::Commands commands(runner, log);
    AdGuardControl adguard(commands, kScript);
    EXPECT_EQ(adguard.stopAdGuard().has_value(), c.ok);
    EXPECT_EQ(log.text(), c.message);
    // A stop is exactly one call, so no status check runs before it.
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.calls()[0].line(), kScript + " stop");
    EXPECT_EQ(runner.calls()[0].mode, process::SessionMode::kNewSession);
  }
}

TEST(AdGuardControl, StartReportsFailureWithScriptPath) {
  MemoryLog log;
  RecordingRunner runner([](const testing::RecordedCall&) { return failed("no config\n"); });
  process::Commands commands(runner, log);
  AdGuardControl adguard(commands, kScript);
  const auto started = adguard.startAdGuard();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().text(), "exit status 1");
  EXPECT_EQ(log.text(),
            "Ошибка выполнения /opt/etc/init.d/S99adguardhome [start]: exit status 1\n"
            "Вывод: no config\n\n");
}

// Running needs both a zero exit and the lowercase word "alive". A failed status that says
// "alive", the word "running" and a capitalized "Alive" all count as not running.
TEST(AdGuardControl, RunningOnlyWhenStatusSucceedsAndSaysAlive) {
  struct Case {
    process::CommandResult answer;
    bool running;
  };
  const Case cases[] = {
      {succeeded(" Checking AdGuardHome...              alive.\n"), true},
      {succeeded("running\n"), false},
      {failed("alive\n"), false},
      {succeeded("Alive\n"), false},
  };
  for (const auto& c : cases) {
    MemoryLog log;
    RecordingRunner runner([&](const testing::RecordedCall&) { return c.answer; });
    process::Commands commands(runner, log);
    AdGuardControl adguard(commands, kScript);
    EXPECT_EQ(adguard.isAdGuardRunning(), c.running) << c.answer.output;
    // A status check never writes to the console, even when the command fails.
    EXPECT_EQ(log.text(), "");
  }
}

// The first ensure sees "alive" and only asks for status. After alive is set to false, the second
// ensure asks for status and then starts the script, which gives the three recorded lines in that
// order.
TEST(AdGuardControl, EnsureRunningStartsOnlyWhenNotAlive) {
  MemoryLog log;
  bool alive = true;
  RecordingRunner runner([&](const testing::RecordedCall& call) {
    if (call.args[0] == "status") return alive ? succeeded("alive\n") : failed("dead\n");
    return succeeded();
  });
  process::Commands commands(runner, log);
  AdGuardControl adguard(commands, kScript);
  EXPECT_TRUE(adguard.ensureAdGuardRunning().has_value());
  alive = false;
  EXPECT_TRUE(adguard.ensureAdGuardRunning().has_value());
  EXPECT_EQ(runner.lines(), (std::vector<std::string>{kScript + " status", kScript + " status",
                                                      kScript + " start"}));
}

}  // namespace
}  // namespace pelmora::service
