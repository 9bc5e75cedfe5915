#include "service/router_job.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "support/fake_rci.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace pelmora::service {
namespace {

using namespace std::chrono_literals;
using testing::failed;
using testing::succeeded;

const std::string kScript = "/opt/etc/init.d/S99adguardhome";

// A router whose tools all succeed: ndmc says the expected words, every set exists, the
// packet filter lists nothing. Single commands can be made to fail.
struct RouterJobTest : ::testing::Test {
  testing::TempDir dir;
  testing::MemoryLog log;  // console messages and "$ command" markers, in order
  std::set<std::string> failing;
  testing::RecordingRunner runner{[this](const testing::RecordedCall& call) -> CommandResult {
                                    if (failing.contains(call.line())) return failed("complaint\n");
                                    if (call.program == "ndmc" && call.args[1] == "opkg")
                                      return succeeded("DNS override enabled\n");
                                    if (call.program == "ndmc" && call.args[1] == "system")
                                      return succeeded("Saving...\n");
                                    if (call.line() == "ipset list -n")
                                      return succeeded("P\nPv6\nQ\nQv6\n");
                                    return succeeded();
                                  },
                                  &log};
  Commands commands{runner, log};
  testing::FakeRci rci;
  std::set<std::string> missingPrograms;
  router::MarkRules markRules{commands, rci};
  AdGuardControl adguard{commands, kScript};
  RouterJob job{commands,
                adguard,
                markRules,
                {rci,
                 {.limit = 40ms, .interval = 10ms},
                 [this](const std::string& program) { return !missingPrograms.contains(program); }},
                {dir.file("domain.conf"), dir.file("ip.list")},
                0ms};

  // The start-up, counting the calls of its last hook and where the log stood then.
  int readyCalls = 0;
  std::size_t messagesWhenReady = 0;
  util::Status startUp() {
    return job.runStartUpSequence([this] {
      ++readyCalls;
      messagesWhenReady = log.messages().size();
    });
  }

  void writeLists() {
    dir.write("domain.conf", "a.com/P,Pv6\n#b.com/R,Rv6\nc.com/Q,Qv6");
    dir.write("ip.list", "/Q\n198.51.100.0/24\n");
    rci.answer = nlohmann::json::parse(R"({"P": {"mark": "ffffaaa"}})");
  }

