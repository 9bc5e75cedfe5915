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

// Starts a thread in which SIGINT, SIGTERM and SIGUSR1 are blocked from its first
// instruction, so that only the signal loop takes them.
template <class F>
std::jthread startServiceThread(F&& body);

void blockServiceSignals(sigset_t* previous);
void restoreSignalMask(const sigset_t& previous);

template <class F>
std::jthread startServiceThread(F&& body) {
  sigset_t previous;
  blockServiceSignals(&previous);
  std::jthread thread(std::forward<F>(body));
  restoreSignalMask(previous);
  return thread;
}

}  // namespace pelmora::service
