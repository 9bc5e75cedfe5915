#include "service/router_job.hpp"

#include <gtest/gtest.h>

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
                                    return succeeded();
                                  },
                                  &log};
  Commands commands{runner, log};
  testing::FakeRci rci;
  router::MarkRules markRules{commands, rci};
  AdGuardControl adguard{commands, kScript};
  RouterJob job{commands, adguard, markRules, {dir.file("domain.conf"), dir.file("ip.list")}, 0ms};

  void writeLists() {
    dir.write("domain.conf", "a.com/P,Pv6\n#b.com/R,Rv6\nc.com/Q,Qv6");
    dir.write("ip.list", "/Q\n198.51.100.0/24\n");
    rci.answer = nlohmann::json::parse(R"({"P": {"mark": "ffffaaa"}})");
  }

  // Only the lines that mention the set or policy names, to keep transcripts short.
  std::vector<std::string> transcript() {
    std::vector<std::string> lines;
    for (const auto& m : log.messages()) lines.push_back(m.substr(0, m.size() - 1));
    return lines;
  }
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
    "$ ipset list P",
    "$ ipset list Pv6",
    "$ ipset list Q",
    "$ ipset list Qv6",
    "$ ipset add Q 198.51.100.0/24 timeout 0",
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

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(RouterJobTest, StartUpSequenceRunsItsStepsInOrder) {
  writeLists();
  ASSERT_TRUE(job.runStartUpSequence().has_value());
  EXPECT_EQ(
      transcript(),
      join({{"Запуск приложения...", "Остановка AdGuard...", "$ " + kScript + " stop",
             "Выполнение DNS override...", "$ ndmc -c opkg dns-override",
             "Извлечение имен политик...", "Создание политик..."},
            kPolicySetUp,
            {"Сохранение конфигурации системы...", "$ ndmc -c system configuration save",
             "Создание/очистка ipset..."},
            kSetsPrepared,
            {"Добавление CIDR из ip.list в ipset..."},
            kRangesLoaded,
            {"Применение iptables правил..."},
            kRulesApplied,
            {"Запуск AdGuard...", "$ " + kScript + " start", "Приложение успешно запущено"}}));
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
  ASSERT_TRUE(job.runStartUpSequence().has_value());
  const auto startUp = transcript();
  EXPECT_EQ(
      std::vector<std::string>(startUp.begin() + 2, startUp.begin() + 6),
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
  const auto startUp = job.runStartUpSequence();
  ASSERT_FALSE(startUp.has_value());
  EXPECT_EQ(startUp.error().text(), "критическая ошибка запуска AdGuard: exit status 1");
  EXPECT_EQ(transcript().back(),
            "Ошибка выполнения /opt/etc/init.d/S99adguardhome [start]: exit status 1\n"
            "Вывод: complaint\n");

  auto lock = job.lockRouter();
  const auto reapply = job.restartAdGuardWithCleanup(lock);
  ASSERT_FALSE(reapply.has_value());
  EXPECT_EQ(reapply.error().text(), "ошибка запуска AdGuard: exit status 1");
}

TEST_F(RouterJobTest, WithoutListFilesNoPolicyOrSetIsTouched) {
  ASSERT_TRUE(job.runStartUpSequence().has_value());
  for (const auto& line : runner.lines()) {
    EXPECT_FALSE(line.starts_with("ipset") || line.starts_with("ndmc -c ip policy")) << line;
  }
  const auto lines = runner.lines();
  EXPECT_EQ(lines.front(), kScript + " stop");
  EXPECT_EQ(lines.back(), kScript + " start");
}

TEST_F(RouterJobTest, RefreshAndCleanupCoverPoliciesAddedBySaves) {
  dir.write("domain.conf", "a.com/P,Pv6");
  ASSERT_TRUE(job.runStartUpSequence().has_value());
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
  ASSERT_TRUE(job.runStartUpSequence().has_value());
  const std::size_t before = log.messages().size();
  job.refreshMarkRules();
  const auto all = transcript();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
            (std::vector<std::string>{"Получен SIGUSR1, обновление iptables правил...",
                                      "Правила обновлены"}));
}

TEST_F(RouterJobTest, CleanupRemovesRulesAndFlushesSetsThenRefusesFurtherChanges) {
  dir.write("domain.conf", "a.com/P,Pv6\nb.com/Q,Qv6");
  ASSERT_TRUE(job.runStartUpSequence().has_value());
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
