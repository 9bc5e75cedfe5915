#include "service/lifecycle.hpp"

#include <csignal>
#include <optional>

#include "service/pid_file.hpp"
#include "service/signals.hpp"
#include "util/atomic_file.hpp"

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

util::Status run(const std::filesystem::path& pidFile,
                 const std::vector<std::filesystem::path>& savedFiles, RouterJob& job,
                 const std::function<void()>& startPanel) {
  if (auto taken = createPIDFile(pidFile); !taken) return taken;
  const PidFileRemover remover(pidFile);
  // Only now: a second instance, refused above, must not remove a running save's file.
  for (const auto& file : savedFiles) util::removeLeftoverTemporaries(file);

  // Until the start-up is done, SIGINT and SIGTERM end the process by their default action.
  // The signals are taken over before its last line: once "Приложение успешно запущено" is
  // out, a stop always leads to the orderly cleanup. The init script waits for that line
  // before it sends SIGTERM. It is also before any other thread starts, so a SIGTERM while
  // the panel comes up is queued too.
  std::optional<SignalQueue> signals;
  if (auto started = job.runStartUpSequence([&signals] { signals.emplace(); }); !started) {
    return started;
  }
  startPanel();
  while (true) {
    const int sig = signals->take();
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
