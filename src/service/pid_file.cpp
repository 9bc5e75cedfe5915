#include "service/pid_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "util/atomic_file.hpp"
#include "util/text.hpp"

namespace pelmora::service {
namespace {

// Written in one step, so that a reader never sees a PID cut short. A file that can't be
// written leaves the service running without one.
void writeOwnPid(const std::filesystem::path& path) {
  static_cast<void>(util::writeFileAtomically(path, std::to_string(::getpid()) + "\n", 0644));
}

}  // namespace

util::Status createPIDFile(const std::filesystem::path& path,
                           const std::filesystem::path& procRoot) {
  if (const auto content = util::readWholeFile(path)) {
    const std::string_view pid = util::trimSpace(*content);
    struct stat info {};
    // Any entry under /proc with that name counts as a live process. A NUL (a file zeroed by
    // a crash, for one) would cut the path short at "/proc/", which always exists: such a
    // file names no process and is stale.
    const bool namesEntry = !pid.empty() && pid.find('\0') == std::string_view::npos;
    if (namesEntry && ::stat((procRoot.string() + "/" + std::string(pid)).c_str(), &info) == 0) {
      return util::fail("already running");
    }
    ::unlink(path.c_str());
  }
  writeOwnPid(path);
  return {};
}

util::Status removePIDFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) {
    return util::fail("remove " + path.string() + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace pelmora::service
