#pragma once

#include <string>

#include "process/commands.hpp"
#include "util/error.hpp"

namespace pelmora::service {

// Controls AdGuard Home through its init script. The script always runs in a session of
// its own, so the DNS server that it starts outlives the service.
class AdGuardControl {
 public:
  AdGuardControl(process::Commands& commands, std::string scriptPath)
      : commands_(commands), scriptPath_(std::move(scriptPath)) {}

  util::Status stopAdGuard();
  util::Status startAdGuard();
  bool isAdGuardRunning();
  util::Status ensureAdGuardRunning();

 private:
  process::Commands& commands_;
  std::string scriptPath_;
};

}  // namespace pelmora::service
