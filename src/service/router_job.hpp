#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "router/ipset_pair.hpp"
#include "router/mark_rules.hpp"
#include "router/rci_client.hpp"
#include "router/rci_wait.hpp"
#include "router/router_support.hpp"
#include "service/adguard_control.hpp"
#include "service/commands.hpp"
#include "util/error.hpp"

namespace pelmora::service {

// Proof that the caller holds the router lock.
using RouterLock = std::unique_lock<std::mutex>;

// What the start-up asks of the router before it relies on it: its HTTP interface, which may
// come up after the service at boot, and the programs that the sets and rules need.
struct RouterProbes {
  router::RciClient& rci;
  router::RciWaitLimits rciWait;
  router::ProgramLookup findProgram;
};

struct RouterJobFiles {
  std::filesystem::path domainConf;
  std::filesystem::path ipList;
};

// The service's whole router job: the start-up apply sequence, the re-apply sequence after a
// save, the SIGUSR1 refresh of the mark rules and the shutdown cleanup.
//
// One lock serialises everything that changes the router state, so overlapping sequences
// never interleave their commands on the same sets and rules. The panel takes it with
// lockRouter() around a write of the domain list file and the re-apply that follows, and
// around its own AdGuard Home restart.
//
// The refresh and the cleanup cover every policy that this process has set up: the
// start-up list and every list that a re-apply built since, so a policy added by a save
// follows mark changes and has its rules removed when the service stops.
class RouterJob {
 public:
  RouterJob(Commands& commands, AdGuardControl& adguard, router::MarkRules& markRules,
            RouterProbes probes, RouterJobFiles files, std::chrono::milliseconds adguardStartDelay);

  RouterLock lockRouter() { return RouterLock(mutex_); }

  // Runs on the main thread before anything else can take the lock. beforeReady runs once
  // the start-up has succeeded, just before its last line ("Приложение успешно запущено").
  util::Status runStartUpSequence(const std::function<void()>& beforeReady);
  util::Status restartAdGuardWithCleanup(const RouterLock& lock);
  void refreshMarkRules();
  // After the cleanup the job accepts no further change: the process is about to end.
  void cleanup();

  // True once the cleanup has run; callers that change the router check it under the lock.
  bool stopped(const RouterLock& lock) const;
  // The policies set up so far, in the order in which they were first set up.
  std::vector<router::IPSetPair> coveredPolicies(const RouterLock& lock) const;

 private:
  std::vector<std::string> readPolicyNames();
  // The ranges of ip.list with their sets; none when it can't be read.
  std::vector<router::SetEntry> readStaticRanges();
  void checkRouterSupport();
  void applyStartUpMarkRules(const router::SetNameLists& sets);
  void reportUnaskedRouter(const router::MarkUpdate& update);
  void cover(const std::vector<router::IPSetPair>& policies);

  Commands& commands_;
  AdGuardControl& adguard_;
  router::MarkRules& markRules_;
  RouterProbes probes_;
  RouterJobFiles files_;
  std::chrono::milliseconds adguardStartDelay_;

  std::mutex mutex_;
  std::vector<router::IPSetPair> covered_;
  bool stopped_ = false;
};

}  // namespace pelmora::service
