#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "router/rci_wait.hpp"

namespace pelmora::service {

// Every fixed path, address and delay of the service, built once in main.
struct Settings {
  std::filesystem::path pidFile;
  std::filesystem::path domainConf;
  std::filesystem::path ipList;
  std::filesystem::path passwordFile;
  // The owner's settings, NAME=value lines shared with the init script (the catalogue address).
  std::filesystem::path settingsFile;
  std::string adguardScript;
  std::string rciBaseUrl;
  int panelPort = 0;
  // The pause before AdGuard Home is started again, after the sets and rules are ready.
  std::chrono::milliseconds adguardStartDelay{0};
  // How long the start-up waits for the router's HTTP interface before it reads the marks.
  router::RciWaitLimits rciWait{};
};

}  // namespace pelmora::service
