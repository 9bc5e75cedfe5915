#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace pelmora::fuzz {

// Stops the run when a property fails, naming it: libFuzzer then keeps the input as a crash.
inline void require(bool holds, std::string_view property) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(property.size()),
               property.data());
  std::abort();
}

}  // namespace pelmora::fuzz
