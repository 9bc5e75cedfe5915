/*
 * Runs programs through the runner in two modes: in the caller's session or in a new session. The
 * two checked forms build on the inheriting run and return an error instead of the result. On a
 * failed run they log the program, its formatted arguments and the error, and the first form also
 * logs the output. runCommandExpectOutput also fails when the output lacks the expected text.
 */
#include "service/commands.hpp"

#include "util/text.hpp"

namespace pelmora::service {

CommandResult Commands::runCommand(const std::string& program, const Args& args) {
  return runner_.run(program, args, SessionMode::kInherit);
}

CommandResult Commands::runCommandDetached(const std::string& program, const Args& args) {
  return runner_.run(program, args, SessionMode::kNewSession);
}

util::Status Commands::runCommandWithCheck(const std::string& program, const Args& args) {
  CommandResult result = runCommand(program, args);
  if (result.ok()) return {};
  log_.write("Ошибка выполнения " + program + " " + util::formatArgs(args) + ": " +
             result.error->text() + "\nВывод: " + result.output + "\n");
  return std::unexpected(std::move(*result.error));
}

util::Status Commands::runCommandExpectOutput(std::string_view expected, const std::string& program,
                                              const Args& args) {
  CommandResult result = runCommand(program, args);
  if (!result.ok()) {
    log_.write("Ошибка выполнения " + program + " " + util::formatArgs(args) + ": " +
               result.error->text() + "\n");
    return std::unexpected(std::move(*result.error));
  }
  // A match anywhere in the output is enough, e.g. "OK" inside "status: OK\n". An empty expected
  // text always matches, because find returns 0 for it.
  if (result.output.find(expected) != std::string::npos) return {};
  return util::fail("ожидаемый вывод не найден: " + std::string(expected));
}

}  // namespace pelmora::service
