#include "panel/panel.hpp"

#include "panel/cross_site.hpp"
#include "panel/http_server.hpp"
#include "panel/static_files.hpp"

namespace pelmora::panel {
namespace {

template <class Owner>
Handler bind(Owner& owner, void (Owner::*method)(const Request&, Responder&)) {
  return [&owner, method](const Request& request, Responder& responder) {
    (owner.*method)(request, responder);
  };
}

}  // namespace

RequestRouter setupRoutes(const PanelHandlers& h) {
  RequestRouter router;
  const auto guarded = [&h](Handler handler) {
    return authMiddleware(h.sessions, std::move(handler));
  };
  const FileTree& files = h.files;
  router.handleRest(guarded([&files](const Request&, Responder& responder) {
    serveEmbeddedFile(responder, files, "public/index.html", "Index page not found");
  }));
  router.handle("/login", refuseCrossSite(bind(h.auth, &AuthHandlers::loginHandler), true));
  router.handle("/logout", bind(h.auth, &AuthHandlers::logoutHandler));
  router.handle("/change-password",
                refuseCrossSite(guarded(bind(h.auth, &AuthHandlers::changePasswordHandler))));
  router.handle("/api/policies", guarded(bind(h.api, &PolicyApi::policiesHandler)));
  router.handle("/config", guarded(bind(h.api, &PolicyApi::configHandler)));
  router.handle("/save", refuseCrossSite(guarded(bind(h.api, &PolicyApi::saveHandler))));
  router.handle("/interfaces", guarded(bind(h.api, &PolicyApi::interfacesHandler)));
  router.handle("/br0ip", guarded(bind(h.api, &PolicyApi::br0IPHandler)));
  router.handle("/agh-status", guarded(bind(h.api, &PolicyApi::aghStatusHandler)));
  router.handle("/agh-restart",
                refuseCrossSite(guarded(bind(h.api, &PolicyApi::aghRestartHandler))));
  router.handle("/load-services", guarded(h.loadServices));
  router.handle("/proxy-fetch", guarded(h.proxyFetch));
  setupStaticRoutes(router, files);
  return router;
}

void runPanel(const PanelHandlers& handlers, service::AdGuardControl& adguard,
              service::ConsoleLog& log, std::string lanAddress, unsigned short port) {
  if (lanAddress.empty()) {
    log.line("Предупреждение: не удалось определить IP br0");
    lanAddress = "неизвестен";
  }
  if (auto running = adguard.ensureAdGuardRunning(); !running) {
    log.line("Предупреждение: не удалось запустить AdGuard: " + running.error().text());
  }
  HttpServer server(setupRoutes(handlers), {}, fitToDescriptorLimit({}));
  log.line("Веб-панель запущена на http://" + lanAddress + ":" + std::to_string(port));
  auto served = server.listen(port);
  if (served) served = server.serve();
  if (!served) log.line("Ошибка запуска веб-панели: " + served.error().text());
}

}  // namespace pelmora::panel
