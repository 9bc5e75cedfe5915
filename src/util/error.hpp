#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace pelmora::util {

// An error value: a message text and, when it was made by wrapping, the error it wraps.
// The text of a wrapped error is the prefix followed by the cause's text, so a format
// "ошибка остановки AdGuard: %w" becomes Error::wrap("ошибка остановки AdGuard: ", cause).
class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  static Error wrap(std::string_view prefix, Error cause);
  // An error caused by a limit of the system (descriptors, processes, memory) rather than by
  // the program or peer concerned. Callers that judge failures quietly still report these:
  // they say nothing about the router and everything about the service's own state.
  static Error systemLimit(std::string text);

  const std::string& text() const { return text_; }
  // The wrapped error, or nullptr for an error made from a text alone.
  const Error* cause() const { return cause_.get(); }
  // True for an error made by systemLimit and for any error that wraps one.
  bool isSystemLimit() const;

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  bool systemLimit_ = false;
};

// The error numbers by which the system refuses a descriptor, a process or memory:
// EMFILE, ENFILE, EAGAIN, ENOMEM, ENOBUFS.
bool isSystemLimitErrno(int errnoValue);

// "context: " followed by the system's description of errnoValue; a system-limit error when
// the number is one of those above.
Error systemError(std::string_view context, int errnoValue);

using Status = std::expected<void, Error>;

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

}  // namespace pelmora::util
