#pragma once

#include <set>
#include <string>
#include <vector>

#include "process/commands.hpp"
#include "router/ipset_pair.hpp"

namespace pelmora::router {

// Which sets of the policies exist. One listing of all set names answers for every set; when
// that listing fails, each set is tested on its own ("list" with its name), so a tool that
// can't list names still gives the same answer as testing the sets one by one.
std::set<std::string> existingSets(process::Commands& commands,
                                   const std::vector<IPSetPair>& policies);

}  // namespace pelmora::router