  // Only the lines that mention the set or policy names, to keep transcripts short.
  std::vector<std::string> transcript() {
    std::vector<std::string> lines;
    for (const auto& m : log.messages()) {
      // The restore file's name is a fresh temporary one each time.
      const std::string line = m.substr(0, m.size() - 1);
      lines.push_back(line.starts_with("$ ipset restore -file ") ? "$ ipset restore -file" : line);
    }
    return lines;
  }
};

// The check of the router's netfilter support, on a set and a chain of its own.
const std::vector<std::string> kSupportProbed = {
    "$ ipset -exist create pelmora-probe hash:net",
    "$ iptables -w -t mangle -N pelmora-probe",
    "$ iptables -w -t mangle -A pelmora-probe -m set --match-set pelmora-probe dst",
    "$ iptables -w -t mangle -A pelmora-probe -j CONNMARK --restore-mark --nfmask 0xffffffff "
    "--ctmask 0xffffffff",
    "$ iptables -w -t mangle -F pelmora-probe",
    "$ iptables -w -t mangle -X pelmora-probe",
    "$ ipset destroy pelmora-probe",
};
const std::vector<std::string> kPolicySetUp = {
    "$ ndmc -c ip policy P",
    "$ ndmc -c ip policy Q",
};
const std::vector<std::string> kSetsPrepared = {
    "$ ipset list P", "$ ipset flush P", "$ ipset list Pv6", "$ ipset flush Pv6",
    "$ ipset list Q", "$ ipset flush Q", "$ ipset list Qv6", "$ ipset flush Qv6",
};
const std::vector<std::string> kRangesLoaded = {
    "$ ipset list -n",
    "$ ipset restore -file",
};
const std::vector<std::string> kRulesApplied = {
    "$ iptables -w -t mangle -S PREROUTING",
    "$ iptables -w -t mangle -I PREROUTING 1 -m conntrack --ctstate ESTABLISHED,RELATED -j "
    "CONNMARK --restore-mark --nfmask 0xffffffff --ctmask 0xffffffff",
    "$ ip6tables -w -t mangle -S PREROUTING",
    "$ ip6tables -w -t mangle -I PREROUTING 1 -m conntrack --ctstate ESTABLISHED,RELATED -j "
    "CONNMARK --restore-mark --nfmask 0xffffffff --ctmask 0xffffffff",
    "$ iptables -t mangle -S",
    "$ ip6tables -t mangle -S",
    "$ iptables -w -t mangle -S",
    "$ iptables -w -t mangle -A PREROUTING -m conntrack --ctstate ESTABLISHED,RELATED -m set "
    "--match-set P dst -j CONNMARK --set-mark 0xffffaaa",
    "$ iptables -w -t mangle -A PREROUTING -m conntrack --ctstate NEW -m set --match-set P dst -j "
    "CONNMARK --set-mark 0xffffaaa",
    "$ iptables -w -t mangle -A PREROUTING -m set --match-set P dst -j CONNMARK --restore-mark "
    "--nfmask 0xffffffff --ctmask 0xffffffff",
    "$ ip6tables -w -t mangle -S",
    "$ ip6tables -w -t mangle -A PREROUTING -m conntrack --ctstate ESTABLISHED,RELATED -m set "
    "--match-set Pv6 dst -j CONNMARK --set-mark 0xffffaaa",
    "$ ip6tables -w -t mangle -A PREROUTING -m conntrack --ctstate NEW -m set --match-set Pv6 dst "
    "-j CONNMARK --set-mark 0xffffaaa",
    "$ ip6tables -w -t mangle -A PREROUTING -m set --match-set Pv6 dst -j CONNMARK --restore-mark "
    "--nfmask 0xffffffff --ctmask 0xffffffff",
};

// The lists give Q no mark on the router: the start-up says so after the rules.
const std::string kQWithoutMark =
    "Предупреждение: роутер не сообщил метку политик Q, правила iptables для них не "
    "установлены; их установит следующее обновление правил (SIGUSR1)";

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(RouterJobTest, StartUpSequenceRunsItsStepsInOrder) {
  writeLists();
  ASSERT_TRUE(startUp().has_value());
  EXPECT_EQ(
      transcript(),
      join({{"Запуск приложения..."},
            kSupportProbed,
            {"Остановка AdGuard...", "$ " + kScript + " stop", "Выполнение DNS override...",
             "$ ndmc -c opkg dns-override", "Извлечение имен политик...", "Создание политик..."},
            kPolicySetUp,
            {"Сохранение конфигурации системы...", "$ ndmc -c system configuration save",
             "Создание/очистка ipset..."},
            kSetsPrepared,
            {"Добавление CIDR из ip.list в ipset..."},
            kRangesLoaded,
            {"Применение iptables правил..."},
            kRulesApplied,
            {kQWithoutMark, "Запуск AdGuard...", "$ " + kScript + " start",
             "Приложение успешно запущено"}}));
  EXPECT_EQ(readyCalls, 1);
  EXPECT_EQ(messagesWhenReady, log.messages().size() - 1);
}

TEST_F(RouterJobTest, ReapplySequenceRunsItsStepsInOrder) {
  writeLists();
  auto lock = job.lockRouter();
  ASSERT_TRUE(job.restartAdGuardWithCleanup(lock).has_value());
  EXPECT_EQ(
      transcript(),
      join({{"Остановка AdGuard...", "$ " + kScript + " stop", "Извлечение политик...",
             "Включение DNS override...", "$ ndmc -c opkg dns-override", "Создание политик..."},
            kPolicySetUp,
            {"Сохранение конфигурации системы", "$ ndmc -c system configuration save",
             "Инициализация ipset..."},
            kSetsPrepared,
            {"Обновление iptables правил..."},
            kRulesApplied,
            {"Добавление CIDR из ip.list..."},
            kRangesLoaded,
            {"Запуск AdGuard...", "$ " + kScript + " start", "AdGuard успешно перезапущен"}}));
}

TEST_F(RouterJobTest, AdGuardStopFailureWarnsAtStartUpButEndsAReapply) {
  failing.insert(kScript + " stop");
  ASSERT_TRUE(startUp().has_value());
  const auto startUp = transcript();
  const auto stopLine = std::find(startUp.begin(), startUp.end(), "Остановка AdGuard...");
  ASSERT_GE(std::distance(stopLine, startUp.end()), 5);
  EXPECT_EQ(
      std::vector<std::string>(stopLine + 1, stopLine + 5),
      (std::vector<std::string>{
          "$ " + kScript + " stop", "Ошибка остановки AdGuard: exit status 1\nВывод: complaint\n",
          "Предупреждение при остановке AdGuard: exit status 1", "Выполнение DNS override..."}));
}

TEST_F(RouterJobTest, AdGuardStopFailureEndsAReapplyAtOnce) {
  failing.insert(kScript + " stop");
  auto lock = job.lockRouter();
  const auto result = job.restartAdGuardWithCleanup(lock);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "ошибка остановки AdGuard: exit status 1");
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_EQ(result.error().cause()->text(), "exit status 1");
  EXPECT_EQ(transcript(), (std::vector<std::string>{
                              "Остановка AdGuard...", "$ " + kScript + " stop",
                              "Ошибка остановки AdGuard: exit status 1\nВывод: complaint\n"}));
}

