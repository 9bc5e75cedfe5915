#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "process/commands.hpp"
#include "router/ipset_pair.hpp"

namespace pelmora::router {

// Entries per "ipset restore": enough to make the process cost vanish, small enough to keep
// the temporary file of one batch well under a megabyte on a router's /tmp.
inline constexpr std::size_t kRestoreBatchEntries = 10000;

// Adds each entry whose set is one of the existing sets given, without expiry, in file order. The
// result in the sets and on the console is that of one "ipset add SET ENTRY timeout 0" per entry,
// but the entries go in through "ipset restore" batches: an entry that the tool refuses is run
// again as that single add, which reports it, and loading goes on with the rest in a new batch.
void addCIDRToIPSets(process::Commands& commands, const std::vector<SetEntry>& entries,
                     const std::set<std::string>& existingSets);

}  // namespace pelmora::router
