#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace pelmora::testing {

// Runs a program with an argument vector (looked up in PATH), its output into outputFile;
// true when it exits with status 0.
inline bool runProgram(const std::vector<std::string>& args,
                       const std::filesystem::path& outputFile) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A certificate authority made for one test run by test_ca.sh (the one the shell tests use
// too), and the server certificates it issues (for 127.0.0.1 and localhost). Nothing but the
// test trusts it.
class TestCa {
 public:
  TestCa(const TempDir& dir, std::string name) : dir_(dir), name_(std::move(name)) {
    ok_ = run({"ca", dir_.path().string(), name_});
  }

  bool ok() const { return ok_; }
  // The CA certificate in PEM: the bundle that a client under test is given.
  std::filesystem::path certificate() const { return dir_.file(name_ + "-ca.crt"); }
  // What openssl and the script said, for a failed test's message.
  std::string log() const { return readFile(dir_.file("openssl.log")) + readFile(scriptLog()); }

  // Issues a server certificate; false when it fails (see log()).
  bool issueServer(const std::string& server, std::filesystem::path& certOut,
                   std::filesystem::path& keyOut) {
    certOut = dir_.file(server + ".crt");
    keyOut = dir_.file(server + ".key");
    return run({"server", dir_.path().string(), name_, server, "IP:127.0.0.1", "DNS:localhost"});
  }

 private:
  std::filesystem::path scriptLog() const { return dir_.file(name_ + "-test-ca.log"); }
  bool run(std::vector<std::string> args) const {
    // The script lies beside this header; the tests run from the build tree.
    args.insert(args.begin(),
                (std::filesystem::path(__FILE__).parent_path() / "test_ca.sh").string());
    return runProgram(args, scriptLog());
  }

  const TempDir& dir_;
  std::string name_;
  bool ok_ = false;
};

}  // namespace pelmora::testing