TEST_F(RouterJobTest, AdGuardStartFailureEndsBothSequences) {
  failing.insert(kScript + " start");
  const auto startedUp = startUp();
  ASSERT_FALSE(startedUp.has_value());
  EXPECT_EQ(startedUp.error().text(), "критическая ошибка запуска AdGuard: exit status 1");
  EXPECT_EQ(readyCalls, 0);
  EXPECT_EQ(transcript().back(),
            "Ошибка выполнения /opt/etc/init.d/S99adguardhome [start]: exit status 1\n"
            "Вывод: complaint\n");

  auto lock = job.lockRouter();
  const auto reapply = job.restartAdGuardWithCleanup(lock);
  ASSERT_FALSE(reapply.has_value());
  EXPECT_EQ(reapply.error().text(), "ошибка запуска AdGuard: exit status 1");
}

TEST_F(RouterJobTest, WithoutListFilesNoPolicyOrSetIsTouched) {
  ASSERT_TRUE(startUp().has_value());
  std::vector<std::string> lines;
  for (const auto& line : runner.lines()) {
    if (line.find("pelmora-probe") == std::string::npos) lines.push_back(line);
  }
  for (const auto& line : lines) {
    EXPECT_FALSE(line.starts_with("ipset") || line.starts_with("ndmc -c ip policy")) << line;
  }
  EXPECT_EQ(lines.front(), kScript + " stop");
  EXPECT_EQ(lines.back(), kScript + " start");
}

// The lines of the start-up from "Применение iptables правил..." to "Запуск AdGuard...".
std::vector<std::string> markRuleStep(const std::vector<std::string>& startUp) {
  const auto from = std::find(startUp.begin(), startUp.end(), "Применение iptables правил...");
  const auto to = std::find(from, startUp.end(), "Запуск AdGuard...");
  return {from, to};
}

TEST_F(RouterJobTest, StartUpWaitsForTheRouterInterfaceBeforeItReadsTheMarks) {
  writeLists();
  rci.failuresBeforeAnswer = 2;
  ASSERT_TRUE(startUp().has_value());
  EXPECT_EQ(markRuleStep(transcript()),
            join({{"Применение iptables правил...", "Ожидание ответа RCI роутера..."},
                  kRulesApplied,
                  {kQWithoutMark}}));
  EXPECT_EQ(rci.requests.size(), 4u);  // two failures, the answer, the marks
}

