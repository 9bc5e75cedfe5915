#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace pelmora::util {

// Replaces the file at path with content in one step: a temporary file beside it is
// written, synced and renamed over it, so a crash or power cut leaves the old or the new
// content, never a mix. The file gets exactly the given permission bits.
Status writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                           mode_t mode);

// Removes the temporary files that writes of path cut off by a crash or a kill left beside it.
// Only for a moment when no write of path can be running; failures leave a file behind.
void removeLeftoverTemporaries(const std::filesystem::path& path);

// Reads a whole file; nullopt when it can't be read for any reason, errno then saying why.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace pelmora::util
