/*
 * Builds the panel's route table from the handler set and runs the HTTP server over it.
 * setupRoutes() wires each path to a handler with its access rule and cross-site rule; auth and
 * policy methods are bound by reference to their objects. runPanel() logs a missing LAN address or
 * a failed AdGuard start, gives the router to the server through a shared pointer, then blocks in
 * listen and serve.
 */
#include "panel/panel.hpp"

#include <memory>

#include "panel/http_server.hpp"
#include "panel/security_headers.hpp"
#include "panel/static_files.hpp"

namespace pelmora::panel {
namespace {

template <class Owner>
Handler bind(Owner& owner, void (Owner::*method)(const Request&, Responder&)) {
  // The owner is captured by reference, so it must outlive every handler made here.
  return [&owner, method](const Request& request, Responder& responder) {
    (owner.*method)(request, responder);
  };
}

}  // namespace

RequestRouter setupRoutes(const PanelHandlers& h) {
  RequestRouter router(h.sessions);
  const auto row = [](Access access, CrossSiteRule crossSite, Handler handler) {
    return Route{access, crossSite, std::move(handler)};
  };
  using enum Access;
  using enum CrossSiteRule;
  const FileTree& files = h.files;
  // Any path no other row takes gets the index page, behind the login check; files is captured by
  // reference and must outlive the router.
  router.handleRest(row(kSession, kAllowed, [&files](const Request&, Responder& responder) {
    serveEmbeddedFile(responder, files, "public/index.html", "Index page not found");
  }));
  // A link from another site may open the login page, but a login sent from another site is
  // refused.
  router.handle("/login", row(kOpen, kRefusedUnlessGet, bind(h.auth, &AuthHandlers::loginHandler)));
  router.handle("/logout", row(kOpen, kAllowed, bind(h.auth, &AuthHandlers::logoutHandler)));
  // Rows that change state refuse every request sent from another site, whatever its method.
  router.handle("/change-password",
                row(kSession, kRefused, bind(h.auth, &AuthHandlers::changePasswordHandler)));
  router.handle("/api/policies", row(kSession, kAllowed, bind(h.api, &PolicyApi::policiesHandler)));
  router.handle("/config", row(kSession, kAllowed, bind(h.api, &PolicyApi::configHandler)));
  router.handle("/save", row(kSession, kRefused, bind(h.api, &PolicyApi::saveHandler)));
  router.handle("/interfaces", row(kSession, kAllowed, bind(h.api, &PolicyApi::interfacesHandler)));
  router.handle("/br0ip", row(kSession, kAllowed, bind(h.api, &PolicyApi::br0IPHandler)));
  router.handle("/agh-status", row(kSession, kAllowed, bind(h.api, &PolicyApi::aghStatusHandler)));
  router.handle("/agh-restart",
                row(kSession, kRefused, bind(h.api, &PolicyApi::aghRestartHandler)));
  // These two handlers are copied into their rows as given.
  router.handle("/load-services", row(kSession, kAllowed, h.loadServices));
  router.handle("/proxy-fetch", row(kSession, kAllowed, h.proxyFetch));
  // The static rows go in last; since handle() replaces a row of the same path, a static path here
  // would override an earlier one.
  setupStaticRoutes(router, files);
  return router;
}

void runPanel(const PanelHandlers& handlers, service::AdGuardControl& adguard,
              process::ConsoleLog& log, std::string lanAddress, unsigned short port) {
  // The address appears only in the startup log line, so an empty one just gets a placeholder.
  if (lanAddress.empty()) {
    log.line("Предупреждение: не удалось определить IP br0");
    lanAddress = "неизвестен";
  }
  // A failed AdGuard start is only logged; the panel still starts.
  if (auto running = adguard.ensureAdGuardRunning(); !running) {
    log.line("Предупреждение: не удалось запустить AdGuard: " + running.error().text());
  }
  // Shared with the connection threads, which may outlive this call.
  const auto router = std::make_shared<const RequestRouter>(setupRoutes(handlers));
  // One lambda answers requests and the other gives the body limit from the head alone; each holds
  // its own copy of the shared pointer. The security headers are computed once, here.
  HttpServer server(
      [router](const Request& request, Responder& responder) { (*router)(request, responder); },
      [router](const Request& head) { return router->bodyLimit(head); }, fitToDescriptorLimit({}),
      securityHeaders(handlers.files));
  log.line("Веб-панель запущена на http://" + lanAddress + ":" + std::to_string(port));
  auto served = server.listen(port);
  // serve() runs only after listen() succeeded, and a failure from either reaches the same log
  // line.
  if (served) served = server.serve();
  if (!served) log.line("Ошибка запуска веб-панели: " + served.error().text());
}

}  // namespace pelmora::panel
