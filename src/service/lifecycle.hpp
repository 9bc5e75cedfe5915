#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "service/router_job.hpp"
#include "util/error.hpp"

namespace pelmora::service {

// The process frame: takes the PID file, runs the start-up apply sequence, then takes
// signals until SIGINT or SIGTERM and cleans up. Returns "already running" when another
// instance holds the PID file, or the start-up's error; no error after an orderly shutdown.
// startPanel runs once the signals are routed to the loop; it must not block. The temporary
// files that a killed save of one of savedFiles left are removed once the PID file is taken,
// before anything could write those files again.
util::Status run(const std::filesystem::path& pidFile,
                 const std::vector<std::filesystem::path>& savedFiles, RouterJob& job,
                 const std::function<void()>& startPanel);

}  // namespace pelmora::service
