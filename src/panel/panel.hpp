#pragma once

#include <string>

#include "panel/api_handlers.hpp"
#include "panel/auth_handlers.hpp"
#include "panel/file_tree.hpp"
#include "panel/routes.hpp"
#include "panel/sessions.hpp"
#include "service/adguard_control.hpp"
#include "process/console_log.hpp"

namespace pelmora::panel {

// What the route table hands its rows to.
struct PanelHandlers {
  SessionTable& sessions;
  AuthHandlers& auth;
  PolicyApi& api;
  Handler loadServices;
  Handler proxyFetch;
  const FileTree& files;
};

// The route table of the panel, every row behind the login check but the login page, the
// logout, the style sheet, the script and the asset tree.
RequestRouter setupRoutes(const PanelHandlers& handlers);

// Serves the panel on the port until the process ends; returns when listening fails.
void runPanel(const PanelHandlers& handlers, service::AdGuardControl& adguard,
              process::ConsoleLog& log, std::string lanAddress, unsigned short port);

}  // namespace pelmora::panel
