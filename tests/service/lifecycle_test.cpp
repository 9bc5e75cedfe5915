#include "service/lifecycle.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "support/fake_rci.hpp"
#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace pelmora::service {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kReadyLine = "Приложение успешно запущено\n";

// Sends the process SIGTERM the moment the start-up's last line is written, as an init
// script that waits for that line may do at once.
class StopOnReadyLog final : public process::ConsoleLog {
 public:
  void write(std::string_view message) override {
    log.write(message);
    if (message == kReadyLine) ::raise(SIGTERM);
  }
  testing::MemoryLog log;
};

// A router whose tools all succeed; domain.conf and its files live in a directory of their own.
struct Frame {
  testing::TempDir dir;
  StopOnReadyLog log;
  testing::RecordingRunner runner{
      [](const testing::RecordedCall&) { return testing::succeeded(); }};
  process::Commands commands{runner, log};
  testing::FakeRci rci;
  router::MarkRules markRules{commands, rci};
  AdGuardControl adguard{commands, "/opt/etc/init.d/S99adguardhome"};
  RouterJob job{commands,
                adguard,
                markRules,
                {rci, {.limit = 40ms, .interval = 10ms}, [](const std::string&) { return true; }},
                {dir.file("domain.conf"), dir.file("ip.list")},
                0ms};
};

// In a child process of its own: the frame takes over the process's signals. A SIGTERM right
// after the ready line meets the signal queue, so the orderly cleanup runs; the temporary file
// of a killed save is gone.
TEST(Lifecycle, StopRightAfterTheReadyLineCleansUp) {
  EXPECT_EXIT(
      {
        Frame frame;
        frame.dir.write("domain.conf", "a.com/P,Pv6");
        const auto leftover = frame.dir.write(".domain.conf.Ab12Cd", "cut off");
        const auto pidFile = frame.dir.file("pelmora.pid");
        const auto result = run(pidFile, {frame.dir.file("domain.conf")}, frame.job, [] {});
        const auto& messages = frame.log.log.messages();
        const bool cleanedUp =
            !messages.empty() &&
            messages.back() == "Cleanup завершен. AdGuard продолжает работать.\n";
        _exit(result.has_value() && cleanedUp && !std::filesystem::exists(pidFile) &&
                      !std::filesystem::exists(leftover)
                  ? 0
                  : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Another instance holds the PID file: nothing is written and its save's file is left alone.
TEST(Lifecycle, RefusedStartLeavesTheRunningInstancesFilesAlone) {
  Frame frame;
  const auto inFlight = frame.dir.write(".domain.conf.Ab12Cd", "being saved");
  const auto pidFile = frame.dir.write("pelmora.pid", std::to_string(::getppid()) + "\n");
  const auto result = run(pidFile, {frame.dir.file("domain.conf")}, frame.job, [] {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "already running");
  EXPECT_TRUE(std::filesystem::exists(inFlight));
  EXPECT_TRUE(std::filesystem::exists(pidFile));
  EXPECT_TRUE(frame.log.log.messages().empty());
}

}  // namespace
}  // namespace pelmora::service
