/*
 * Tests the router support check. Programs that the supplied lookup calls missing are reported and
 * never run. Kernel features are probed with a throwaway ipset set and an iptables chain in the
 * mangle table, and what the probes made is removed at the end. describeMissingSupport turns the
 * findings into one warning, and isInSearchPath is checked against a temporary PATH.
 */
#include "router/router_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace pelmora::router {
namespace {

using testing::failed;
using testing::succeeded;

// Both kernel items name this same source, which lets the warning test show it written once.
const std::string kComponents =
    "компоненты прошивки «Netfilter subsystem kernel modules» и «Xtables-addons extension "
    "package for Netfilter»";

// missingPrograms are the names the lookup denies; failingCommands are whole command lines the
// runner fails with "not supported".
struct Case {
  const char* name;
  std::set<std::string> missingPrograms;
  std::set<std::string> failingCommands;
  std::vector<MissingSupport> expected;
};

// The three probe lines whose failure marks a kernel feature as missing: set creation, the set
// match and the CONNMARK target.
const std::string kCreate = "ipset -exist create pelmora-probe hash:net";
const std::string kSetMatch =
    "iptables -w -t mangle -A pelmora-probe -m set --match-set pelmora-probe dst";
const std::string kConnmark =
    "iptables -w -t mangle -A pelmora-probe -j CONNMARK --restore-mark --nfmask 0xffffffff "
    "--ctmask 0xffffffff";

TEST(RouterSupport, NamesWhatIsMissingAndLeavesNoProbeBehind) {
  const Case cases[] = {
      {"everything there", {}, {}, {}},
      {"no ip6tables", {"ip6tables"}, {}, {{"программа ip6tables", "пакет Entware «ip6tables»"}}},
      {"no netfilter programs at all",
       {"ipset", "iptables", "ip6tables"},
       {},
       {{"программа ipset", "пакет Entware «ipset»"},
        {"программа iptables", "пакет Entware «iptables»"},
        {"программа ip6tables", "пакет Entware «ip6tables»"}}},
      {"kernel without sets: CONNMARK is still tried",
       {},
       {kCreate, kConnmark},
       {{"наборы hash:net в ядре", kComponents}, {"цель CONNMARK в ядре", kComponents}}},
      {"kernel without the set match and CONNMARK",
       {},
       {kSetMatch, kConnmark},
       {{"совпадение set в ядре", kComponents}, {"цель CONNMARK в ядре", kComponents}}},
      {"no iptables: sets are still tried",
       {"iptables"},
       {kCreate},
       {{"программа iptables", "пакет Entware «iptables»"},
        {"наборы hash:net в ядре", kComponents}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MemoryLog log;
    testing::RecordingRunner runner([&](const testing::RecordedCall& call) {
      return c.failingCommands.contains(call.line()) ? failed("not supported\n") : succeeded();
    });
    process::Commands commands(runner, log);
    // The lookup answers true for every program not listed as missing, so each case controls which
    // programs exist.
    const auto missing = checkRouterSupport(
        commands, [&](const std::string& program) { return !c.missingPrograms.contains(program); });
    EXPECT_EQ(missing, c.expected);
    EXPECT_EQ(log.text(), "");

    const auto lines = runner.lines();
    // The first word of each run line is the program, so no missing program may appear there.
    for (const auto& line : lines) {
      EXPECT_FALSE(c.missingPrograms.contains(line.substr(0, line.find(' ')))) << line;
    }
    // What a probe made is removed again, the chain before the set that its rule names.
    const bool setMade = std::find(lines.begin(), lines.end(), kCreate) != lines.end() &&
                         !c.failingCommands.contains(kCreate);
    // setMade holds only when the create line ran and did not fail. The expected tail is flushing
    // and deleting the chain when iptables exists, then destroying the set when it was made.
    std::vector<std::string> tail;
    if (!c.missingPrograms.contains("iptables")) {
      tail = {"iptables -w -t mangle -F pelmora-probe", "iptables -w -t mangle -X pelmora-probe"};
    }
    if (setMade) tail.push_back("ipset destroy pelmora-probe");
    ASSERT_GE(lines.size(), tail.size());
    // The cleanup must be the last commands, in that order, so nothing is probed after the
    // teardown.
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(tail.size()), lines.end()),
              tail);
    // The set is destroyed exactly once when made, and never when its creation failed, as in the
    // case without iptables.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ipset destroy pelmora-probe"),
              setMade ? 1 : 0);
  }
}

TEST(RouterSupport, WarningNamesEachSourceOnceAfterItsItems) {
  // No findings give no warning at all.
  EXPECT_EQ(describeMissingSupport({}), "");
  // Items sharing a source are listed in a row and the source follows once, in parentheses, after
  // the last of them: the ipset package after its program, the kernel components only after
  // CONNMARK.
  EXPECT_EQ(describeMissingSupport({{"программа ipset", "пакет Entware «ipset»"},
                                    {"совпадение set в ядре", kComponents},
                                    {"цель CONNMARK в ядре", kComponents}}),
            "Предупреждение: на роутере нет того, что нужно для маршрутизации политик: программа "
            "ipset (пакет Entware «ipset»); совпадение set в ядре; цель CONNMARK в ядре (" +
                kComponents +
                "). Без этого адреса политик не попадут в наборы или не получат метку.\n");
}

// The lookup follows PATH as the runner's start of a program does.
TEST(RouterSupport, SearchPathLookupTakesExecutableFilesOnly) {
  // "other" holds a directory named ipset, and "bin" holds an executable iptables and a
  // non-executable ip6tables; ndmc is in neither.
  testing::TempDir dir;
  std::filesystem::create_directories(dir.file("bin"));
  std::filesystem::create_directories(dir.file("other/ipset"));  // a directory of that name
  dir.write("bin/iptables", "#!/bin/sh\n");
  chmod(dir.file("bin/iptables").c_str(), 0755);
  dir.write("bin/ip6tables", "not executable\n");
  chmod(dir.file("bin/ip6tables").c_str(), 0644);

  // PATH is restored afterwards, to an empty string if it was unset; EXPECT does not stop the
  // test, so the restore always runs.
  const char* saved = std::getenv("PATH");
  const std::string savedPath = saved ? saved : "";
  setenv("PATH", (dir.file("other").string() + ":" + dir.file("bin").string()).c_str(), 1);
  EXPECT_TRUE(isInSearchPath("iptables"));
  EXPECT_FALSE(isInSearchPath("ip6tables"));
  EXPECT_FALSE(isInSearchPath("ipset"));
  EXPECT_FALSE(isInSearchPath("ndmc"));
  setenv("PATH", savedPath.c_str(), 1);
}

}  // namespace
}  // namespace pelmora::router
