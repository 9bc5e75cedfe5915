#pragma once

#include <string>
#include <vector>

#include "service/commands.hpp"
#include "util/error.hpp"

namespace pelmora::router {

// The three ndmc commands. Each writes its own warning on failure.
void createPolicies(service::Commands& commands, const std::vector<std::string>& policyNames);
util::Status enableDNSOverride(service::Commands& commands);
util::Status saveSystemConfiguration(service::Commands& commands);

}  // namespace pelmora::router
