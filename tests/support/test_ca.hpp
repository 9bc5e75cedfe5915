#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// A certificate authority made for one test run with the openssl command, and the server
// certificates it issues (for 127.0.0.1 and localhost). Nothing but the test trusts it.
class TestCa {
 public:
  TestCa(const TempDir& dir, std::string name) : dir_(dir), name_(std::move(name)) {
    ok_ = run({"openssl",
               "req",
               "-x509",
               "-newkey",
               "ec",
               "-pkeyopt",
               "ec_paramgen_curve:prime256v1",
               "-nodes",
               "-keyout",
               key(name_).string(),
               "-out",
               certificate().string(),
               "-days",
               "2",
               "-subj",
               "/CN=Pelmora test CA " + name_,
               "-addext",
               "basicConstraints=critical,CA:TRUE",
               "-addext",
               "keyUsage=critical,keyCertSign,cRLSign"});
  }

  bool ok() const { return ok_; }
  // The CA certificate in PEM: the bundle that a client under test is given.
  std::filesystem::path certificate() const { return dir_.file(name_ + "-ca.crt"); }
  std::string log() const { return readFile(dir_.file(name_ + "-openssl.log")); }

  // Issues a server certificate; false when openssl fails (see log()).
  bool issueServer(const std::string& server, std::filesystem::path& certOut,
                   std::filesystem::path& keyOut) {
    const auto request = dir_.file(server + ".csr");
    const auto extensions = dir_.write(server + ".ext",
                                       "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                       "basicConstraints=CA:FALSE\n"
                                       "keyUsage=critical,digitalSignature\n"
                                       "extendedKeyUsage=serverAuth\n");
    certOut = dir_.file(server + ".crt");
    keyOut = key(server);
    return run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", keyOut.string(), "-out", request.string(), "-subj",
                "/CN=localhost"}) &&
           run({"openssl", "x509", "-req", "-in", request.string(), "-CA", certificate().string(),
                "-CAkey", key(name_).string(), "-CAcreateserial", "-days", "2", "-extfile",
                extensions.string(), "-out", certOut.string()});
  }

 private:
  std::filesystem::path key(const std::string& owner) const { return dir_.file(owner + ".key"); }
  bool run(const std::vector<std::string>& args) const {
    return runProgram(args, dir_.file(name_ + "-openssl.log"));
  }

  const TempDir& dir_;
  std::string name_;
  bool ok_ = false;
};

}  // namespace pelmora::testing
