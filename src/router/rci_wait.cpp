/*
 * Waits for the router by requesting the policy document until a request succeeds or the deadline
 * passes.
 */
#include "router/rci_wait.hpp"

#include <thread>

namespace pelmora::router {

bool waitForRCI(RciClient& rci, process::ConsoleLog& log, const RciWaitLimits& limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.limit;
  if (rci.fetchRCIData("/show/ip/policy/")) return true;
  log.line("Ожидание ответа RCI роутера...");
  // A pause is taken only when it ends by the deadline: limit 10 s and interval 3 s try at 0, 3, 6
  // and 9 s.
  while (std::chrono::steady_clock::now() + limits.interval <= deadline) {
    std::this_thread::sleep_for(limits.interval);
    if (rci.fetchRCIData("/show/ip/policy/")) return true;
  }
  return false;
}

}  // namespace pelmora::router
