#include "service/router_job.hpp"

#include <algorithm>
#include <set>
#include <thread>

#include "policyfiles/domain_conf.hpp"
#include "policyfiles/ip_list.hpp"
#include "router/ipsets.hpp"
#include "router/router_os.hpp"
#include "router/set_room.hpp"
#include "router/static_ranges.hpp"
#include "util/atomic_file.hpp"

namespace pelmora::service {

RouterJob::RouterJob(Commands& commands, AdGuardControl& adguard, router::MarkRules& markRules,
                     RouterProbes probes, RouterJobFiles files,
                     std::chrono::milliseconds adguardStartDelay)
    : commands_(commands),
      adguard_(adguard),
      markRules_(markRules),
      probes_(std::move(probes)),
      files_(std::move(files)),
      adguardStartDelay_(adguardStartDelay) {}

std::vector<std::string> RouterJob::readPolicyNames() {
  std::set<std::string> names;
  for (const auto& scanned : {policyfiles::parseDomainConf(files_.domainConf),
                              policyfiles::parseCIDRPolicies(files_.ipList)}) {
    if (scanned) names.insert(scanned->begin(), scanned->end());
  }
  return {names.begin(), names.end()};
}

std::vector<router::SetEntry> RouterJob::readStaticRanges() {
  const auto content = util::readWholeFile(files_.ipList);
  return content ? policyfiles::parseStaticRanges(*content) : std::vector<router::SetEntry>{};
}

void RouterJob::cover(const std::vector<router::IPSetPair>& policies) {
  for (const auto& pair : policies) {
    if (std::find(covered_.begin(), covered_.end(), pair) == covered_.end()) {
      covered_.push_back(pair);
    }
  }
}

void RouterJob::checkRouterSupport() {
  const std::string warning =
      router::describeMissingSupport(router::checkRouterSupport(commands_, probes_.findProgram));
  if (!warning.empty()) commands_.log().write(warning);
}

// A start-up that installs no mark rules says so: nothing of the policies is routed until a
// refresh brings them in.
void RouterJob::applyStartUpMarkRules(const router::SetNameLists& sets) {
  ConsoleLog& log = commands_.log();
  const char* const later = "их установит следующее обновление правил (SIGUSR1)\n";
  router::MarkUpdate update;
  if (router::waitForRCI(probes_.rci, log, probes_.rciWait)) {
    update = markRules_.applyIptablesRules(sets.IPv4, sets.IPv6);
  }
  if (!update.routerAnswered) {
    log.write(std::string("Предупреждение: RCI роутера не отвечает, правила iptables не "
                          "установлены; ") +
              later);
    return;
  }
  if (!update.withoutMark.empty()) {
    std::string names;
    for (const auto& name : update.withoutMark) names += (names.empty() ? "" : ", ") + name;
    log.write("Предупреждение: роутер не сообщил метку политик " + names +
              ", правила iptables для них не установлены; " + later);
  }
}

util::Status RouterJob::runStartUpSequence(const std::function<void()>& beforeReady) {
  RouterLock lock(mutex_);
  ConsoleLog& log = commands_.log();
  log.line("Запуск приложения...");
  checkRouterSupport();
  log.line("Остановка AdGuard...");
  if (auto stoppedAdGuard = adguard_.stopAdGuard(); !stoppedAdGuard) {
    log.write("Предупреждение при остановке AdGuard: " + stoppedAdGuard.error().text() + "\n");
  }
  log.line("Выполнение DNS override...");
  router::enableDNSOverride(commands_);
  log.line("Извлечение имен политик...");
  const std::vector<std::string> names = readPolicyNames();
  log.line("Создание политик...");
  router::createPolicies(commands_, names);
  log.line("Сохранение конфигурации системы...");
  router::saveSystemConfiguration(commands_);
  const auto policies = router::makePolicyList(names);
  const auto sets = router::setNameLists(policies);
  const auto staticRanges = readStaticRanges();
  log.line("Создание/очистка ipset...");
  router::initializeIPSets(commands_, policies, router::entriesPerSet(staticRanges));
  log.line("Добавление CIDR из ip.list в ipset...");
  router::addCIDRToIPSets(commands_, policies, staticRanges);
  log.line("Применение iptables правил...");
  applyStartUpMarkRules(sets);
  cover(policies);
  std::this_thread::sleep_for(adguardStartDelay_);
  log.line("Запуск AdGuard...");
  if (auto started = adguard_.startAdGuard(); !started) {
    return std::unexpected(
        util::Error::wrap("критическая ошибка запуска AdGuard: ", std::move(started.error())));
  }
  beforeReady();
  log.line("Приложение успешно запущено");
  return {};
}

util::Status RouterJob::restartAdGuardWithCleanup(const RouterLock& lock) {
  if (stopped(lock)) return util::fail("служба завершает работу");
  ConsoleLog& log = commands_.log();
  log.line("Остановка AdGuard...");
  if (auto stoppedAdGuard = adguard_.stopAdGuard(); !stoppedAdGuard) {
    return std::unexpected(
        util::Error::wrap("ошибка остановки AdGuard: ", std::move(stoppedAdGuard.error())));
  }
  log.line("Извлечение политик...");
  const std::vector<std::string> names = readPolicyNames();
  log.line("Включение DNS override...");
  router::enableDNSOverride(commands_);
  log.line("Создание политик...");
  router::createPolicies(commands_, names);
  log.line("Сохранение конфигурации системы");
  router::saveSystemConfiguration(commands_);
  const auto policies = router::makePolicyList(names);
  const auto sets = router::setNameLists(policies);
  const auto staticRanges = readStaticRanges();
  log.line("Инициализация ipset...");
  router::initializeIPSets(commands_, policies, router::entriesPerSet(staticRanges));
  log.line("Обновление iptables правил...");
  reportUnaskedRouter(markRules_.applyIptablesRules(sets.IPv4, sets.IPv6));
  cover(policies);
  log.line("Добавление CIDR из ip.list...");
  router::addCIDRToIPSets(commands_, policies, staticRanges);
  std::this_thread::sleep_for(adguardStartDelay_);
  log.line("Запуск AdGuard...");
  if (auto started = adguard_.startAdGuard(); !started) {
    return std::unexpected(
        util::Error::wrap("ошибка запуска AdGuard: ", std::move(started.error())));
  }
  log.line("AdGuard успешно перезапущен");
  return {};
}

void RouterJob::refreshMarkRules() {
  RouterLock lock(mutex_);
  commands_.log().line("Получен SIGUSR1, обновление iptables правил...");
  const auto sets = router::setNameLists(covered_);
  reportUnaskedRouter(markRules_.applyIptablesRules(sets.IPv4, sets.IPv6));
  commands_.log().line("Правила обновлены");
}

// A router whose interface is down is the router's business and passes quietly (the next
// refresh catches up); a request that the service could not even make for want of a
// descriptor or memory is its own fault and would leave the rules missing without a word.
void RouterJob::reportUnaskedRouter(const router::MarkUpdate& update) {
  if (!update.documentError || !update.documentError->isSystemLimit()) return;
  commands_.log().write("Предупреждение: не удалось запросить метки политик у RCI роутера: " +
                        update.documentError->text() + "; правила iptables не обновлены\n");
}

void RouterJob::cleanup() {
  RouterLock lock(mutex_);
  stopped_ = true;
  ConsoleLog& log = commands_.log();
  log.line("Получен сигнал завершения, начинаем cleanup...");
  log.line("Очистка iptables правил...");
  const auto sets = router::setNameLists(covered_);
  markRules_.cleanupIptablesRules(sets.IPv4, sets.IPv6);
  log.line("Очистка ipset...");
  for (const auto& pair : covered_) {
    for (const auto& set : {pair.IPv4, pair.IPv6}) {
      if (auto flushed = commands_.runCommandWithCheck("ipset", {"flush", set}); !flushed) {
        log.write("Предупреждение: не удалось очистить ipset " + set + ": " +
                  flushed.error().text() + "\n");
      }
    }
  }
  log.line("Cleanup завершен. AdGuard продолжает работать.");
}

bool RouterJob::stopped(const RouterLock& lock) const {
  static_cast<void>(lock);
  return stopped_;
}

std::vector<router::IPSetPair> RouterJob::coveredPolicies(const RouterLock& lock) const {
  static_cast<void>(lock);
  return covered_;
}

}  // namespace pelmora::service
