/*
 * Tests the ndmc command wrappers through a recording runner. createPolicies runs one command per
 * name in the given order and goes on after a failure, logging the command error and then a
 * warning. enableDNSOverride and saveSystemConfiguration succeed only when the command exits
 * cleanly and its output holds the expected words; otherwise they log a warning and return an
 * error.
 */
#include "router/router_os.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace pelmora::router {
namespace {

using testing::failed;
using testing::MemoryLog;
using testing::RecordingRunner;
using testing::succeeded;

TEST(RouterOs, CreatesEveryPolicyInOrderAndWarnsForFailures) {
  MemoryLog log;
  RecordingRunner runner([](const testing::RecordedCall& call) {
    // The recorded args leave out the program, so args[3] is the policy name in "-c ip policy
    // NAME"; only Bad fails.
    return call.args[3] == "Bad" ? failed("Command::Base: invalid name\n") : succeeded();
  });
  process::Commands commands(runner, log);
  createPolicies(commands, {"A", "Bad", "C"});
  EXPECT_EQ(runner.lines(),
            (std::vector<std::string>{"ndmc -c ip policy A", "ndmc -c ip policy Bad",
                                      "ndmc -c ip policy C"}));
  // A failure gives two messages: the runner's error with the command's output, then the warning;
  // C is still created after Bad.
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "Ошибка выполнения ndmc [-c ip policy Bad]: exit status 1\n"
                "Вывод: Command::Base: invalid name\n\n",
                "Предупреждение: не удалось создать политику Bad: exit status 1\n"}));
}

TEST(RouterOs, ExpectedWordsDecideSuccess) {
  struct Case {
    process::CommandResult answer;
    bool dnsOverride;  // false: save the configuration
    std::vector<std::string> messages;
  };
  // "Saving" is found in "Core::Configurator: Saving configuration..." but not in "saving", so the
  // match is case-sensitive; a failed exit is reported even when the output holds the expected
  // words.
  const Case cases[] = {
      {succeeded("DNS override enabled\n"), true, {}},
      {succeeded("nothing\n"),
       true,
       {"Предупреждение: не удалось включить DNS override: ожидаемый вывод не найден: DNS "
        "override enabled\n"}},
      {failed("DNS override enabled\n"),
       true,
       {"Ошибка выполнения ndmc [-c opkg dns-override]: exit status 1\n",
        "Предупреждение: не удалось включить DNS override: exit status 1\n"}},
      {succeeded("Core::Configurator: Saving configuration...\n"), false, {}},
      {succeeded("saving\n"),
       false,
       {"Предупреждение: не удалось сохранить конфигурацию: ожидаемый вывод не найден: Saving\n"}},
  };
  for (const auto& c : cases) {
    MemoryLog log;
    RecordingRunner runner([&](const testing::RecordedCall&) { return c.answer; });
    process::Commands commands(runner, log);
    const auto result =
        c.dnsOverride ? enableDNSOverride(commands) : saveSystemConfiguration(commands);
    // The result holds a value exactly when nothing was logged.
    EXPECT_EQ(result.has_value(), c.messages.empty());
    EXPECT_EQ(log.messages(), c.messages);
    EXPECT_EQ(runner.lines().front(),
              c.dnsOverride ? "ndmc -c opkg dns-override" : "ndmc -c system configuration save");
  }
}

}  // namespace
}  // namespace pelmora::router
