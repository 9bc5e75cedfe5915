/*
 * Tests RouterJob's start-up sequence, domain-list saves with their re-apply, SIGUSR1 mark-rule
 * refreshes and cleanup against a fake router. The fixture chains a RecordingRunner, Commands over
 * the shared MemoryLog, FakeRci for policy marks, MarkRules and AdGuardControl into one job whose
 * list files live in a temporary directory. Tests compare transcript(), the log with probe and
 * iptables commands folded into markers, against expected orders. They check which failures end a
 * sequence and which only warn, that cleanup refuses later changes, and that a refresh waits for a
 * save to finish.
 */
#include "service/router_job.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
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
  // Holds domain.conf and ip.list. When neither file is written, the job sets up no policy and no
  // set.
  testing::TempDir dir;
  testing::MemoryLog log;  // console messages and "$ command" markers, in order
  // Full command lines that answer failed("complaint\n"), which is where "exit status 1" and
  // "Вывод: complaint" in the expected texts come from.
  std::set<std::string> failing;
  // The failing set is checked first, so any command, ndmc included, can be made to fail. args[1]
  // is the ndmc word after "-c". The set list names P, Pv6, Q and Qv6 as existing. Passing &log
  // puts a "$ command" line into the same log as the console messages.
  testing::RecordingRunner runner{
      [this](const testing::RecordedCall& call) -> process::CommandResult {
        if (failing.contains(call.line())) return failed("complaint\n");
        if (call.program == "ndmc" && call.args[1] == "opkg")
          return succeeded("DNS override enabled\n");
        if (call.program == "ndmc" && call.args[1] == "system") return succeeded("Saving...\n");
        if (call.line() == "ipset list -n") return succeeded("P\nPv6\nQ\nQv6\n");
        return succeeded();
      },
      &log};
  process::Commands commands{runner, log};
  testing::FakeRci rci;
  // Programs that the support check's lookup reports as absent, read by the predicate handed to
  // the job.
  std::set<std::string> missingPrograms;
  router::MarkRules markRules{commands, rci};
  AdGuardControl adguard{commands, kScript};
  // The RCI wait polls every 10 ms for up to 1 s, and the predicate reports a program missing only
  // if it is in missingPrograms.
  RouterJob job{commands,
                adguard,
                markRules,
                {rci,
                 // A limit that a busy machine meets: the waits end at the answer.
                 {.limit = 1s, .interval = 10ms},
                 [this](const std::string& program) { return !missingPrograms.contains(program); }},
                {dir.file("domain.conf"), dir.file("ip.list")},
                0ms};

  // The start-up, counting the calls of its last hook and where the log stood then.
  int readyCalls = 0;
  // The log size at the moment the hook runs, so a test can tell which message came after it.
  std::size_t messagesWhenReady = 0;
  util::Status startUp() {
    return job.runStartUpSequence([this] {
      ++readyCalls;
      messagesWhenReady = log.messages().size();
    });
  }

  // R is commented out, so only P and Q are policies. The RCI answer marks only P, which gives the
  // kQWithoutMark warning for Q.
  void writeLists() {
    dir.write("domain.conf", "a.com/P,Pv6\n#b.com/R,Rv6\nc.com/Q,Qv6");
    dir.write("ip.list", "/Q\n198.51.100.0/24\n");
    rci.answer = nlohmann::json::parse(R"({"P": {"mark": "ffffaaa"}})");
  }

  // The console and the commands in order. The commands of the support check and of the mark
  // rules, whose own tests show them, stand as one marker per step.
  // From the message with the index given on.
  std::vector<std::string> transcript(std::size_t from = 0, bool markers = true) {
    std::vector<std::string> lines;
    const auto messages = log.messages();
    for (std::size_t i = from; i < messages.size(); ++i) {
      // Drops the last character, the newline each message ends with. Messages with inner newlines
      // keep them.
      std::string line = messages[i].substr(0, messages[i].size() - 1);
      if (markers && line.find("pelmora-probe") != std::string::npos) {
        line = "[support check]";
      } else if (markers && (line.starts_with("$ iptables ") || line.starts_with("$ ip6tables "))) {
        line = "[mark rules]";
      } else if (line.starts_with("$ ipset restore -file ")) {
        // The restore file's name is a fresh temporary one each time.
        line = "$ ipset restore";
      }
      // Only neighbouring identical markers merge, so a run of probe or iptables commands becomes
      // one marker. Ordinary lines, even repeated ones, are all kept.
      if (line.starts_with("[") && !lines.empty() && lines.back() == line) continue;
      lines.push_back(line);
    }
    return lines;
  }

  // The save of a configuration of one policy whose single entry is the domains given.
  JobStatus save(const std::string& policy, const std::string& domains) {
    // Builds a configuration with one policy holding one entry, so the file written holds exactly
    // that policy.
    return job.replaceDomainList({{policy, {{domains, true, ""}}}});
  }
};

