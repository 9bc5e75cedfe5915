#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "router/ipset_pair.hpp"
#include "service/commands.hpp"
#include "util/error.hpp"

namespace pelmora::router {

inline constexpr int kSetTimeoutSeconds = 21600;

// Makes both sets of every policy exist and be empty: creates a missing set, flushes one
// that exists. A set that is to take more static entries than a set holds by default is
// created, or grown, with room for them (set_room.hpp). Failures are logged and never stop
// the work.
void initializeIPSets(service::Commands& commands, const std::vector<IPSetPair>& policies,
                      const std::map<std::string, std::size_t>& staticEntries = {});
void initializeSingleIPSet(service::Commands& commands, const std::string& set,
                           const std::string& family, std::size_t staticEntries = 0);
// Without a room, the set gets the tool's default "maxelem".
util::Status createIPSet(service::Commands& commands, const std::string& set,
                         const std::string& family, int timeoutSeconds,
                         std::optional<std::size_t> room = std::nullopt);

}  // namespace pelmora::router
