#pragma once

#include <filesystem>

#include "util/error.hpp"

namespace pelmora::service {

// Takes the PID file: refuses with "already running" while the process that it names is
// alive, else (re)writes it with the own process number.
util::Status createPIDFile(const std::filesystem::path& path,
                           const std::filesystem::path& procRoot = "/proc");

// Deletes the PID file; callers ignore the result.
util::Status removePIDFile(const std::filesystem::path& path);

}  // namespace pelmora::service