// One ndmc call per active policy in domain.conf, in file order.
const std::vector<std::string> kPolicySetUp = {
    "$ ndmc -c ip policy P",
    "$ ndmc -c ip policy Q",
};
// The job lists the existing sets first, then flushes the IPv4 and IPv6 set of each policy.
const std::vector<std::string> kSetsPrepared = {
    "$ ipset list -n", "$ ipset flush P",   "$ ipset flush Pv6",
    "$ ipset flush Q", "$ ipset flush Qv6",
};
// The lists give Q no mark on the router: the start-up says so after the rules.
const std::string kQWithoutMark =
    "Предупреждение: роутер не сообщил метку политик Q, правила iptables для них не "
    "установлены; их установит следующее обновление правил (SIGUSR1)";

// Concatenates the parts in the order given, for building long expected transcripts.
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
      join({{"Запуск приложения...", "[support check]", "Остановка AdGuard...",
             "$ " + kScript + " stop", "Выполнение DNS override...", "$ ndmc -c opkg dns-override",
             "Извлечение имен политик...", "Создание политик..."},
            kPolicySetUp,
            {"Сохранение конфигурации системы...", "$ ndmc -c system configuration save",
             "Создание/очистка ipset..."},
            kSetsPrepared,
            {"Добавление CIDR из ip.list в ipset...", "$ ipset restore",
             "Применение iptables правил...", "[mark rules]", kQWithoutMark, "Запуск AdGuard...",
             "$ " + kScript + " start", "Приложение успешно запущено"}}));
  // The hook runs exactly once, and the size check shows it ran just before the final ready
  // message was logged, not after it.
  EXPECT_EQ(readyCalls, 1);
  EXPECT_EQ(messagesWhenReady, log.messages().size() - 1);
}

// A save writes only the saved policy, as "a.com/P,Pv6" with mode 0644. Its re-apply has no
// support check and applies the iptables rules before restoring ip.list, the reverse of the
// start-up.
TEST_F(RouterJobTest, SaveWritesTheFileAndReappliesInOrder) {
  writeLists();
  ASSERT_TRUE(save("P", "a.com").has_value());
  EXPECT_EQ(testing::readFile(dir.file("domain.conf")), "a.com/P,Pv6");
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("domain.conf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(
      transcript(),
      join({{"Остановка AdGuard...", "$ " + kScript + " stop", "Извлечение политик...",
             "Включение DNS override...", "$ ndmc -c opkg dns-override", "Создание политик..."},
            kPolicySetUp,
            {"Сохранение конфигурации системы", "$ ndmc -c system configuration save",
             "Инициализация ipset..."},
            kSetsPrepared,
            {"Обновление iptables правил...", "[mark rules]", "Добавление CIDR из ip.list...",
             "$ ipset restore", "Запуск AdGuard...", "$ " + kScript + " start",
             "AdGuard успешно перезапущен"}}));
}

TEST_F(RouterJobTest, AdGuardStopFailureWarnsAtStartUpAndItGoesOn) {
  failing.insert(kScript + " stop");
  ASSERT_TRUE(startUp().has_value());
  const auto startUp = transcript();
  const auto stopLine = std::find(startUp.begin(), startUp.end(), "Остановка AdGuard...");
  // At least five lines from the stop message keep stopLine + 5 in range, and a missing message
  // gives distance zero and fails here.
  ASSERT_GE(std::distance(stopLine, startUp.end()), 5);
  EXPECT_EQ(
      std::vector<std::string>(stopLine + 1, stopLine + 5),
      (std::vector<std::string>{
          "$ " + kScript + " stop", "Ошибка остановки AdGuard: exit status 1\nВывод: complaint\n",
          "Предупреждение при остановке AdGuard: exit status 1", "Выполнение DNS override..."}));
}

