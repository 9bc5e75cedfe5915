#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace pelmora::util {
namespace {

std::string errnoText(std::string_view what, const std::filesystem::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

Status writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Makes the rename itself durable: without syncing the directory a power cut can bring
// back the old name.
void syncDirectory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The temporary files of a file are named "." + its name + "." + six letters or digits.
std::string temporaryPrefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + ".";
}

bool isTemporaryOf(const std::string& name, const std::string& prefix) {
  constexpr std::size_t kRandomLength = 6;
  if (name.size() != prefix.size() + kRandomLength || !name.starts_with(prefix)) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c)) return false;
  }
  return true;
}

}  // namespace

void removeLeftoverTemporaries(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const std::string prefix = temporaryPrefix(path);
  std::error_code error;
  std::filesystem::directory_iterator entries(dir, error);
  if (error) return;
  for (const auto& entry : entries) {
    // Only plain files of our own naming: a link or a directory is nothing a save left.
    if (!isTemporaryOf(entry.path().filename().string(), prefix)) continue;
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    std::filesystem::remove(entry.path(), error);
  }
}

Status writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                           mode_t mode) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string tempName = (dir / (temporaryPrefix(path) + "XXXXXX")).string();
  const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
  if (fd < 0) return fail(errnoText("open", tempName, errno));

  const auto abandon = [&](std::string text) -> Status {
    ::close(fd);
    ::unlink(tempName.c_str());
    return fail(std::move(text));
  };
  if (::fchmod(fd, mode) != 0) return abandon(errnoText("chmod", tempName, errno));
  if (auto written = writeAll(fd, content); !written) {
    return abandon("write " + tempName + ": " + written.error().text());
  }
  if (::fsync(fd) != 0) return abandon(errnoText("sync", tempName, errno));
  if (::close(fd) != 0) {
    ::unlink(tempName.c_str());
    return fail(errnoText("close", tempName, errno));
  }
  if (::rename(tempName.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tempName.c_str());
    return fail(errnoText("rename", path, err));
  }
  syncDirectory(dir);
  return {};
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace pelmora::util
