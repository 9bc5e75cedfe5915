#include "service/signals.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

namespace pelmora::service {
namespace {

sigset_t currentMask() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

TEST(ServiceThread, BlocksTheServiceSignalsInTheNewThreadOnly) {
  const sigset_t before = currentMask();
  ASSERT_FALSE(sigismember(&before, SIGTERM));
  sigset_t inThread;
  startServiceThread([&] { inThread = currentMask(); }).join();
  for (int sig : {SIGINT, SIGTERM, SIGUSR1}) {
    EXPECT_TRUE(sigismember(&inThread, sig)) << "signal " << sig;
  }
  EXPECT_FALSE(sigismember(&inThread, SIGSEGV));
  const sigset_t after = currentMask();
  for (int sig : {SIGINT, SIGTERM, SIGUSR1}) {
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << "signal " << sig;
  }
}

// In a child process of its own: the test changes the process's signal mask and dispositions.
// A parent that left SIGUSR1 ignored, and two refresh requests during the start-up: the process
// lives on, and the signal loop then takes exactly one SIGUSR1.
TEST(RefreshSignal, IsHeldUntilTheSignalLoopTakesItOver) {
  EXPECT_EXIT(
      {
        std::signal(SIGUSR1, SIG_IGN);
        holdRefreshSignal();
        raise(SIGUSR1);
        raise(SIGUSR1);
        SignalQueue queue;
        const int first = queue.take();
        sigset_t pending;
        sigpending(&pending);
        _exit(first == SIGUSR1 && !sigismember(&pending, SIGUSR1) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelmora::service
