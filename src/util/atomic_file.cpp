#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "util/descriptor.hpp"

namespace pelmora::util {
namespace {

std::string errnoText(std::string_view what, const std::filesystem::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

// Makes the rename itself durable: without syncing the directory a power cut can bring
// back the old name.
void syncDirectory(const std::filesystem::path& dir) {
  const Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

// The temporary files of a file are named "." + its name + "." + six letters or digits.
// Built by appending: g++ 12 at -O3 takes the insert behind `"." + name` for an overlapping
// copy and warns (-Wrestrict) where none can happen.
std::string temporaryPrefix(const std::filesystem::path& path) {
  std::string prefix = ".";
  prefix += path.filename().string();
  prefix += '.';
  return prefix;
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
  Descriptor fd(::mkostemp(tempName.data(), O_CLOEXEC));
  if (!fd.valid()) return fail(errnoText("open", tempName, errno));

  const auto abandon = [&](std::string text) -> Status {
    static_cast<void>(fd.close());
    ::unlink(tempName.c_str());
    return fail(std::move(text));
  };
  if (::fchmod(fd.get(), mode) != 0) return abandon(errnoText("chmod", tempName, errno));
  if (auto written = writeAll(fd.get(), content); !written) {
    return abandon("write " + tempName + ": " + written.error().text());
  }
  if (::fsync(fd.get()) != 0) return abandon(errnoText("sync", tempName, errno));
  if (auto closed = fd.close(); !closed) {
    ::unlink(tempName.c_str());
    return fail("close " + tempName + ": " + closed.error().text());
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
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string content;
  if (!readAll(fd.get(), content)) return std::nullopt;
  return content;
}

}  // namespace pelmora::util
