/*
 * Drives every router-changing sequence through one mutex. The start-up and the re-apply after a
 * domain-list save share applyPolicies, which an ApplySteps table steers through the AdGuard stop,
 * DNS override, policy creation, ipsets, static ranges, mark rules and AdGuard start. Each
 * sequence rereads both list files through readPolicySources. applyPolicies adds the policies it
 * built to covered_, and the SIGUSR1 refresh and the cleanup work from that list. The cleanup sets
 * stopped_, after which a save or an AdGuard restart is refused with kStopping.
 */
#include "service/router_job.hpp"

#include <algorithm>
#include <set>
#include <thread>

#include "policyfiles/ip_list.hpp"
#include "router/ipsets.hpp"
#include "router/router_os.hpp"
#include "router/set_listing.hpp"
#include "router/set_room.hpp"
#include "router/static_ranges.hpp"
#include "util/atomic_file.hpp"

namespace pelmora::service {
namespace {

// What a sequence takes from the two list files, each read once. A file that can't be read
// gives no names and no ranges.
struct PolicySources {
  // Kept apart from names because restartAdGuard empties only the domain list's policies, in the
  // order the file gives them.
  std::vector<std::string> domainListNames;
  // The names of both files, each once.
  std::vector<std::string> names;
  std::vector<router::SetEntry> staticRanges;
};

PolicySources readPolicySources(const RouterJobFiles& files) {
  PolicySources sources;
  if (const auto domainList = util::readWholeFile(files.domainConf)) {
    sources.domainListNames = policyfiles::parseDomainConf(*domainList);
  }
  // Example: a domain list naming b and a, with an ip list naming a and c, gives domainListNames
  // b, a and names a, b, c. The std::set sorts the names and drops the repeat.
  std::set<std::string> names(sources.domainListNames.begin(), sources.domainListNames.end());
  if (const auto ipList = util::readWholeFile(files.ipList)) {
    for (auto& name : policyfiles::parseCIDRPolicies(*ipList)) names.insert(std::move(name));
    sources.staticRanges = policyfiles::parseStaticRanges(*ipList);
  }
  sources.names.assign(names.begin(), names.end());
  return sources;
}

JobFailure failure(JobFailure::Kind kind, util::Error error) {
  return {kind, std::move(error)};
}

}  // namespace

// Keeps references to commands, adguard and markRules, so each of them must outlive the job.
RouterJob::RouterJob(process::Commands& commands, AdGuardControl& adguard,
                     router::MarkRules& markRules, RouterProbes probes, RouterJobFiles files,
                     std::chrono::milliseconds adguardStartDelay)
    : commands_(commands),
      adguard_(adguard),
      markRules_(markRules),
      probes_(std::move(probes)),
      files_(std::move(files)),
      adguardStartDelay_(adguardStartDelay) {}

// Appends only pairs not yet in covered_. A policy re-applied by several saves therefore appears
// once and keeps the place of its first setup.
void RouterJob::cover(const std::vector<router::IPSetPair>& policies) {
  for (const auto& pair : policies) {
    if (std::find(covered_.begin(), covered_.end(), pair) == covered_.end()) {
      covered_.push_back(pair);
    }
  }
}

void RouterJob::checkRouterSupport() {
  const std::string warning =
      router::describeMissingSupport(router::checkRouterSupport(commands_, probes_.findProgram));
  if (!warning.empty()) commands_.log().write(warning);
}

// A start-up that installs no mark rules says so: nothing of the policies is routed until a
// refresh brings them in.
void RouterJob::applyStartUpMarkRules(const router::SetNameLists& sets) {
  process::ConsoleLog& log = commands_.log();
  const char* const later = "их установит следующее обновление правил (SIGUSR1)\n";
  router::MarkUpdate update;
  // When the wait gives up, no rules are requested and the default-constructed update is judged as
  // it stands.
  if (router::waitForRCI(probes_.rci, log, probes_.rciWait)) {
    update = markRules_.applyIptablesRules(sets.IPv4, sets.IPv6);
  }
  if (!update.routerAnswered) {
    log.write(std::string("Предупреждение: RCI роутера не отвечает, правила iptables не "
                          "установлены; ") +
              later);
    return;
  }
  if (!update.withoutMark.empty()) {
    std::string names;
    for (const auto& name : update.withoutMark) names += (names.empty() ? "" : ", ") + name;
    log.write("Предупреждение: роутер не сообщил метку политик " + names +
              ", правила iptables для них не установлены; " + later);
  }
}

// A router whose interface is down is the router's business and passes quietly (the next
// refresh catches up); a request that the service could not even make for want of a
// descriptor or memory is its own fault and would leave the rules missing without a word.
void RouterJob::reportUnaskedRouter(const router::MarkUpdate& update) {
  // Only a system-limit error is reported; no error at all, or any other error, stays silent.
  if (!update.documentError || !update.documentError->isSystemLimit()) return;
  commands_.log().write("Предупреждение: не удалось запросить метки политик у RCI роутера: " +
                        update.documentError->text() + "; правила iptables не обновлены\n");
}

// The Lock parameter serves only as proof that the caller holds mutex_.
util::Status RouterJob::applyPolicies(const ApplySteps& steps,
                                      const std::function<void()>& beforeReady, const Lock&) {
  process::ConsoleLog& log = commands_.log();
  if (steps.opening) log.line(steps.opening);
  if (steps.probesRouter) checkRouterSupport();
  log.line("Остановка AdGuard...");
  // On a failed stop, the re-apply ends with the wrapped error before it touches the router. The
  // start-up logs a warning and goes on.
  if (auto stoppedAdGuard = adguard_.stopAdGuard(); !stoppedAdGuard) {
    if (steps.adguardStopEndsSequence) {
      return std::unexpected(
          util::Error::wrap("ошибка остановки AdGuard: ", std::move(stoppedAdGuard.error())));
    }
    log.write("Предупреждение при остановке AdGuard: " + stoppedAdGuard.error().text() + "\n");
  }
  const auto enableDNSOverride = [&] {
    log.line(steps.dnsOverrideLine);
    router::enableDNSOverride(commands_);
  };
  // The start-up turns on DNS override before it reads the list files and the re-apply after. The
  // two checks run it exactly once either way.
  if (steps.dnsOverrideBeforeNames) enableDNSOverride();
  log.line(steps.namesLine);
  const PolicySources sources = readPolicySources(files_);
  if (!steps.dnsOverrideBeforeNames) enableDNSOverride();
  log.line("Создание политик...");
  router::createPolicies(commands_, sources.names);
  log.line(steps.saveLine);
  router::saveSystemConfiguration(commands_);
  const auto policies = router::makePolicyList(sources.names);
  const auto sets = router::setNameLists(policies);
  log.line(steps.setsLine);
  // The sets are created with room for the static ranges counted per set. The result is handed to
  // addCIDRToIPSets together with the ranges.
  const auto existing =
      router::initializeIPSets(commands_, policies, router::entriesPerSet(sources.staticRanges));
  const auto loadRanges = [&] {
    log.line(steps.rangesLine);
    router::addCIDRToIPSets(commands_, sources.staticRanges, existing);
  };
  const auto applyRules = [&] {
    log.line(steps.rulesLine);
    if (steps.probesRouter) {
      applyStartUpMarkRules(sets);
    } else {
      reportUnaskedRouter(markRules_.applyIptablesRules(sets.IPv4, sets.IPv6));
    }
  };
  // The start-up fills the sets before it installs the mark rules; the re-apply updates the rules
  // first, then adds the ranges.
  if (steps.rangesBeforeRules) {
    loadRanges();
    applyRules();
  } else {
    applyRules();
    loadRanges();
  }
  // Covered before AdGuard starts, so the refresh and the cleanup include these policies even when
  // the start fails.
  cover(policies);
  std::this_thread::sleep_for(adguardStartDelay_);
  log.line("Запуск AdGuard...");
  if (auto started = adguard_.startAdGuard(); !started) {
    return std::unexpected(
        util::Error::wrap(steps.adguardStartFailure, std::move(started.error())));
  }
  // Runs only after AdGuard has started, so a failed start-up never calls it; the re-apply passes
  // nullptr.
  if (beforeReady) beforeReady();
  log.line(steps.closing);
  return {};
}

util::Status RouterJob::runStartUpSequence(const std::function<void()>& beforeReady) {
  const Lock lock(mutex_);
  return applyPolicies(kStartUpSteps, beforeReady, lock);
}

JobStatus RouterJob::replaceDomainList(const policyfiles::PolicyConfig& config) {
  auto content = policyfiles::buildConfigContent(config);
  // The content is built before the lock is taken. A configuration that can't be written is
  // refused without waiting behind a running sequence.
  if (!content) return std::unexpected(failure(JobFailure::Kind::kRefused, content.error()));
  const Lock lock(mutex_);
  if (stopped_) {
    return std::unexpected(
        failure(JobFailure::Kind::kStopping, util::Error("служба завершает работу")));
  }
  // A missing or unreadable domain list counts as empty, so only the configuration's own lines are
  // written.
  const auto current = util::readWholeFile(files_.domainConf);
  const std::string whole =
      policyfiles::withUnrepresentedLines(*content, current.value_or(std::string()));
  if (auto written = util::writeFileAtomically(files_.domainConf, whole, 0644); !written) {
    return std::unexpected(failure(JobFailure::Kind::kNotWritten, written.error()));
  }
  // Runs under the same lock, so no other sequence sees the new file before the router matches it.
  // A failure here leaves the new file in place.
  if (auto reapplied = applyPolicies(kReapplySteps, nullptr, lock); !reapplied) {
    return std::unexpected(failure(JobFailure::Kind::kReapplyFailed, reapplied.error()));
  }
  return {};
}

JobStatus RouterJob::restartAdGuard() {
  const Lock lock(mutex_);
  if (stopped_) {
    return std::unexpected(
        failure(JobFailure::Kind::kStopping, util::Error("служба завершает работу")));
  }
  if (auto stoppedAdGuard = adguard_.stopAdGuard(); !stoppedAdGuard) {
    return std::unexpected(failure(JobFailure::Kind::kAdGuardNotStopped, stoppedAdGuard.error()));
  }
  const PolicySources sources = readPolicySources(files_);
  // Policies named only in the ip list are not part of this list, so their sets keep their
  // contents.
  const auto policies = router::makePolicyList(sources.domainListNames);
  router::flushPolicySets(commands_, policies);
  // The emptied sets get their static ranges back before AdGuard Home fills them again.
  if (!sources.staticRanges.empty()) {
    router::addCIDRToIPSets(commands_, sources.staticRanges,
                            router::existingSets(commands_, policies));
  }
  if (auto started = adguard_.startAdGuard(); !started) {
    return std::unexpected(failure(JobFailure::Kind::kAdGuardNotStarted, started.error()));
  }
  return {};
}

void RouterJob::refreshMarkRules() {
  const Lock lock(mutex_);
  commands_.log().line("Получен SIGUSR1, обновление iptables правил...");
  // Works from covered_, not from the files, so policies set up by earlier saves are refreshed
  // even when the current lists no longer name them.
  const auto sets = router::setNameLists(covered_);
  reportUnaskedRouter(markRules_.applyIptablesRules(sets.IPv4, sets.IPv6));
  commands_.log().line("Правила обновлены");
}

void RouterJob::cleanup() {
  const Lock lock(mutex_);
  // Set first, so any replaceDomainList or restartAdGuard that takes the lock after this point is
  // refused with kStopping.
  stopped_ = true;
  process::ConsoleLog& log = commands_.log();
  log.line("Получен сигнал завершения, начинаем cleanup...");
  log.line("Очистка iptables правил...");
  const auto sets = router::setNameLists(covered_);
  markRules_.cleanupIptablesRules(sets.IPv4, sets.IPv6);
  log.line("Очистка ipset...");
  router::flushPolicySets(commands_, covered_);
  log.line("Cleanup завершен. AdGuard продолжает работать.");
}

std::vector<router::IPSetPair> RouterJob::coveredPolicies() {
  const Lock lock(mutex_);
  return covered_;
}

}  // namespace pelmora::service