// In a save the same stop failure ends the re-apply at once with no warning line. The file is
// already written, and the error wraps the command's "exit status 1" as its cause.
TEST_F(RouterJobTest, AdGuardStopFailureEndsAReapplyAtOnceWithTheFileWritten) {
  failing.insert(kScript + " stop");
  const auto result = save("P", "a.com");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, JobFailure::Kind::kReapplyFailed);
  EXPECT_EQ(result.error().error.text(), "ошибка остановки AdGuard: exit status 1");
  ASSERT_NE(result.error().error.cause(), nullptr);
  EXPECT_EQ(result.error().error.cause()->text(), "exit status 1");
  EXPECT_EQ(testing::readFile(dir.file("domain.conf")), "a.com/P,Pv6");
  EXPECT_EQ(transcript(), (std::vector<std::string>{
                              "Остановка AdGuard...", "$ " + kScript + " stop",
                              "Ошибка остановки AdGuard: exit status 1\nВывод: complaint\n"}));
}

// Start-up ends without calling the ready hook. The fixture's job then also fails the later save's
// re-apply at the same start command.
TEST_F(RouterJobTest, AdGuardStartFailureEndsBothSequences) {
  failing.insert(kScript + " start");
  const auto startedUp = startUp();
  ASSERT_FALSE(startedUp.has_value());
  EXPECT_EQ(startedUp.error().text(), "критическая ошибка запуска AdGuard: exit status 1");
  EXPECT_EQ(readyCalls, 0);
  EXPECT_EQ(transcript().back(),
            "Ошибка выполнения /opt/etc/init.d/S99adguardhome [start]: exit status 1\n"
            "Вывод: complaint\n");

  const auto reapply = save("P", "a.com");
  ASSERT_FALSE(reapply.has_value());
  EXPECT_EQ(reapply.error().kind, JobFailure::Kind::kReapplyFailed);
  EXPECT_EQ(reapply.error().error.text(), "ошибка запуска AdGuard: exit status 1");
}

// Probe commands are filtered out first, so the recorded router commands begin with the AdGuard
// stop and end with its start.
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
  // If the first message is missing, both iterators are end and the result is empty.
  const auto from = std::find(startUp.begin(), startUp.end(), "Применение iptables правил...");
  const auto to = std::find(from, startUp.end(), "Запуск AdGuard...");
  return {from, to};
}

// Two failed RCI requests make the job print the waiting message once. The third request answers,
// and a fourth fetches the marks.
TEST_F(RouterJobTest, StartUpWaitsForTheRouterInterfaceBeforeItReadsTheMarks) {
  writeLists();
  rci.failuresBeforeAnswer = 2;
  ASSERT_TRUE(startUp().has_value());
  EXPECT_EQ(markRuleStep(transcript()), (std::vector<std::string>{"Применение iptables правил...",
                                                                  "Ожидание ответа RCI роутера...",
                                                                  "[mark rules]", kQWithoutMark}));
  EXPECT_EQ(rci.requests.size(), 4u);  // two failures, the answer, the marks
}

// The messages of the step, and the sets that got rules in it.
TEST_F(RouterJobTest, StartUpThatInstallsNoMarkRulesSaysSo) {
  // Each case reruns the whole start-up in the same fixture.
  const std::string later = "их установит следующее обновление правил (SIGUSR1)";
  const std::string noAnswer =
      "Предупреждение: RCI роутера не отвечает, правила iptables не установлены; " + later;
  struct Case {
    const char* name;
    util::Result<nlohmann::json> answer;
    std::vector<std::string> messages;
    std::vector<std::string> setsWithRules;
  };
  // With no answer the wait lasts the full 1 s limit before warning. An array answers at once, so
  // there is no waiting message, but it is the wrong shape. A mark for R, which is not in the
  // list, does not help: Q and S are named, and only P's pair gets rules.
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
    // Start-up runs once per case, so only messages after this index belong to the current case.
    const std::size_t before = log.messages().size();
    rci.answer = c.answer;
    ASSERT_TRUE(startUp().has_value());
    std::vector<std::string> messages;
    std::set<std::string> setsWithRules;
    // Markers are off here so the raw iptables lines stay readable.
    for (const auto& line : markRuleStep(transcript(before, false))) {
      if (!line.starts_with("$ ")) {
        messages.push_back(line);
      } else if (const auto at = line.find("-A PREROUTING -m set --match-set ");
                 at != std::string::npos) {
        // 33 is the length of "-A PREROUTING -m set --match-set ", so the rest begins with the set
        // name, which ends at the next space.
        const std::string rest = line.substr(at + 33);
        setsWithRules.insert(rest.substr(0, rest.find(' ')));
      }
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(setsWithRules, std::set<std::string>(c.setsWithRules.begin(), c.setsWithRules.end()));
  }
}

