/*
 * Reports what the router lacks for policy routing. It looks for programs on PATH and probes the
 * kernel with a throwaway ipset set and mangle chain, both named kProbe. The set has to exist
 * before the set match can be tried. The chain is flushed, then deleted, and the set is destroyed
 * afterwards. The findings become MissingSupport items, and describeMissingSupport turns them into
 * one warning.
 */
#include "router/router_support.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace pelmora::router {
namespace {

// The probe's set and chain; ones left by a probe that was cut off are taken over by the next.
const std::string kProbe = "pelmora-probe";

const std::string kNetfilterComponents =
    "компоненты прошивки «Netfilter subsystem kernel modules» и «Xtables-addons extension "
    "package for Netfilter»";

std::string entwarePackage(const std::string& name) {
  return "пакет Entware «" + name + "»";
}

}  // namespace

// Walks PATH split on ':'. An unset PATH gives false, and "/opt/bin::/bin" checks /opt/bin/prog,
// ./prog and /bin/prog in that order.
bool isInSearchPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty entry is the working directory, as for the shell.
    const std::filesystem::path candidate =
        std::filesystem::path(dir.empty() ? "." : std::string(dir)) / program;
    std::error_code error;
    // The error_code form does not throw on an unreadable directory. access with X_OK then
    // requires execute permission.
    if (std::filesystem::is_regular_file(candidate, error) &&
        access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

std::vector<MissingSupport> checkRouterSupport(process::Commands& commands,
                                               const ProgramLookup& findProgram) {
  std::vector<MissingSupport> missing;
  const bool haveIpset = findProgram("ipset");
  const bool haveIptables = findProgram("iptables");
  if (!haveIpset) missing.push_back({"программа ipset", entwarePackage("ipset")});
  if (!haveIptables) missing.push_back({"программа iptables", entwarePackage("iptables")});
  if (!findProgram("ip6tables")) {
    missing.push_back({"программа ip6tables", entwarePackage("ip6tables")});
  }
  // The set match can only be tried on a set that exists.
  const bool setMade =
      haveIpset && commands.runCommand("ipset", {"-exist", "create", kProbe, "hash:net"}).ok();
  // Skipped without ipset, since the missing program is already reported.
  if (haveIpset && !setMade) missing.push_back({"наборы hash:net в ядре", kNetfilterComponents});
  if (haveIptables) {
    const auto iptables = [&](process::Args args) {
      // "-w" waits for the xtables lock instead of failing while another iptables holds it.
      args.insert(args.begin(), {"-w", "-t", "mangle"});
      return commands.runCommand("iptables", args);
    };
    // The result is ignored because the chain may remain from an interrupted probe; the following
    // appends still show what the kernel supports.
    static_cast<void>(iptables({"-N", kProbe}));
    if (setMade && !iptables({"-A", kProbe, "-m", "set", "--match-set", kProbe, "dst"}).ok()) {
      missing.push_back({"совпадение set в ядре", kNetfilterComponents});
    }
    // The same restore-mark target with full masks that the mark rules use.
    if (!iptables({"-A", kProbe, "-j", "CONNMARK", "--restore-mark", "--nfmask", "0xffffffff",
                   "--ctmask", "0xffffffff"})
             .ok()) {
      missing.push_back({"цель CONNMARK в ядре", kNetfilterComponents});
    }
    // The chain is flushed first because "-X" refuses to delete a chain that still holds rules.
    static_cast<void>(iptables({"-F", kProbe}));
    static_cast<void>(iptables({"-X", kProbe}));
  }
  if (setMade) static_cast<void>(commands.runCommand("ipset", {"destroy", kProbe}));
  return missing;
}

// Builds one warning from the items in their given order, so checkRouterSupport's ordering decides
// how sources are grouped.
std::string describeMissingSupport(const std::vector<MissingSupport>& missing) {
  if (missing.empty()) return {};
  std::string text = "Предупреждение: на роутере нет того, что нужно для маршрутизации политик: ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) text += "; ";
    text += missing[i].what;
    // Items with the same source name it once, after the last of them.
    if (i + 1 == missing.size() || missing[i + 1].providedBy != missing[i].providedBy) {
      text += " (" + missing[i].providedBy + ")";
    }
  }
  text += ". Без этого адреса политик не попадут в наборы или не получат метку.\n";
  return text;
}

}  // namespace pelmora::router
