#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "common/router_stand_ins.hpp"
#include "panel/api_handlers.hpp"
#include "panel/auth_handlers.hpp"
#include "panel/file_tree.hpp"
#include "panel/hash_slot.hpp"
#include "panel/http_server.hpp"
#include "panel/login_throttle.hpp"
#include "panel/password_store.hpp"
#include "panel/routes.hpp"
#include "panel/sessions.hpp"
#include "router/mark_rules.hpp"
#include "service/adguard_control.hpp"
#include "service/router_job.hpp"
#include "support/temp_dir.hpp"

namespace pelmora::fuzz {

// The text of the panel page stand-in, which only a request with a session may get.
inline constexpr std::string_view kPanelPage = "<!DOCTYPE html><title>panel</title>";

// The whole panel server on a loopback port, with recording stand-ins for the router, AdGuard
// Home and the outbound fetches. No password file exists, so a login never hashes.
class PanelUnderTest {
 public:
  PanelUnderTest();
  ~PanelUnderTest();
  PanelUnderTest(const PanelUnderTest&) = delete;
  PanelUnderTest& operator=(const PanelUnderTest&) = delete;

  // Puts back the state that one input may have changed (the domain list, the login
  // throttle, the session that a logout ended), so that each input meets the same panel;
  // returns the live session's token.
  std::string reset();

  unsigned short port() const { return server_->port(); }
  // Whether anything reached the router, AdGuard Home or an outbound fetch since the reset.
  bool routerTouched() const;

 private:
  testing::TempDir dir_;
  NullLog log_;
  CountingRunner runner_;
  process::Commands commands_{runner_, log_};
  CountingRci rci_;
  router::MarkRules markRules_{commands_, rci_};
  service::AdGuardControl adguard_{commands_, "/opt/etc/init.d/S99adguardhome"};
  std::unique_ptr<service::RouterJob> job_;
  panel::FileTree files_;
  panel::SessionTable sessions_;
  panel::HashSlot hashSlot_;
  panel::PasswordStore passwords_{dir_.file("pmlogin.scrt"), hashSlot_};
  std::unique_ptr<panel::LoginThrottle> throttle_;
  std::unique_ptr<panel::AuthHandlers> auth_;
  std::unique_ptr<panel::PolicyApi> api_;
  std::atomic<std::size_t> fetches_ = 0;
  std::size_t callsAtReset_ = 0;
  std::size_t rciAtReset_ = 0;
  std::string token_;
  std::unique_ptr<panel::RequestRouter> router_;
  std::unique_ptr<panel::HttpServer> server_;
  std::thread serving_;
};

}  // namespace pelmora::fuzz
