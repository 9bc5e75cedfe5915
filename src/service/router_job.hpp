#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "router/ipset_pair.hpp"
#include "router/mark_rules.hpp"
#include "service/adguard_control.hpp"
#include "service/commands.hpp"
#include "util/error.hpp"

namespace pelmora::service {

// Proof that the caller holds the router lock.
using RouterLock = std::unique_lock<std::mutex>;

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
            RouterJobFiles files, std::chrono::milliseconds adguardStartDelay);

  RouterLock lockRouter() { return RouterLock(mutex_); }

  // Runs on the main thread before anything else can take the lock.
  util::Status runStartUpSequence();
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
  void cover(const std::vector<router::IPSetPair>& policies);

  Commands& commands_;
  AdGuardControl& adguard_;
  router::MarkRules& markRules_;
  RouterJobFiles files_;
  std::chrono::milliseconds adguardStartDelay_;

  std::mutex mutex_;
  std::vector<router::IPSetPair> covered_;
  bool stopped_ = false;
};

}  // namespace pelmora::service
