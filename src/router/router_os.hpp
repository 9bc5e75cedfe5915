#pragma once

#include <string>
#include <vector>

#include "process/commands.hpp"
#include "util/error.hpp"

namespace pelmora::router {

// The three ndmc commands. Each writes its own warning on failure.
void createPolicies(process::Commands& commands, const std::vector<std::string>& policyNames);
util::Status enableDNSOverride(process::Commands& commands);
util::Status saveSystemConfiguration(process::Commands& commands);

}  // namespace pelmora::router
