/*
 * Builds error values that chain to their causes and can be marked as caused by a system limit, so
 * that a mark anywhere down the chain is found through every wrapping error.
 */
#include "util/error.hpp"

#include <cerrno>
#include <cstring>

namespace pelmora::util {

Error Error::wrap(std::string_view prefix, Error cause) {
  Error wrapped(std::string(prefix) + cause.text());
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

Error Error::systemLimit(std::string text) {
  Error error(std::move(text));
  error.systemLimit_ = true;
  return error;
}

bool Error::isSystemLimit() const {
  for (const Error* error = this; error; error = error->cause()) {
    if (error->systemLimit_) return true;
  }
  return false;
}

bool isSystemLimitErrno(int errnoValue) {
  switch (errnoValue) {
    case EMFILE:
    case ENFILE:
    case EAGAIN:
    case ENOMEM:
    case ENOBUFS:
      return true;
    default:
      return false;
  }
}

Error systemError(std::string_view context, int errnoValue) {
  std::string text = std::string(context) + ": " + std::strerror(errnoValue);
  // EMFILE, for example, gives a system-limit error and ENOENT a plain one; the text is built the
  // same way in both cases.
  return isSystemLimitErrno(errnoValue) ? Error::systemLimit(std::move(text))
                                        : Error(std::move(text));
}

}  // namespace pelmora::util
