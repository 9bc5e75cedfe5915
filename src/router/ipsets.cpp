#include "router/ipsets.hpp"

namespace pelmora::router {

void initializeIPSets(service::Commands& commands, const std::vector<IPSetPair>& policies) {
  for (const auto& pair : policies) {
    initializeSingleIPSet(commands, pair.IPv4, "inet");
    initializeSingleIPSet(commands, pair.IPv6, "inet6");
  }
}

void initializeSingleIPSet(service::Commands& commands, const std::string& set,
                           const std::string& family) {
  // Any failure of the test counts as a missing set: creation then says what is wrong.
  if (!commands.runCommand("ipset", {"list", set}).ok()) {
    if (auto created = createIPSet(commands, set, family, kSetTimeoutSeconds); !created) {
      commands.log().write("Ошибка создания ipset " + set + ": " + created.error().text() + "\n");
      return;
    }
  }
  if (auto flushed = commands.runCommandWithCheck("ipset", {"flush", set}); !flushed) {
    commands.log().write("Ошибка очистки ipset " + set + ": " + flushed.error().text() + "\n");
  }
}

util::Status createIPSet(service::Commands& commands, const std::string& set,
                         const std::string& family, int timeoutSeconds) {
  return commands.runCommandWithCheck("ipset", {"create", set, "hash:net", "family", family,
                                                "timeout", std::to_string(timeoutSeconds)});
}

}  // namespace pelmora::router
