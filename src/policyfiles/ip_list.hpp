#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "router/ipset_pair.hpp"
#include "service/commands.hpp"

namespace pelmora::policyfiles {

// The distinct policy names of the section headers, in no fixed order; nullopt when the file
// can't be read. Names that begin with "-" are skipped: a tool would take one for an option.
std::optional<std::vector<std::string>> parseCIDRPolicies(const std::filesystem::path& path);

// Adds the ranges of every enabled section to its policy's sets, without expiry.
void addCIDRToIPSets(const std::filesystem::path& path,
                     const std::vector<router::IPSetPair>& policies, service::Commands& commands);

}  // namespace pelmora::policyfiles
