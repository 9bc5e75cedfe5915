#pragma once

#include <chrono>

#include "process/console_log.hpp"
#include "router/rci_client.hpp"

namespace pelmora::router {

struct RciWaitLimits {
  std::chrono::milliseconds limit;     // how long the router gets to answer in all
  std::chrono::milliseconds interval;  // the pause between two requests
};

// At boot the router's HTTP interface may come up after the service. Asks for the policy
// document until it answers or the limit has passed; when the first request fails, writes
// one progress line that says so. True when the router answered.
bool waitForRCI(RciClient& rci, process::ConsoleLog& log, const RciWaitLimits& limits);

}  // namespace pelmora::router
