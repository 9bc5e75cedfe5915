/*
 * Runs router configuration commands through ndmc: one policy per name, the DNS override, and a
 * save of the configuration. Each failure is written as a warning to the command log.
 */
#include "router/router_os.hpp"

namespace pelmora::router {

void createPolicies(process::Commands& commands, const std::vector<std::string>& policyNames) {
  for (const auto& name : policyNames) {
    // A failed name is only warned about, and the loop goes on with the remaining names.
    if (auto created = commands.runCommandWithCheck("ndmc", {"-c", "ip", "policy", name});
        !created) {
      commands.log().write("Предупреждение: не удалось создать политику " + name + ": " +
                           created.error().text() + "\n");
    }
  }
}

util::Status enableDNSOverride(process::Commands& commands) {
  auto enabled = commands.runCommandExpectOutput("DNS override enabled", "ndmc",
                                                 {"-c", "opkg", "dns-override"});
  if (!enabled) {
    commands.log().write(
        "Предупреждение: не удалось включить DNS override: " + enabled.error().text() + "\n");
  }
  // The status is returned as well as logged, so the caller can react to a failure.
  return enabled;
}

util::Status saveSystemConfiguration(process::Commands& commands) {
  auto saved =
      commands.runCommandExpectOutput("Saving", "ndmc", {"-c", "system", "configuration", "save"});
  if (!saved) {
    commands.log().write(
        "Предупреждение: не удалось сохранить конфигурацию: " + saved.error().text() + "\n");
  }
  // The result of the save check is returned as well as logged.
  return saved;
}

}  // namespace pelmora::router
