#pragma once

#include <csignal>
#include <thread>
#include <utility>

namespace pelmora::service {

// SIGUSR1 is held from process start until the signal loop takes it over: blocked, a refresh
// request that arrives during the start-up waits in the kernel (one at most) instead of ending
// the process, and the loop takes it first, so exactly one refresh follows the start-up. A
// rebuild of the router's packet filter in that window would otherwise leave the mark rules
// missing until the next one. Call it before any thread starts: threads inherit the mask.
void holdRefreshSignal();

// Takes SIGINT, SIGTERM and SIGUSR1 out of the system's hands: blocked in this thread (and so
// in every thread started from it afterwards) and waited for with take(). The kernel keeps
// at most one pending signal of each kind, so a pending SIGINT or SIGTERM is never lost;
// only a second signal of a kind already pending is.
class SignalQueue {
 public:
  SignalQueue();
  // Blocks until one of the three signals arrives and returns its number.
  int take();
};

// While it lives, SIGINT, SIGTERM and SIGUSR1 are blocked in this thread: a thread started
// meanwhile has them blocked from its first instruction, so that only the signal loop takes
// them. The thread's mask is as before once it goes.
class ServiceSignalsBlocked {
 public:
  ServiceSignalsBlocked();
  ~ServiceSignalsBlocked();
  ServiceSignalsBlocked(const ServiceSignalsBlocked&) = delete;
  ServiceSignalsBlocked& operator=(const ServiceSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Starts a thread with the three signals blocked (ServiceSignalsBlocked).
template <class F>
std::jthread startServiceThread(F&& body) {
  const ServiceSignalsBlocked blocked;
  return std::jthread(std::forward<F>(body));
}

}  // namespace pelmora::service
