/*
 * Brings the address sets of policies into a state where they exist and are empty.
 * initializeIPSets asks once which sets already exist, then handles each policy's IPv4 set and
 * then its IPv6 set through initializeSingleIPSet. That function creates a missing set through
 * createIPSet, or flushes an existing one and then grows it when its static entries need more
 * room. Failures are written to the console log and the work goes on.
 */
#include "router/ipsets.hpp"

#include "router/set_listing.hpp"
#include "router/set_room.hpp"

namespace pelmora::router {

std::set<std::string> initializeIPSets(process::Commands& commands,
                                       const std::vector<IPSetPair>& policies,
                                       const std::map<std::string, std::size_t>& staticEntries) {
  // A set with no count in staticEntries is treated as taking zero static entries.
  const auto entriesOf = [&](const std::string& set) {
    const auto found = staticEntries.find(set);
    return found == staticEntries.end() ? std::size_t{0} : found->second;
  };
  const std::set<std::string> existed = existingSets(commands, policies);
  std::set<std::string> exist;
  // Only sets that initializeSingleIPSet reports as existing go into the result, so a set whose
  // creation failed is left out.
  const auto initialize = [&](const std::string& set, const char* family) {
    if (initializeSingleIPSet(commands, set, family, existed.contains(set), entriesOf(set))) {
      exist.insert(set);
    }
  };
  for (const auto& pair : policies) {
    initialize(pair.IPv4, "inet");
    initialize(pair.IPv6, "inet6");
  }
  return exist;
}

bool initializeSingleIPSet(process::Commands& commands, const std::string& set,
                           const std::string& family, bool existed, std::size_t staticEntries) {
  // An empty room means the default capacity is enough; createIPSet then passes no "maxelem", and
  // the grow step is skipped.
  const auto room = roomNeeded(staticEntries);
  if (!existed) {
    if (auto created = createIPSet(commands, set, family, kSetTimeoutSeconds, room); !created) {
      commands.log().write("Ошибка создания ipset " + set + ": " + created.error().text() + "\n");
      return false;
    }
  }
  if (auto flushed = commands.runCommandWithCheck("ipset", {"flush", set}); !flushed) {
    commands.log().write("Ошибка очистки ipset " + set + ": " + flushed.error().text() + "\n");
    // A failed flush still counts as existing: the set is there, though it may keep old entries.
    return true;
  }
  // Grown only once empty, so that the copy that takes its place loses nothing.
  if (existed && room) growSet(commands, set, *room);
  return true;
}

void flushPolicySets(process::Commands& commands, const std::vector<IPSetPair>& policies) {
  for (const auto& pair : policies) {
    for (const auto& set : {pair.IPv4, pair.IPv6}) {
      if (auto flushed = commands.runCommandWithCheck("ipset", {"flush", set}); !flushed) {
        commands.log().write("Предупреждение: не удалось очистить ipset " + set + ": " +
                             flushed.error().text() + "\n");
      }
    }
  }
}

util::Status createIPSet(process::Commands& commands, const std::string& set,
                         const std::string& family, int timeoutSeconds,
                         std::optional<std::size_t> room) {
  // A hash:net set takes ranges with a prefix; the timeout given at creation is the default
  // lifetime of each added entry.
  process::Args args = {
      "create", set, "hash:net", "family", family, "timeout", std::to_string(timeoutSeconds)};
  if (room) {
    args.push_back("maxelem");
    args.push_back(std::to_string(*room));
  }
  return commands.runCommandWithCheck("ipset", args);
}

}  // namespace pelmora::router
