#include "util/error.hpp"

namespace pelmora::util {

Error Error::wrap(std::string_view prefix, Error cause) {
  Error wrapped(std::string(prefix) + cause.text());
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

}  // namespace pelmora::util
