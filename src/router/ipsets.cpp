#include "router/ipsets.hpp"

#include "router/set_room.hpp"

namespace pelmora::router {

void initializeIPSets(service::Commands& commands, const std::vector<IPSetPair>& policies,
                      const std::map<std::string, std::size_t>& staticEntries) {
  const auto entriesOf = [&](const std::string& set) {
    const auto found = staticEntries.find(set);
    return found == staticEntries.end() ? std::size_t{0} : found->second;
  };
  for (const auto& pair : policies) {
    initializeSingleIPSet(commands, pair.IPv4, "inet", entriesOf(pair.IPv4));
    initializeSingleIPSet(commands, pair.IPv6, "inet6", entriesOf(pair.IPv6));
  }
}

void initializeSingleIPSet(service::Commands& commands, const std::string& set,
                           const std::string& family, std::size_t staticEntries) {
  const auto room = roomNeeded(staticEntries);
  // Any failure of the test counts as a missing set: creation then says what is wrong.
  const bool existed = commands.runCommand("ipset", {"list", set}).ok();
  if (!existed) {
    if (auto created = createIPSet(commands, set, family, kSetTimeoutSeconds, room); !created) {
      commands.log().write("Ошибка создания ipset " + set + ": " + created.error().text() + "\n");
      return;
    }
  }
  if (auto flushed = commands.runCommandWithCheck("ipset", {"flush", set}); !flushed) {
    commands.log().write("Ошибка очистки ipset " + set + ": " + flushed.error().text() + "\n");
    return;
  }
  // Grown only once empty, so that the copy that takes its place loses nothing.
  if (existed && room) growSet(commands, set, *room);
}

util::Status createIPSet(service::Commands& commands, const std::string& set,
                         const std::string& family, int timeoutSeconds,
                         std::optional<std::size_t> room) {
  service::Args args = {
      "create", set, "hash:net", "family", family, "timeout", std::to_string(timeoutSeconds)};
  if (room) {
    args.push_back("maxelem");
    args.push_back(std::to_string(*room));
  }
  return commands.runCommandWithCheck("ipset", args);
}

}  // namespace pelmora::router
