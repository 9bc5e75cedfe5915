#include "service/signals.hpp"

#include <pthread.h>

#include <cerrno>

namespace pelmora::service {
namespace {

sigset_t serviceSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  return set;
}

}  // namespace

void holdRefreshSignal() {
  // An ignored signal is discarded, not held: the parent may have left SIGUSR1 ignored.
  std::signal(SIGUSR1, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ServiceSignalsBlocked::ServiceSignalsBlocked() {
  const sigset_t set = serviceSignals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

ServiceSignalsBlocked::~ServiceSignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

SignalQueue::SignalQueue() {
  // From here on every signal of the three waits in the kernel for take().
  const sigset_t set = serviceSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int SignalQueue::take() {
  const sigset_t set = serviceSignals();
  while (true) {
    const int sig = sigwaitinfo(&set, nullptr);
    if (sig > 0) return sig;
    if (errno != EINTR) return SIGTERM;  // sigwaitinfo can't fail otherwise; stop in order
  }
}

}  // namespace pelmora::service
