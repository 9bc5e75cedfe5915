#include "service/signals.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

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

}  // namespace
}  // namespace pelmora::service
