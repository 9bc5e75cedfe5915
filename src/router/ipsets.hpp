#pragma once

#include <string>
#include <vector>

#include "router/ipset_pair.hpp"
#include "service/commands.hpp"
#include "util/error.hpp"

namespace pelmora::router {

inline constexpr int kSetTimeoutSeconds = 21600;

// Makes both sets of every policy exist and be empty: creates a missing set, flushes one
// that exists. Failures are logged and never stop the work.
void initializeIPSets(service::Commands& commands, const std::vector<IPSetPair>& policies);
void initializeSingleIPSet(service::Commands& commands, const std::string& set,
                           const std::string& family);
util::Status createIPSet(service::Commands& commands, const std::string& set,
                         const std::string& family, int timeoutSeconds);

}  // namespace pelmora::router
