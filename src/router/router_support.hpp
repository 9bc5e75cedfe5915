#pragma once

#include <functional>
#include <string>
#include <vector>

#include "process/commands.hpp"

namespace pelmora::router {

// Something that the service needs from the router and did not find, with what provides it
// on a Keenetic: a component of the firmware or a package of Entware.
struct MissingSupport {
  std::string what;
  std::string providedBy;

  bool operator==(const MissingSupport&) const = default;
};

// True when the program can be started by name (an executable file in the search path).
using ProgramLookup = std::function<bool(const std::string& program)>;
bool isInSearchPath(const std::string& program);

// Looks for the netfilter programs and tries what the sets and mark rules need of the kernel
// (a hash:net set, the set match, the CONNMARK target) on a set and a chain of its own, which
// it removes again. A stock router lacks them until the owner installs the firmware's
// netfilter components; without them every set and rule command fails and nothing is routed.
// Probes only: nothing is logged.
std::vector<MissingSupport> checkRouterSupport(process::Commands& commands,
                                               const ProgramLookup& findProgram);

// One warning that names everything missing and what provides it; empty when nothing is.
std::string describeMissingSupport(const std::vector<MissingSupport>& missing);

}  // namespace pelmora::router
