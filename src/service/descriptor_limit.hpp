#pragma once

#include <cstddef>
#include <optional>

#include "process/console_log.hpp"

namespace pelmora::service {

// Raises the soft limit of open descriptors to the hard limit, so that a panel full of
// connections still leaves the router job descriptors for its commands and its RCI requests.
// Call it early, before any thread starts. A failure is a console warning and leaves the limit
// as it was. Returns the soft limit in force afterwards, nullopt when it cannot be read.
std::optional<std::size_t> raiseDescriptorLimit(process::ConsoleLog& log);

}  // namespace pelmora::service
