#pragma once

namespace pelmora::service {

// The points in which the start-up and the re-apply after a save differ; they share every
// other step. The texts are the progress lines that each writes.
struct ApplySteps {
  const char* opening;  // none for the re-apply
  // The start-up checks the router's netfilter support first and waits for the router's
  // interface before it reads the marks; the re-apply relies on both.
  bool probesRouter;
  // The start-up goes on with a warning; the re-apply ends at once.
  bool adguardStopEndsSequence;
  bool dnsOverrideBeforeNames;
  const char* dnsOverrideLine;
  const char* namesLine;
  const char* saveLine;
  const char* setsLine;
  bool rangesBeforeRules;
  const char* rangesLine;
  const char* rulesLine;
  const char* adguardStartFailure;  // put in front of the start failure's error
  const char* closing;
};

inline constexpr ApplySteps kStartUpSteps{
    .opening = "Запуск приложения...",
    .probesRouter = true,
    .adguardStopEndsSequence = false,
    .dnsOverrideBeforeNames = true,
    .dnsOverrideLine = "Выполнение DNS override...",
    .namesLine = "Извлечение имен политик...",
    .saveLine = "Сохранение конфигурации системы...",
    .setsLine = "Создание/очистка ipset...",
    .rangesBeforeRules = true,
    .rangesLine = "Добавление CIDR из ip.list в ipset...",
    .rulesLine = "Применение iptables правил...",
    .adguardStartFailure = "критическая ошибка запуска AdGuard: ",
    .closing = "Приложение успешно запущено",
};

inline constexpr ApplySteps kReapplySteps{
    .opening = nullptr,
    .probesRouter = false,
    .adguardStopEndsSequence = true,
    .dnsOverrideBeforeNames = false,
    .dnsOverrideLine = "Включение DNS override...",
    .namesLine = "Извлечение политик...",
    .saveLine = "Сохранение конфигурации системы",
    .setsLine = "Инициализация ipset...",
    .rangesBeforeRules = false,
    .rangesLine = "Добавление CIDR из ip.list...",
    .rulesLine = "Обновление iptables правил...",
    .adguardStartFailure = "ошибка запуска AdGuard: ",
    .closing = "AdGuard успешно перезапущен",
};

}  // namespace pelmora::service
