#pragma once

#include <string_view>

namespace pelmora::process {

// The console log: every message is formatted whole by the caller and handed over in one
// piece, so messages of different threads never mix.
class ConsoleLog {
 public:
  virtual ~ConsoleLog() = default;
  // Writes a formatted message as it is (it carries its own line feeds).
  virtual void write(std::string_view message) = 0;
  // Writes a progress line followed by one line feed.
  void line(std::string_view text);
};

// Writes to standard output with one unbuffered write per message.
class StdoutLog final : public ConsoleLog {
 public:
  void write(std::string_view message) override;
};

}  // namespace pelmora::process
