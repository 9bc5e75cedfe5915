/*
 * Tests Commands, which wraps a runner and a log. runCommand returns the raw result, and
 * runCommandDetached runs the program in a new session. runCommandWithCheck turns a failure into
 * an error and logs the command, the error and the output. runCommandExpectOutput also needs a
 * given text in the output. RecordingRunner answers each call through the lambda it is given and
 * records the calls, and MemoryLog keeps the messages, so each test checks both what ran and what
 * was written.
 */
#include "process/commands.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace pelmora::process {
namespace {

using testing::failed;
using testing::MemoryLog;
using testing::RecordingRunner;
using testing::succeeded;

// A failed answer comes back unchanged and unlogged. Calls are recorded in order, so index 0 is
// the plain run and index 1 the detached one.
TEST(Commands, RunCommandJudgesNothingAndLogsNothing) {
  MemoryLog log;
  RecordingRunner runner([](const testing::RecordedCall&) { return failed("no such set\n"); });
  Commands commands(runner, log);
  const auto result = commands.runCommand("ipset", {"list", "P"});
  EXPECT_EQ(result.output, "no such set\n");
  EXPECT_EQ(log.text(), "");
  commands.runCommandDetached("/opt/etc/init.d/S99adguardhome", {"status"});
  const auto calls = runner.calls();
  EXPECT_EQ(calls[0].mode, SessionMode::kInherit);
  EXPECT_EQ(calls[1].mode, SessionMode::kNewSession);
}

// A program that the system refused to start is the one failure that the plain runCommand
// reports: its callers would read it as an ordinary answer ("no such set") and say nothing.
TEST(Commands, ProgramsRefusedByTheSystemAreReportedOnce) {
  MemoryLog log;
  // Every call is refused the way the system refuses a start when descriptors run out.
  RecordingRunner runner(
      [](const testing::RecordedCall& call) { return testing::refused(call.program); });
  Commands commands(runner, log);
  const auto listing = commands.runCommand("iptables", {"-w", "-t", "mangle", "-S"});
  ASSERT_FALSE(listing.ok());
  EXPECT_TRUE(listing.error->isSystemLimit());
  // runCommand logs this one kind of failure itself, with no output line.
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"Ошибка выполнения iptables [-w -t mangle -S]: pipe for "
                                      "iptables: Too many open files\n"}));

  // The checked run logs the same refusal again, this time with an empty output line, which makes
  // two messages in all.
  const auto checked = commands.runCommandWithCheck("ipset", {"flush", "P"});
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(log.messages().size(), 2u);
  EXPECT_EQ(log.messages().back(),
            "Ошибка выполнения ipset [flush P]: pipe for ipset: Too many open files\nВывод: \n");
}

// The message puts the program and its arguments in brackets, joined by single spaces, then the
// error text, then "Вывод: " with the output and a newline. A success logs nothing, and the error
// returned carries the runner's own error text.
TEST(Commands, RunCommandWithCheckReportsFailuresWithOutput) {
  struct Case {
    CommandResult answer;
    Args args;
    std::string message;
  };
  const Case cases[] = {
      {succeeded("ignored output\n"), {"flush", "P"}, ""},
      {failed("ipset v7.17: busy\n"),
       {"flush", "P"},
       "Ошибка выполнения ipset [flush P]: exit status 1\nВывод: ipset v7.17: busy\n\n"},
      {failed("", "exec: \"ipset\": executable file not found in $PATH"),
       {},
       "Ошибка выполнения ipset []: exec: \"ipset\": executable file not found in $PATH\n"
       "Вывод: \n"},
      // An argument with blanks can't be told from two in the log.
      {failed("x", "signal: Killed"),
       {"a b", "c"},
       "Ошибка выполнения ipset [a b c]: signal: Killed\nВывод: x\n"},
  };
  for (const auto& c : cases) {
    MemoryLog log;
    // The case is captured by reference, so each runner returns that case's answer.
    RecordingRunner runner([&](const testing::RecordedCall&) { return c.answer; });
    Commands commands(runner, log);
    const auto result = commands.runCommandWithCheck("ipset", c.args);
    EXPECT_EQ(result.has_value(), c.message.empty());
    if (!result) {
      EXPECT_EQ(result.error().text(), c.answer.error->text());
    }
    EXPECT_EQ(log.text(), c.message);
    // One message, written whole.
    EXPECT_LE(log.messages().size(), 1u);
  }
}

// The expected text must appear in the output of a successful run, and the match is
// case-sensitive: "saving" does not count. A missing text comes back as an error without a log
// entry. A failed run is logged with no output line, and its exit status is the error.
TEST(Commands, RunCommandExpectOutput) {
  struct Case {
    CommandResult answer;
    std::string error;
    std::string message;
  };
  const Case cases[] = {
      {succeeded("Core: Saving configuration.\n"), "", ""},
      {succeeded("saving\n"), "ожидаемый вывод не найден: Saving", ""},
      {failed("Saving\n"), "exit status 1",
       "Ошибка выполнения ndmc [-c system configuration save]: exit status 1\n"},
  };
  for (const auto& c : cases) {
    MemoryLog log;
    RecordingRunner runner([&](const testing::RecordedCall&) { return c.answer; });
    Commands commands(runner, log);
    const auto result = commands.runCommandExpectOutput("Saving", "ndmc",
                                                        {"-c", "system", "configuration", "save"});
    EXPECT_EQ(result ? "" : result.error().text(), c.error);
    EXPECT_EQ(log.text(), c.message);
  }
}

}  // namespace
}  // namespace pelmora::process
