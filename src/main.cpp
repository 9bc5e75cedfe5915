#include <curl/curl.h>

#include <chrono>
#include <csignal>

#include "router/mark_rules.hpp"
#include "router/rci_client.hpp"
#include "service/adguard_control.hpp"
#include "service/command_runner.hpp"
#include "service/commands.hpp"
#include "service/console_log.hpp"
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
      .adguardScript = "/opt/etc/init.d/S99adguardhome",
      .rciBaseUrl = "http://127.0.0.1:79",
      .panelPort = 2000,
      .adguardStartDelay = 500ms,
  };
}

}  // namespace

// Arguments are ignored: the service has no options.
int main() {
  using namespace pelmora;
  service::ignoreRefreshSignal();
  // A console pipe whose reader is gone must not kill the service with its rules in place;
  // the write then fails and the message is dropped.
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const service::Settings settings = productSettings();
  service::StdoutLog log;
  service::ProcessRunner runner;
  service::Commands commands(runner, log);
  router::CurlRciClient rci(settings.rciBaseUrl);
  router::MarkRules markRules(commands, rci);
  service::AdGuardControl adguard(commands, settings.adguardScript);
  service::RouterJob job(commands, adguard, markRules, {settings.domainConf, settings.ipList},
                         settings.adguardStartDelay);

  const auto result = service::run(settings.pidFile, job);
  return result ? 0 : 1;
}
