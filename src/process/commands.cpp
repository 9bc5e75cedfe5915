#include "process/commands.hpp"

#include "util/text.hpp"

namespace pelmora::process {

// The callers judge failures themselves, often quietly (a failed listing means "no such set",
// a failed deletion "nothing to delete"); a program that the system refused to start says
// nothing of that kind and would otherwise vanish without a word, so it is reported here.
CommandResult Commands::runCommand(const std::string& program, const Args& args) {
  CommandResult result = runner_.run(program, args, SessionMode::kInherit);
  if (!result.ok() && result.error->isSystemLimit()) {
    log_.write("Ошибка выполнения " + program + " " + util::formatArgs(args) + ": " +
               result.error->text() + "\n");
  }
  return result;
}

CommandResult Commands::runCommandUnreported(const std::string& program, const Args& args) {
  return runner_.run(program, args, SessionMode::kInherit);
}

// Every caller (the AdGuard Home control) reports a failed start or stop itself.
CommandResult Commands::runCommandDetached(const std::string& program, const Args& args) {
  return runner_.run(program, args, SessionMode::kNewSession);
}

util::Status Commands::runCommandWithCheck(const std::string& program, const Args& args) {
  CommandResult result = runner_.run(program, args, SessionMode::kInherit);
  if (result.ok()) return {};
  log_.write("Ошибка выполнения " + program + " " + util::formatArgs(args) + ": " +
             result.error->text() + "\nВывод: " + result.output + "\n");
  return std::unexpected(std::move(*result.error));
}

util::Status Commands::runCommandExpectOutput(std::string_view expected, const std::string& program,
                                              const Args& args) {
  CommandResult result = runner_.run(program, args, SessionMode::kInherit);
  if (!result.ok()) {
    log_.write("Ошибка выполнения " + program + " " + util::formatArgs(args) + ": " +
               result.error->text() + "\n");
    return std::unexpected(std::move(*result.error));
  }
  if (result.output.find(expected) != std::string::npos) return {};
  return util::fail("ожидаемый вывод не найден: " + std::string(expected));
}

}  // namespace pelmora::process
