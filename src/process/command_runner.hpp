#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace pelmora::process {

using Args = std::vector<std::string>;

// What an outside program left behind: its standard output and error as one text, and an
// error that is empty when it was started and exited with status 0. A program that the system
// could not start for want of a descriptor, a process or memory has an error that
// isSystemLimit().
struct CommandResult {
  std::string output;
  std::optional<util::Error> error;

  bool ok() const { return !error.has_value(); }
};

enum class SessionMode {
  kInherit,     // the child stays in the service's session and process group
  kNewSession,  // the child leads a session of its own (setsid) and outlives the service
};

// Runs one outside program to its end. The seam between the service and the system:
// tests of code that runs commands put a recording runner in its place.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual CommandResult run(const std::string& program, const Args& args, SessionMode mode) = 0;
};

// Starts programs with posix_spawn: argument vector, no shell, standard input /dev/null,
// standard output and error on one pipe read to its end, an empty signal mask and default
// dispositions for the signals that the service blocks or ignores.
class ProcessRunner final : public CommandRunner {
 public:
  CommandResult run(const std::string& program, const Args& args, SessionMode mode) override;
};

}  // namespace pelmora::process