// The messages of the step, and the sets that got rules in it.
TEST_F(RouterJobTest, StartUpThatInstallsNoMarkRulesSaysSo) {
  const std::string later = "их установит следующее обновление правил (SIGUSR1)";
  const std::string noAnswer =
      "Предупреждение: RCI роутера не отвечает, правила iptables не установлены; " + later;
  struct Case {
    const char* name;
    util::Result<nlohmann::json> answer;
    std::vector<std::string> messages;
    std::vector<std::string> setsWithRules;
  };
  const Case cases[] = {
      {"router interface never answers",
       std::unexpected(util::Error("RCI request failed: Couldn't connect to server")),
       {"Применение iptables правил...", "Ожидание ответа RCI роутера...", noAnswer},
       {}},
      {"policy document of another shape",
       nlohmann::json::array(),
       {"Применение iptables правил...", noAnswer},
       {}},
      {"policies without a mark",
       nlohmann::json::parse(R"({"P": {"mark": "ffffaaa"}, "R": {"mark": "1"}})"),
       {"Применение iptables правил...",
        "Предупреждение: роутер не сообщил метку политик Q, S, правила iptables для них не "
        "установлены; " +
            later},
       {"P", "Pv6"}},
  };
  dir.write("domain.conf", "a.com/P,Pv6\nc.com/Q,Qv6\nd.com/S,Sv6");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = static_cast<long>(log.messages().size());
    rci.answer = c.answer;
    ASSERT_TRUE(startUp().has_value());
    const auto all = transcript();
    std::vector<std::string> messages;
    std::set<std::string> setsWithRules;
    for (const auto& line : markRuleStep({all.begin() + before, all.end()})) {
      if (!line.starts_with("$ ")) {
        messages.push_back(line);
      } else if (const auto at = line.find("-A PREROUTING -m set --match-set ");
                 at != std::string::npos) {
        const std::string rest = line.substr(at + 33);
        setsWithRules.insert(rest.substr(0, rest.find(' ')));
      }
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(setsWithRules, std::set<std::string>(c.setsWithRules.begin(), c.setsWithRules.end()));
  }
}

TEST_F(RouterJobTest, MissingRouterSupportIsNamedOnceAtTheStartOfTheStartUp) {
  missingPrograms = {"ip6tables"};
  failing.insert("iptables -w -t mangle -A pelmora-probe -m set --match-set pelmora-probe dst");
  ASSERT_TRUE(startUp().has_value());
  const auto lines = transcript();
  const auto warning = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("Предупреждение: на роутере нет");
  });
  ASSERT_NE(warning, lines.end());
  EXPECT_EQ(*warning,
            "Предупреждение: на роутере нет того, что нужно для маршрутизации политик: программа "
            "ip6tables (пакет Entware «ip6tables»); совпадение set в ядре (компоненты прошивки "
            "«Netfilter subsystem kernel modules» и «Xtables-addons extension package for "
            "Netfilter»). Без этого адреса политик не попадут в наборы или не получат метку.");
  EXPECT_EQ(*std::next(warning), "Остановка AdGuard...");
}

TEST_F(RouterJobTest, RefreshAndCleanupCoverPoliciesAddedBySaves) {
  dir.write("domain.conf", "a.com/P,Pv6");
  ASSERT_TRUE(startUp().has_value());
  dir.write("domain.conf", "n.com/New,Newv6");  // a save replaces P with New
  {
    auto lock = job.lockRouter();
    ASSERT_TRUE(job.restartAdGuardWithCleanup(lock).has_value());
    EXPECT_EQ(job.coveredPolicies(lock),
              (std::vector<router::IPSetPair>{{"P", "Pv6"}, {"New", "Newv6"}}));
  }

  rci.answer = nlohmann::json::parse(R"({"P": {"mark": "a"}, "New": {"mark": "b"}})");
  const std::size_t before = log.messages().size();
  job.refreshMarkRules();
  const auto all = transcript();
  const std::vector<std::string> refresh(all.begin() + static_cast<long>(before), all.end());
  EXPECT_EQ(refresh.front(), "Получен SIGUSR1, обновление iptables правил...");
  EXPECT_EQ(refresh.back(), "Правила обновлены");
  const auto addsFor = [&](const std::string& set) {
    return std::count(refresh.begin(), refresh.end(),
                      "$ iptables -w -t mangle -A PREROUTING -m conntrack --ctstate NEW -m set "
                      "--match-set " +
                          set + " dst -j CONNMARK --set-mark 0x" + (set == "P" ? "a" : "b"));
  };
  EXPECT_EQ(addsFor("P"), 1);
  EXPECT_EQ(addsFor("New"), 1);
}

TEST_F(RouterJobTest, RefreshWithRouterInterfaceDownChangesNothing) {
  rci.answer = std::unexpected(util::Error("RCI request failed: Couldn't connect to server"));
  dir.write("domain.conf", "a.com/P,Pv6");
  ASSERT_TRUE(startUp().has_value());
  const std::size_t before = log.messages().size();
  job.refreshMarkRules();
  const auto all = transcript();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
            (std::vector<std::string>{"Получен SIGUSR1, обновление iptables правил...",
                                      "Правила обновлены"}));
}

