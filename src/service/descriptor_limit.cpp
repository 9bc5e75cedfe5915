/*
 * Reads the open-file limit and lifts the soft value to the hard value when they differ. It
 * reports the soft limit in force as a size and only logs when a call is refused.
 */
#include "service/descriptor_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <limits>
#include <string>

#include "util/error.hpp"

namespace pelmora::service {
namespace {

// RLIM_INFINITY and any limit wider than size_t can hold both read as size_t's maximum, so a
// caller sees one value for "unlimited".
std::size_t asSize(rlim_t limit) {
  if (limit == RLIM_INFINITY || limit > std::numeric_limits<std::size_t>::max()) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(limit);
}

}  // namespace

std::optional<std::size_t> raiseDescriptorLimit(process::ConsoleLog& log) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    log.write("Предупреждение: не удалось прочитать предел открытых файлов: " +
              util::systemError("getrlimit", errno).text() + "\n");
    return std::nullopt;
  }
  // Already at the hard limit, so there is nothing to raise and setrlimit is not called.
  if (limit.rlim_cur == limit.rlim_max) return asSize(limit.rlim_cur);
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    log.write("Предупреждение: не удалось поднять предел открытых файлов с " +
              std::to_string(before) + " до " + std::to_string(limit.rlim_max) + ": " +
              util::systemError("setrlimit", errno).text() + "\n");
    // A refused setrlimit leaves the limit unchanged, so the old soft value is the one in force.
    return asSize(before);
  }
  return asSize(limit.rlim_cur);
}

}  // namespace pelmora::service
