#pragma once

#include <cstddef>

namespace pelmora::panel {

// The largest request body that a route open to all reads: the login form is a few hundred
// bytes, and nothing else open to all takes a body. Unauthenticated clients can make the
// server hold this much per connection, so it stays small.
inline constexpr std::size_t kPublicBodyBytes = 16 * 1024;

// The largest request body of a route behind the login check, for a request with a live
// session: a saved configuration of tens of thousands of names stays well below it.
inline constexpr std::size_t kSessionBodyBytes = 8 * 1024 * 1024;

}  // namespace pelmora::panel
