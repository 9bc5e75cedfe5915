#include "process/command_runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <vector>

#include "support/descriptors_taken.hpp"
#include "support/temp_dir.hpp"

namespace pelmora::process {
namespace {

CommandResult runSh(const std::string& script, SessionMode mode = SessionMode::kInherit) {
  ProcessRunner runner;
  return runner.run("sh", {"-c", script}, mode);
}

TEST(ProcessRunner, CollectsBothStreamsAndJudgesTheExitStatus) {
  struct Case {
    const char* script;
    const char* output;
    const char* error;  // "" for success
  };
  const Case cases[] = {
      {"echo only-error >&2", "only-error\n", ""},
      {"echo out; echo err >&2; echo out2", "out\nerr\nout2\n", ""},
      {"echo failing; exit 3", "failing\n", "exit status 3"},
      {"kill -TERM $$", "", "signal: Terminated"},
      {"kill -KILL $$", "", "signal: Killed"},
      {"cat", "", ""},  // standard input is the null device: end of file at once
  };
  for (const auto& c : cases) {
    const CommandResult result = runSh(c.script);
    EXPECT_EQ(result.output, c.output) << c.script;
    EXPECT_EQ(result.error ? result.error->text() : "", c.error) << c.script;
  }
}

TEST(ProcessRunner, ProgramThatCannotStartIsNamedInTheError) {
  testing::TempDir dir;
  const auto notExecutable = dir.write("script", "#!/bin/sh\necho hi\n");
  ::chmod(notExecutable.c_str(), 0644);
  ProcessRunner runner;

  const CommandResult missing = runner.run("pelmora-no-such-program", {}, SessionMode::kInherit);
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_EQ(missing.error->text(),
            "exec: \"pelmora-no-such-program\": executable file not found in $PATH");
  EXPECT_EQ(missing.output, "");

  const CommandResult denied = runner.run(notExecutable.string(), {}, SessionMode::kInherit);
  ASSERT_TRUE(denied.error.has_value());
  EXPECT_EQ(denied.error->text(), "fork/exec " + notExecutable.string() + ": Permission denied");

  const CommandResult absent =
      runner.run("/nonexistent/S99adguardhome", {"start"}, SessionMode::kNewSession);
  ASSERT_TRUE(absent.error.has_value());
  EXPECT_EQ(absent.error->text(),
            "fork/exec /nonexistent/S99adguardhome: No such file or directory");
}

// No descriptor left for the pipe: a start refused for a system limit, which the error says
// and marks as such.
TEST(ProcessRunner, StartRefusedForWantOfDescriptorsIsASystemLimit) {
  ProcessRunner runner;
  CommandResult result;
  {
    const testing::DescriptorsTaken taken;
    result = runner.run("true", {}, SessionMode::kInherit);
  }
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->text(), "pipe for true: Too many open files");
  EXPECT_TRUE(result.error->isSystemLimit());
  EXPECT_EQ(result.output, "");
  // Descriptors free again: the same program runs, and an ordinary failure is no system limit.
  EXPECT_TRUE(runner.run("true", {}, SessionMode::kInherit).ok());
  const CommandResult failing = runner.run("false", {}, SessionMode::kInherit);
  ASSERT_TRUE(failing.error.has_value());
  EXPECT_FALSE(failing.error->isSystemLimit());
}

TEST(ProcessRunner, EachArgumentArrivesWhole) {
  ProcessRunner runner;
  const CommandResult result =
      runner.run("printf", {"%s|", "a b", "", "$HOME", "*", "'q'"}, SessionMode::kInherit);
  EXPECT_EQ(result.output, "a b||$HOME|*|'q'|");
  EXPECT_FALSE(result.error.has_value());
}

// Fields 1 (process number) and 6 (session) of the child's own stat line.
std::pair<std::string, std::string> pidAndSession(SessionMode mode) {
  ProcessRunner runner;
  const CommandResult result = runner.run("cat", {"/proc/self/stat"}, mode);
  std::istringstream fields(result.output);
  std::string pid, comm, state, ppid, pgrp, session;
  fields >> pid >> comm >> state >> ppid >> pgrp >> session;
  return {pid, session};
}

TEST(ProcessRunner, DetachedChildLeadsASessionOfItsOwn) {
  const auto [detachedPid, detachedSession] = pidAndSession(SessionMode::kNewSession);
  EXPECT_EQ(detachedPid, detachedSession);
  const auto [pid, session] = pidAndSession(SessionMode::kInherit);
  EXPECT_EQ(session, std::to_string(::getsid(0)));
  EXPECT_NE(pid, session);
}

std::string statusField(const std::string& status, const std::string& name) {
  const auto at = status.find(name + ":\t");
  return at == std::string::npos ? "" : status.substr(at + name.size() + 2, 16);
}

TEST(ProcessRunner, ChildStartsWithCleanSignalState) {
  // What the service does to itself: SIGUSR1 and SIGPIPE ignored, the stop signals blocked.
  auto oldUsr1 = std::signal(SIGUSR1, SIG_IGN);
  auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);

  ProcessRunner runner;
  const CommandResult result = runner.run("cat", {"/proc/self/status"}, SessionMode::kNewSession);

  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::signal(SIGUSR1, oldUsr1);
  std::signal(SIGPIPE, oldPipe);

  EXPECT_EQ(statusField(result.output, "SigBlk"), "0000000000000000");
  const unsigned long ignored = std::stoul(statusField(result.output, "SigIgn"), nullptr, 16);
  for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGPIPE}) {
    EXPECT_EQ(ignored & (1ul << (sig - 1)), 0u) << "signal " << sig << " still ignored";
  }
}

// The descriptors above the standard three that a child of the runner holds, as
// "fd -> target" lines, leaving out what find itself opens (the listed directory and its
// working directory).
std::vector<std::string> inheritedDescriptors() {
  ProcessRunner runner;
  const CommandResult result = runner.run(
      "find", {"/proc/self/fd", "-mindepth", "1", "-printf", "%f -> %l\\n"}, SessionMode::kInherit);
  std::vector<std::string> inherited;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    const int fd = std::stoi(line);
    const std::string target = line.substr(line.find(" -> ") + 4);
    if (fd > 2 && !target.starts_with("/proc/") && target != std::filesystem::current_path()) {
      inherited.push_back(line);
    }
  }
  return inherited;
}

TEST(ProcessRunner, ChildInheritsNoDescriptor) {
  // Descriptors that the process holds without close-on-exec stay behind too.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  EXPECT_EQ(inheritedDescriptors(), std::vector<std::string>{});
  ::close(leaky);
}

}  // namespace
}  // namespace pelmora::process
