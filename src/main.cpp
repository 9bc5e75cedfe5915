#include <curl/curl.h>
#include <malloc.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "panel/api_handlers.hpp"
#include "panel/auth_handlers.hpp"
#include "panel/ca_bundle.hpp"
#include "panel/catalogue.hpp"
#include "panel/catalogue_address.hpp"
#include "panel/file_tree.hpp"
#include "panel/lan_address.hpp"
#include "panel/panel.hpp"
#include "panel/password_store.hpp"
#include "panel/sessions.hpp"
#include "panel/url_fetch.hpp"
#include "process/command_runner.hpp"
#include "process/commands.hpp"
#include "process/console_log.hpp"
#include "router/mark_rules.hpp"
#include "router/rci_client.hpp"
#include "router/router_support.hpp"
#include "service/adguard_control.hpp"
#include "service/descriptor_limit.hpp"
#include "service/lifecycle.hpp"
#include "service/router_job.hpp"
#include "service/settings.hpp"
#include "service/signals.hpp"

namespace {

pelmora::service::Settings productSettings() {
  using namespace std::chrono_literals;
  return {
      .pidFile = "/var/run/pelmora.pid",
      .domainConf = "/opt/etc/AdGuardHome/domain.conf",
      .ipList = "/opt/etc/AdGuardHome/ip.list",
      .passwordFile = "/opt/etc/AdGuardHome/pmlogin.scrt",
      .settingsFile = "/opt/etc/pelmora.conf",
      .adguardScript = "/opt/etc/init.d/S99adguardhome",
      .rciBaseUrl = "http://127.0.0.1:79",
      .panelPort = 2000,
      .adguardStartDelay = 500ms,
      // At boot the router's HTTP interface may answer some seconds after the service starts.
      .rciWait = {.limit = 30s, .interval = 1s},
  };
}

}  // namespace

// Arguments are ignored: the service has no options.
int main() {
  using namespace pelmora;
  // One malloc arena per core and connection thread would keep what each thread once used;
  // two arenas keep a router's memory low and cut the tail latency under load (measured).
  mallopt(M_ARENA_MAX, 2);
  service::holdRefreshSignal();
  // A console pipe whose reader is gone must not kill the service with its rules in place;
  // the write then fails and the message is dropped. Sockets of the panel likewise.
  std::signal(SIGPIPE, SIG_IGN);
  process::StdoutLog log;
  // Before any thread or connection: room for the panel's connections beside the
  // descriptors that the router job's commands and RCI requests need.
  service::raiseDescriptorLimit(log);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const service::Settings settings = productSettings();
  const std::string lanAddress = panel::getBr0IP();

  process::ProcessRunner runner;
  process::Commands commands(runner, log);
  router::CurlRciClient rci(settings.rciBaseUrl);
  router::MarkRules markRules(commands, rci);
  service::AdGuardControl adguard(commands, settings.adguardScript);
  service::RouterJob job(commands, adguard, markRules,
                         {rci, settings.rciWait, router::isInSearchPath},
                         {settings.domainConf, settings.ipList}, settings.adguardStartDelay);

  const panel::FileTree files = panel::builtInFiles();
  panel::SessionTable sessions;
  panel::HashSlot hashSlot;
  panel::PasswordStore passwords(settings.passwordFile, hashSlot);
  panel::LoginThrottle loginThrottle;
  panel::AuthHandlers auth(sessions, passwords, loginThrottle, files);
  panel::PolicyApi api(job, adguard, rci, settings.domainConf,
                       lanAddress.empty() ? "неизвестен" : lanAddress);
  const std::string caBundle = panel::chooseCaBundle(panel::kCaBundles);
  // Made when the panel starts, as reading its address may warn on the console: a second
  // instance, which ends before that, writes nothing.
  std::optional<panel::ServiceCatalogue> catalogue;
  panel::UrlFetch urlFetch(caBundle);
  const panel::PanelHandlers handlers{
      .sessions = sessions,
      .auth = auth,
      .api = api,
      .loadServices =
          [&catalogue](const panel::Request& request, panel::Responder& responder) {
            catalogue->loadServicesHandler(request, responder);
          },
      .proxyFetch =
          [&urlFetch](const panel::Request& request, panel::Responder& responder) {
            urlFetch.proxyFetchHandler(request, responder);
          },
      .files = files,
  };

  const auto startPanel = [&] {
    catalogue.emplace(panel::catalogueAddress(settings.settingsFile, log),
                      panel::builtInCatalogue(), caBundle);
    service::startServiceThread([&] {
      panel::runPanel(handlers, adguard, log, lanAddress,
                      static_cast<unsigned short>(settings.panelPort));
    }).detach();
  };
  const auto result =
      service::run(settings.pidFile, {settings.domainConf, settings.passwordFile}, job, startPanel);
  // The panel's threads are still serving and use the objects above; destroying them, or
  // running the exit handlers of the libraries beneath those threads, could hang or crash a
  // process whose cleanup is already done. The console is written unbuffered, so nothing is
  // lost by ending here.
  std::_Exit(result ? 0 : 1);
}
