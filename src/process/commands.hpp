#pragma once

#include <string>
#include <string_view>

#include "process/command_runner.hpp"
#include "process/console_log.hpp"
#include "util/error.hpp"

namespace pelmora::process {

// The four ways the service runs an outside program, with the console messages that go
// with them. Stateless apart from its two references, so any thread may call it.
class Commands {
 public:
  Commands(CommandRunner& runner, ConsoleLog& log) : runner_(runner), log_(log) {}

  // Runs and judges nothing; the caller decides what the result means. Only a program that
  // the system refused to start (a system limit) is reported on the console.
  CommandResult runCommand(const std::string& program, const Args& args);
  // As runCommand, but reports nothing at all: for a batch whose failures are each run again
  // as the single command that reports them the usual way.
  CommandResult runCommandUnreported(const std::string& program, const Args& args);
  // As runCommand, with the program leading a session of its own.
  CommandResult runCommandDetached(const std::string& program, const Args& args);
  // Logs a failed command with its output and returns its error.
  util::Status runCommandWithCheck(const std::string& program, const Args& args);
  // Succeeds when the command succeeds and its output holds expected; a missing text is
  // returned, not logged.
  util::Status runCommandExpectOutput(std::string_view expected, const std::string& program,
                                      const Args& args);

  ConsoleLog& log() { return log_; }

 private:
  CommandRunner& runner_;
  ConsoleLog& log_;
};

}  // namespace pelmora::process
