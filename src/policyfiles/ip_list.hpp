#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "router/ipset_pair.hpp"

namespace pelmora::policyfiles {

// The distinct policy names of the section headers of the file's text, in no fixed order.
// Names that begin with "-" are skipped: a tool would take one for an option.
std::vector<std::string> parseCIDRPolicies(std::string_view content);

// The range lines of every named section, in file order, each with the set it goes to: the
// policy's IPv6 set for a range with a colon, its IPv4 set otherwise. Whether a section is
// enabled depends on which sets exist, which the loader finds out.
std::vector<router::SetEntry> parseStaticRanges(std::string_view content);

}  // namespace pelmora::policyfiles