// The service itself out of descriptors: the router may be fine, but nothing could be asked
// or changed, and the console must say why the rules are still missing.
TEST_F(RouterJobTest, RefreshWithoutDescriptorsSaysWhatItCouldNotDo) {
  dir.write("domain.conf", "a.com/P,Pv6");
  rci.answer = nlohmann::json::parse(R"({"P": {"mark": "ffffaaa"}})");
  ASSERT_TRUE(startUp().has_value());

  // The policy document could not be asked for.
  rci.answer = std::unexpected(util::Error::wrap(
      "RCI request failed: ", util::Error::systemLimit("socket: Too many open files")));
  std::size_t before = log.messages().size();
  job.refreshMarkRules();
  auto all = transcript();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
            (std::vector<std::string>{
                "Получен SIGUSR1, обновление iptables правил...",
                "Предупреждение: не удалось запросить метки политик у RCI роутера: RCI request "
                "failed: socket: Too many open files; правила iptables не обновлены",
                "Правила обновлены"}));

  // The document came, but no netfilter tool could be started: each refused command is named.
  rci.answer = nlohmann::json::parse(R"({"P": {"mark": "ffffaaa"}})");
  runner.setResponder(
      [](const testing::RecordedCall& call) { return testing::refused(call.program); });
  before = log.messages().size();
  job.refreshMarkRules();
  all = transcript();
  const std::vector<std::string> refresh(all.begin() + static_cast<long>(before), all.end());
  ASSERT_GE(refresh.size(), 4u);
  EXPECT_EQ(refresh.front(), "Получен SIGUSR1, обновление iptables правил...");
  EXPECT_EQ(refresh.back(), "Правила обновлены");
  std::size_t refused = 0;
  for (std::size_t i = 1; i + 1 < refresh.size(); i += 2) {
    ASSERT_TRUE(refresh[i].starts_with("$ ")) << refresh[i];
    const std::string command = refresh[i].substr(2);
    const std::string program = command.substr(0, command.find(' '));
    const std::string args = command.substr(program.size() + 1);
    EXPECT_EQ(refresh[i + 1], "Ошибка выполнения " + program + " [" + args + "]: pipe for " +
                                  program + ": Too many open files");
    ++refused;
  }
  EXPECT_EQ(refresh.size(), 2 * refused + 2);
  EXPECT_EQ(refresh[1], "$ iptables -w -t mangle -S PREROUTING");
}

TEST_F(RouterJobTest, CleanupRemovesRulesAndFlushesSetsThenRefusesFurtherChanges) {
  dir.write("domain.conf", "a.com/P,Pv6\nb.com/Q,Qv6");
  ASSERT_TRUE(startUp().has_value());
  failing.insert("ipset flush Pv6");
  const std::size_t before = log.messages().size();
  job.cleanup();
  const auto all = transcript();
  EXPECT_EQ(
      std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
      (std::vector<std::string>{
          "Получен сигнал завершения, начинаем cleanup...", "Очистка iptables правил...",
          "$ iptables -w -t mangle -S", "$ ip6tables -w -t mangle -S", "$ iptables -w -t mangle -S",
          "$ ip6tables -w -t mangle -S", "Очистка ipset...", "$ ipset flush P", "$ ipset flush Pv6",
          "Ошибка выполнения ipset [flush Pv6]: exit status 1\nВывод: complaint\n",
          "Предупреждение: не удалось очистить ipset Pv6: exit status 1", "$ ipset flush Q",
          "$ ipset flush Qv6", "Cleanup завершен. AdGuard продолжает работать."}));

  auto lock = job.lockRouter();
  EXPECT_TRUE(job.stopped(lock));
  const std::size_t commandsBefore = runner.calls().size();
  EXPECT_FALSE(job.restartAdGuardWithCleanup(lock).has_value());
  EXPECT_EQ(runner.calls().size(), commandsBefore);
}

TEST_F(RouterJobTest, RefreshWaitsForTheRouterLock) {
  auto lock = job.lockRouter();
  std::atomic<bool> done = false;
  std::thread refresh([&] {
    job.refreshMarkRules();
    done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done);
  EXPECT_TRUE(log.messages().empty());
  lock.unlock();
  refresh.join();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace pelmora::service