// The failing line is the probe's set-match rule. Together with the missing ip6tables, this must
// give one combined warning placed right after the support check and before AdGuard is stopped.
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
  // Covered policies keep P from start-up and add New in first-seen order, even though the file
  // now names only New.
  ASSERT_TRUE(save("New", "n.com").has_value());  // a save replaces P with New
  EXPECT_EQ(job.coveredPolicies(),
            (std::vector<router::IPSetPair>{{"P", "Pv6"}, {"New", "Newv6"}}));

  rci.answer = nlohmann::json::parse(R"({"P": {"mark": "a"}, "New": {"mark": "b"}})");
  const std::size_t before = log.messages().size();
  job.refreshMarkRules();
  const auto refresh = transcript(before, false);
  EXPECT_EQ(refresh.front(), "Получен SIGUSR1, обновление iptables правил...");
  EXPECT_EQ(refresh.back(), "Правила обновлены");
  const auto addsFor = [&](const std::string& set) {
    // Counts the exact PREROUTING rule for the set, with the RCI mark given a "0x" prefix. One
    // means each covered set got its rule once.
    return std::count(refresh.begin(), refresh.end(),
                      "$ iptables -w -t mangle -A PREROUTING -m conntrack --ctstate NEW -m set "
                      "--match-set " +
                          set + " dst -j CONNMARK --set-mark 0x" + (set == "P" ? "a" : "b"));
  };
  EXPECT_EQ(addsFor("P"), 1);
  EXPECT_EQ(addsFor("New"), 1);
}

// With RCI down the refresh logs only its start and end. No iptables marker appears, so no rule
// was changed, and no warning is printed.
TEST_F(RouterJobTest, RefreshWithRouterInterfaceDownChangesNothing) {
  rci.answer = std::unexpected(util::Error("RCI request failed: Couldn't connect to server"));
  dir.write("domain.conf", "a.com/P,Pv6");
  ASSERT_TRUE(startUp().has_value());
  const std::size_t before = log.messages().size();
  job.refreshMarkRules();
  EXPECT_EQ(transcript(before),
            (std::vector<std::string>{"Получен SIGUSR1, обновление iptables правил...",
                                      "Правила обновлены"}));
}

// The service itself out of descriptors: the router may be fine, but nothing could be asked
// or changed, and the console must say why the rules are still missing.
TEST_F(RouterJobTest, RefreshWithoutDescriptorsSaysWhatItCouldNotDo) {
  // Marks the policy so start-up installs rules and the later refresh has work to do.
  dir.write("domain.conf", "a.com/P,Pv6");
  rci.answer = nlohmann::json::parse(R"({"P": {"mark": "ffffaaa"}})");
  ASSERT_TRUE(startUp().has_value());

  // The policy document could not be asked for.
  rci.answer = std::unexpected(util::Error::wrap(
      "RCI request failed: ", util::Error::systemLimit("socket: Too many open files")));
  std::size_t before = log.messages().size();
  job.refreshMarkRules();
  EXPECT_EQ(transcript(before, false),
            (std::vector<std::string>{
                "Получен SIGUSR1, обновление iptables правил...",
                "Предупреждение: не удалось запросить метки политик у RCI роутера: RCI request "
                "failed: socket: Too many open files; правила iptables не обновлены",
                "Правила обновлены"}));

  // The document came, but no netfilter tool could be started: each refused command is named.
  rci.answer = nlohmann::json::parse(R"({"P": {"mark": "ffffaaa"}})");
  // From here every command is refused as if no pipe could be made, while RCI answers again.
  runner.setResponder(
      [](const testing::RecordedCall& call) { return testing::refused(call.program); });
  before = log.messages().size();
  job.refreshMarkRules();
  const auto refresh = transcript(before, false);
  ASSERT_GE(refresh.size(), 4u);
  EXPECT_EQ(refresh.front(), "Получен SIGUSR1, обновление iptables правил...");
  EXPECT_EQ(refresh.back(), "Правила обновлены");
  std::size_t refused = 0;
  // Walks command and error pairs from index 1 and stops before the final message.
  for (std::size_t i = 1; i + 1 < refresh.size(); i += 2) {
    ASSERT_TRUE(refresh[i].starts_with("$ ")) << refresh[i];
    const std::string command = refresh[i].substr(2);
    const std::string program = command.substr(0, command.find(' '));
    const std::string args = command.substr(program.size() + 1);
    EXPECT_EQ(refresh[i + 1], "Ошибка выполнения " + program + " [" + args + "]: pipe for " +
                                  program + ": Too many open files");
    ++refused;
  }
  // Only command and error pairs sit between the first and last messages, and listing the
  // PREROUTING rules comes first.
  EXPECT_EQ(refresh.size(), 2 * refused + 2);
  EXPECT_EQ(refresh[1], "$ iptables -w -t mangle -S PREROUTING");
}

