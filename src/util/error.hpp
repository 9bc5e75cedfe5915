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

  const std::string& text() const { return text_; }
  // The wrapped error, or nullptr for an error made from a text alone.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

using Status = std::expected<void, Error>;

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

}  // namespace pelmora::util
