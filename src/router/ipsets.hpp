#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "process/commands.hpp"
#include "router/ipset_pair.hpp"
#include "util/error.hpp"

namespace pelmora::router {

inline constexpr int kSetTimeoutSeconds = 21600;

// Makes both sets of every policy exist and be empty: creates a missing set, flushes one
// that exists. Which sets exist is asked once for all of them (set_listing.hpp). A set that
// is to take more static entries than a set holds by default is created, or grown, with room
// for them (set_room.hpp). Failures are logged and never stop the work. Returns the sets of
// the policies that exist afterwards.
std::set<std::string> initializeIPSets(
    process::Commands& commands, const std::vector<IPSetPair>& policies,
    const std::map<std::string, std::size_t>& staticEntries = {});
// Returns whether the set exists afterwards.
bool initializeSingleIPSet(process::Commands& commands, const std::string& set,
                           const std::string& family, bool existed, std::size_t staticEntries = 0);
// Empties both sets of every policy, IPv4 then IPv6, in the policies' order. A set that
// can't be emptied is named in a warning and the rest go on.
void flushPolicySets(process::Commands& commands, const std::vector<IPSetPair>& policies);
// Without a room, the set gets the tool's default "maxelem".
util::Status createIPSet(process::Commands& commands, const std::string& set,
                         const std::string& family, int timeoutSeconds,
                         std::optional<std::size_t> room = std::nullopt);

}  // namespace pelmora::router
