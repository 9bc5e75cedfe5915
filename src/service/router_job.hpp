#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "policyfiles/domain_conf.hpp"
#include "process/commands.hpp"
#include "router/ipset_pair.hpp"
#include "router/mark_rules.hpp"
#include "router/rci_client.hpp"
#include "router/rci_wait.hpp"
#include "router/router_support.hpp"
#include "service/adguard_control.hpp"
#include "service/apply_steps.hpp"
#include "util/error.hpp"

namespace pelmora::service {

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

// Why an operation that the panel asked for did not complete.
struct JobFailure {
  enum class Kind {
    kStopping,           // the service is ending: nothing was done
    kRefused,            // the configuration can't be written as it would read back
    kNotWritten,         // the domain list file could not be replaced
    kReapplyFailed,      // the file was replaced, the re-apply after it failed
    kAdGuardNotStopped,  // nothing was emptied
    kAdGuardNotStarted,  // the sets were emptied and refilled with their static ranges
  };
  Kind kind;
  util::Error error;
};
using JobStatus = std::expected<void, JobFailure>;

// The service's whole router job: every sequence that changes the router — the start-up, the
// re-apply after a save, the AdGuard Home restart, the SIGUSR1 refresh of the mark rules and
// the shutdown cleanup.
//
// Each takes one lock, so overlapping sequences never interleave their commands on the same
// sets and rules, and a save's file write and its re-apply are one step for everyone else.
// After the cleanup the job accepts no further change: the process is about to end.
//
// The refresh and the cleanup cover every policy that this process has set up: the start-up
// list and every list that a re-apply built since, so a policy added by a save follows mark
// changes and has its rules removed when the service stops.
class RouterJob {
 public:
  RouterJob(process::Commands& commands, AdGuardControl& adguard, router::MarkRules& markRules,
            RouterProbes probes, RouterJobFiles files, std::chrono::milliseconds adguardStartDelay);

  // Runs on the main thread before anything else can take the lock. beforeReady runs once
  // the start-up has succeeded, just before its last line ("Приложение успешно запущено").
  util::Status runStartUpSequence(const std::function<void()>& beforeReady);
  // Replaces the domain list file with the configuration (the lines that it can't carry stay
  // as they are) and brings the router in line with it.
  JobStatus replaceDomainList(const policyfiles::PolicyConfig& config);
  // Restarts AdGuard Home with the sets of the domain list's policies emptied, so that it
  // fills them afresh; their static ranges go back in before it starts.
  JobStatus restartAdGuard();
  void refreshMarkRules();
  void cleanup();

  // The policies set up so far, in the order in which they were first set up.
  std::vector<router::IPSetPair> coveredPolicies();

 private:
  using Lock = std::unique_lock<std::mutex>;

  util::Status applyPolicies(const ApplySteps& steps, const std::function<void()>& beforeReady,
                             const Lock& lock);
  void checkRouterSupport();
  void applyStartUpMarkRules(const router::SetNameLists& sets);
  void reportUnaskedRouter(const router::MarkUpdate& update);
  void cover(const std::vector<router::IPSetPair>& policies);

  process::Commands& commands_;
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