// A failed flush is logged and warned about, then cleanup goes on to Q and Qv6. AdGuard is not
// stopped.
TEST_F(RouterJobTest, CleanupRemovesRulesAndFlushesSetsThenRefusesFurtherChanges) {
  dir.write("domain.conf", "a.com/P,Pv6\nb.com/Q,Qv6");
  ASSERT_TRUE(startUp().has_value());
  failing.insert("ipset flush Pv6");
  const std::size_t before = log.messages().size();
  job.cleanup();
  EXPECT_EQ(transcript(before),
            (std::vector<std::string>{
                "Получен сигнал завершения, начинаем cleanup...", "Очистка iptables правил...",
                "[mark rules]", "Очистка ipset...", "$ ipset flush P", "$ ipset flush Pv6",
                "Ошибка выполнения ipset [flush Pv6]: exit status 1\nВывод: complaint\n",
                "Предупреждение: не удалось очистить ipset Pv6: exit status 1", "$ ipset flush Q",
                "$ ipset flush Qv6", "Cleanup завершен. AdGuard продолжает работать."}));

  // After cleanup, both a save and a restart return kStopping without running any command or
  // touching the file.
  const std::size_t commandsBefore = runner.calls().size();
  const auto saved = save("R", "r.com");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, JobFailure::Kind::kStopping);
  const auto restarted = job.restartAdGuard();
  ASSERT_FALSE(restarted.has_value());
  EXPECT_EQ(restarted.error().kind, JobFailure::Kind::kStopping);
  EXPECT_EQ(runner.calls().size(), commandsBefore);
  EXPECT_EQ(testing::readFile(dir.file("domain.conf")), "a.com/P,Pv6\nb.com/Q,Qv6");
}

// A name containing "/" is refused before any write. A directory at the file's path fails the
// write. Neither attempt runs a command.
TEST_F(RouterJobTest, RefusedOrUnwritableSaveChangesNothing) {
  dir.write("domain.conf", "keep.com/K,Kv6");
  const auto refused = save("P/Q", "a.com");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, JobFailure::Kind::kRefused);
  EXPECT_EQ(testing::readFile(dir.file("domain.conf")), "keep.com/K,Kv6");

  // A folder where the file should be: the file can't be replaced.
  std::filesystem::remove(dir.file("domain.conf"));
  std::filesystem::create_directory(dir.file("domain.conf"));
  const auto unwritten = save("P", "a.com");
  ASSERT_FALSE(unwritten.has_value());
  EXPECT_EQ(unwritten.error().kind, JobFailure::Kind::kNotWritten);
  EXPECT_TRUE(runner.calls().empty());
}

// A save holds the router from its file write to the end of its re-apply: a refresh that
// comes in between waits, and then covers what the save set up.
TEST_F(RouterJobTest, RefreshDuringASaveWaitsForItsEnd) {
  // The test holds the gate so that the save blocks inside its AdGuard stop, mid re-apply.
  std::mutex gate;
  std::unique_lock closed(gate);
  std::atomic<bool> stopping = false;
  runner.setResponder([&](const testing::RecordedCall& call) {
    if (call.line() == kScript + " stop") {
      stopping = true;
      // Blocks this runner call until the test unlocks the gate.
      const std::lock_guard wait(gate);
    }
    return succeeded();
  });
  std::thread saving([&] { EXPECT_TRUE(save("P", "a.com").has_value()); });
  while (!stopping) std::this_thread::sleep_for(1ms);
  // The flag is set once the save has reached the stop, so the refresh below starts while the save
  // holds the router.
  std::atomic<bool> refreshed = false;
  std::thread refresh([&] {
    job.refreshMarkRules();
    refreshed = true;
  });
  std::this_thread::sleep_for(50ms);
  // After 50 ms the refresh has still not finished, since it is waiting for the save.
  EXPECT_FALSE(refreshed);
  closed.unlock();
  saving.join();
  refresh.join();
  const auto lines = transcript();
  const auto refreshLine =
      std::find(lines.begin(), lines.end(), "Получен SIGUSR1, обновление iptables правил...");
  const auto savedLine = std::find(lines.begin(), lines.end(), "AdGuard успешно перезапущен");
  ASSERT_NE(refreshLine, lines.end());
  // The save's final message comes before the refresh's first one, so the refresh began only after
  // the save ended.
  EXPECT_LT(savedLine, refreshLine);
}

}  // namespace
}  // namespace pelmora::service
