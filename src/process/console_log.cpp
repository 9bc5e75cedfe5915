#include "process/console_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace pelmora::process {

void ConsoleLog::line(std::string_view text) {
  std::string message;
  message.reserve(text.size() + 1);
  message.append(text);
  message.push_back('\n');
  write(message);
}

void StdoutLog::write(std::string_view message) {
  // One write call; the loop only finishes a write that a pipe or signal cut short.
  while (!message.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, message.data(), message.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a broken console
    }
    message.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace pelmora::process
