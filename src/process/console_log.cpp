#include "process/console_log.hpp"

#include <unistd.h>

#include <string>

#include "util/descriptor.hpp"

namespace pelmora::process {

void ConsoleLog::line(std::string_view text) {
  std::string message;
  message.reserve(text.size() + 1);
  message.append(text);
  message.push_back('\n');
  write(message);
}

void StdoutLog::write(std::string_view message) {
  // One write call as a rule; more only to finish a write that a pipe or signal cut short. A
  // broken console leaves nowhere to report it.
  static_cast<void>(util::writeAll(STDOUT_FILENO, message));
}

}  // namespace pelmora::process
