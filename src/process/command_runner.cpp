#include "process/command_runner.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "util/descriptor.hpp"

extern char** environ;

namespace pelmora::process {
namespace {

util::Error startError(const std::string& program, int err) {
  if (err == ENOENT && program.find('/') == std::string::npos) {
    return util::Error("exec: \"" + program + "\": executable file not found in $PATH");
  }
  // A refusal for want of a process or memory is marked as a system limit.
  return util::systemError("fork/exec " + program, err);
}

util::Error exitError(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* description = sigdescr_np(sig);
    return util::Error(std::string("signal: ") +
                       (description ? description : "signal " + std::to_string(sig)));
  }
  return util::Error("exit status " + std::to_string(WEXITSTATUS(status)));
}

// Owns the spawn attributes and file actions, so every return path releases them.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child must see a clean slate whatever the service blocks or ignores: AdGuard Home,
  // started from here, would otherwise ignore its own stop signal.
  int prepare(int pipeWriteEnd, SessionMode mode) {
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGPIPE}) sigaddset(&defaults, sig);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (mode == SessionMode::kNewSession) flags |= POSIX_SPAWN_SETSID;
    if (int err = posix_spawnattr_setsigmask(&attr_, &empty)) return err;
    if (int err = posix_spawnattr_setsigdefault(&attr_, &defaults)) return err;
    if (int err = posix_spawnattr_setflags(&attr_, flags)) return err;
    if (int err =
            posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) {
      return err;
    }
    if (int err = posix_spawn_file_actions_adddup2(&actions_, pipeWriteEnd, STDOUT_FILENO)) {
      return err;
    }
    if (int err = posix_spawn_file_actions_adddup2(&actions_, pipeWriteEnd, STDERR_FILENO)) {
      return err;
    }
    // Our own descriptors are close-on-exec, but libraries open some that are not (libcurl's
    // internal socket pairs); the child must inherit none of them.
    return posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

CommandResult ProcessRunner::run(const std::string& program, const Args& args, SessionMode mode) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return {"", util::systemError("pipe for " + program, errno)};
  }
  const util::Descriptor readEnd(fds[0]);
  util::Descriptor writeEnd(fds[1]);
  SpawnSetup setup;
  if (int err = setup.prepare(writeEnd.get(), mode)) return {"", startError(program, err)};

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawnp searches PATH only for a name without a slash, as the system's exec does.
  const int err =
      posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  // Only the child holds the write end now, so the read ends when the child does.
  static_cast<void>(writeEnd.close());
  if (err != 0) return {"", startError(program, err)};

  CommandResult result;
  static_cast<void>(util::readAll(readEnd.get(), result.output));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.error = util::Error("wait for " + program + ": " + std::strerror(errno));
      return result;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result.error = exitError(status);
  return result;
}

}  // namespace pelmora::process
