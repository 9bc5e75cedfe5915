#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "panel/answers.hpp"
#include "panel/api_handlers.hpp"
#include "panel/auth_handlers.hpp"
#include "panel/http_server.hpp"
#include "panel/panel.hpp"
#include "panel/password_store.hpp"
#include "panel/security_headers.hpp"
#include "panel/sessions.hpp"
#include "support/fake_rci.hpp"
#include "support/fakes.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

namespace pelmora::testing {

// The web client's files as a small tree of our own.
inline panel::FileTree fixtureFiles() {
  return panel::FileTree(std::map<std::string, std::string>{
      {"public/index.html", "<!DOCTYPE html><title>panel</title>"},
      {"public/login.html", "<!DOCTYPE html><title>login</title>"},
      {"public/style.css", "body { margin: 0; }"},
      {"public/script.js", "const App = {};"},
      {"public/rules.mjs", "export const Utils = {};"},
      {"public/assets/donors", "\xEF\xBB\xBFСпасибо\n"},
      {"public/assets/fonts/Roboto-Bold.woff2", std::string("wOF2\0\1\0\0", 8)},
      {"public/assets/sprite/info.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
      {"public/assets/sprite/favicon.ico", std::string("\0\0\1\0\1\0", 6)},
  });
}

// The whole panel on a free loopback port, with the router behind recording stand-ins.
struct PanelFixture : ::testing::Test {
  TempDir dir;
  MemoryLog log;
  // Adding a line here makes that exact command fail, even one that a later rule would answer.
  std::set<std::string> failing;  // command lines ("ipset flush Pv6") that fail
  // Rules are tried top to bottom and the first match answers. For example, "ipset list -n" gets
  // the two set names "P" and "Pv6", and any command that no rule matches succeeds with empty
  // output.
  RecordingRunner runner{[this](const RecordedCall& call) -> process::CommandResult {
    if (failing.contains(call.line())) return failed("complaint\n");
    if (call.program == "ndmc" && call.args[1] == "opkg")
      return succeeded("DNS override enabled\n");
    if (call.program == "ndmc" && call.args[1] == "system") return succeeded("Saving\n");
    if (call.args.size() == 1 && call.args[0] == "status") return succeeded("alive\n");
    if (call.line() == "ipset list -n") return succeeded("P\nPv6\n");
    return succeeded();
  }};
  // Every command the panel runs goes through this runner and log, so tests can read them back
  // from runner and log.
  process::Commands commands{runner, log};
  FakeRci rci;
  router::MarkRules markRules{commands, rci};
  service::AdGuardControl adguard{commands, "/opt/etc/init.d/S99adguardhome"};
  // The job is given the same domain.conf path as the PolicyApi below, so both work on one file in
  // the temporary directory.
  service::RouterJob job{commands,
                         adguard,
                         markRules,
                         {rci, {}, [](const std::string&) { return true; }},
                         {dir.file("domain.conf"), dir.file("ip.list")},
                         std::chrono::milliseconds(0)};
  panel::FileTree files = fixtureFiles();
  panel::SessionTable sessions;
  panel::HashSlot hashSlot;
  panel::PasswordStore passwords{dir.file("pmlogin.scrt"), hashSlot};
  // Time stands still for the login throttle here: a block lasts to the end of the test.
  panel::LoginThrottle throttle{{}, [] { return std::chrono::steady_clock::time_point{}; }};
  panel::AuthHandlers auth{sessions, passwords, throttle, files};
  panel::PolicyApi api{job, adguard, rci, dir.file("domain.conf"), "192.0.2.1"};
  // Answers with one whole response, for tests of the plain, non-streamed path.
  panel::Handler loadServices = [](const panel::Request&, panel::Responder& responder) {
    responder.send(panel::plainText("catalogue"));
  };
  // Streams three pieces, and returns without writing when the server refuses to begin the stream.
  panel::Handler proxyFetch = [](const panel::Request&, panel::Responder& responder) {
    if (!responder.beginStream(200, {{"Content-Type", "text/plain"}})) return;
    for (const char* piece : {"one,", "two,", "three"}) responder.write(piece);
    responder.endStream();
  };
  // The server's callbacks dereference this pointer, so it must be set in SetUp before the server
  // is made.
  std::shared_ptr<const panel::RequestRouter> router;
  std::unique_ptr<panel::HttpServer> server;
  std::thread serving;

  void SetUp() override {
    router = std::make_shared<const panel::RequestRouter>(
        panel::setupRoutes({sessions, auth, api, loadServices, proxyFetch, files}));
    server = std::make_unique<panel::HttpServer>(
        [this](const panel::Request& request, panel::Responder& responder) {
          (*router)(request, responder);
        },
        [this](const panel::Request& head) { return router->bodyLimit(head); },
        panel::ServerLimits{}, panel::securityHeaders(files));
    // Port 0 lets the system pick a free port; port() reads the chosen one back.
    ASSERT_TRUE(server->listen(0).has_value());
    serving = std::thread([this] { static_cast<void>(server->serve()); });
  }
  // close() must come first: serve() returns only then, and the join would otherwise wait forever.
  void TearDown() override {
    server->close();
    serving.join();
  }

  unsigned short port() const { return server->port(); }

  HttpResult send(const std::string& method, const std::string& target,
                  const std::string& headers = "", const std::string& body = "") {
    // A new client per call means a new connection, so no keep-alive state carries over between
    // requests.
    RawHttpClient client(port());
    // For HEAD the parser is told to skip the body, since the answer carries none.
    return client.exchange(requestText(method, target, headers, body), method == "HEAD");
  }
  // The Cookie header line of a fresh session.
  std::string sessionCookie() { return "Cookie: authenticated=" + sessions.openSession() + "\r\n"; }
};

}  // namespace pelmora::testing
