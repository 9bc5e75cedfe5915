/*
 * Returns the first candidate that is a regular file; with none, the first candidate, or an empty
 * string for an empty list.
 */
#include "panel/ca_bundle.hpp"

#include <system_error>

namespace pelmora::panel {

std::string chooseCaBundle(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(candidate, ignored)) return candidate.string();
  }
  return candidates.empty() ? std::string() : candidates.front().string();
}

}  // namespace pelmora::panel
