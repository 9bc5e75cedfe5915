/*
 * Drives AdGuard Home's init script with stop, start and status through runCommandDetached. Each
 * result is judged by the command's success together with words in its output.
 */
#include "service/adguard_control.hpp"

namespace pelmora::service {

util::Status AdGuardControl::stopAdGuard() {
  process::CommandResult result = commands_.runCommandDetached(scriptPath_, {"stop"});
  // A script that fails because the server was not running has still left it stopped.
  if (result.ok() || result.output.find("dead") != std::string::npos) return {};
  commands_.log().write("Ошибка остановки AdGuard: " + result.error->text() +
                        "\nВывод: " + result.output + "\n");
  return std::unexpected(std::move(*result.error));
}

util::Status AdGuardControl::startAdGuard() {
  process::CommandResult result = commands_.runCommandDetached(scriptPath_, {"start"});
  if (result.ok()) return {};
  commands_.log().write("Ошибка выполнения " + scriptPath_ + " [start]: " + result.error->text() +
                        "\nВывод: " + result.output + "\n");
  return std::unexpected(std::move(*result.error));
}

bool AdGuardControl::isAdGuardRunning() {
  const process::CommandResult result = commands_.runCommandDetached(scriptPath_, {"status"});
  // Running means the status command succeeded and its output contains "alive".
  return result.ok() && result.output.find("alive") != std::string::npos;
}

util::Status AdGuardControl::ensureAdGuardRunning() {
  // Start is run only when status does not report "alive", so a running server is left alone.
  if (isAdGuardRunning()) return {};
  return startAdGuard();
}

}  // namespace pelmora::service
