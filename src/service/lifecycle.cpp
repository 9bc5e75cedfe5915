#include "service/lifecycle.hpp"

#include <csignal>

#include "service/pid_file.hpp"
#include "service/signals.hpp"

namespace pelmora::service {
namespace {

class PidFileRemover {
 public:
  explicit PidFileRemover(const std::filesystem::path& path) : path_(path) {}
  ~PidFileRemover() { static_cast<void>(removePIDFile(path_)); }
  PidFileRemover(const PidFileRemover&) = delete;
  PidFileRemover& operator=(const PidFileRemover&) = delete;

 private:
  const std::filesystem::path& path_;
};

}  // namespace

util::Status run(const std::filesystem::path& pidFile, RouterJob& job,
                 const std::function<void()>& startPanel) {
  if (auto taken = createPIDFile(pidFile); !taken) return taken;
  const PidFileRemover remover(pidFile);

  // Until the start-up is done, SIGINT and SIGTERM end the process by their default action.
  if (auto started = job.runStartUpSequence(); !started) return started;

  // Signals are taken over before any other thread starts, so a SIGTERM that arrives while
  // the panel comes up leads to the orderly cleanup rather than a kill with rules in place.
  SignalQueue signals;
  startPanel();
  while (true) {
    const int sig = signals.take();
    if (sig == SIGUSR1) {
      job.refreshMarkRules();
      continue;
    }
    break;
  }
  job.cleanup();
  return {};
}

}  // namespace pelmora::service
