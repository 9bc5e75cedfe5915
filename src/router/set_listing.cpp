/*
 * Finds which IPv4 and IPv6 sets of the policies exist. It prefers one "ipset list -n" and falls
 * back to listing each set by name.
 */
#include "router/set_listing.hpp"

#include "util/text.hpp"

namespace pelmora::router {

std::set<std::string> existingSets(process::Commands& commands,
                                   const std::vector<IPSetPair>& policies) {
  std::set<std::string> existing;
  // With no policies no command runs at all.
  if (policies.empty()) return existing;
  if (auto listing = commands.runCommandUnreported("ipset", {"list", "-n"}); listing.ok()) {
    std::set<std::string> listed;
    // The name listing gives one set name per line.
    for (std::string_view name : util::splitLines(listing.output)) listed.emplace(name);
    for (const auto& pair : policies) {
      for (const auto& set : {pair.IPv4, pair.IPv6}) {
        if (listed.contains(set)) existing.insert(set);
      }
    }
    return existing;
  }
  for (const auto& pair : policies) {
    for (const auto& set : {pair.IPv4, pair.IPv6}) {
      // A set counts as existing when listing it by name succeeds.
      if (commands.runCommand("ipset", {"list", set}).ok()) existing.insert(set);
    }
  }
  return existing;
}

}  // namespace pelmora::router
