#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

extern char** environ;

namespace pelmora::testing {

// The HTTPS server of https_server.py (its routes are listed there), run as a child process on
// a free port of 127.0.0.1 with a certificate that the given CA issues. The files that it
// serves under /files/ are written with writeFile.
class HttpsTestServer {
 public:
  HttpsTestServer(const TempDir& dir, TestCa& ca, const std::string& name)
      : root_(dir.file(name + "-files")), log_(dir.file(name + "-requests.log")) {
    std::filesystem::create_directories(root_);
    std::filesystem::path cert;
    std::filesystem::path key;
    if (!ca.issueServer(name, cert, key)) return;
    // The script lies beside this header; the tests run from the build tree.
    const auto script = std::filesystem::path(__FILE__).parent_path() / "https_server.py";
    std::vector<std::string> args{"/usr/bin/python3", script.string(), cert.string(),
                                  key.string(),       root_.string(),  log_.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) pid_ = -1;
    // The first line of its output is the port; it is written once the socket listens.
    std::string line;
    char c = 0;
    while (pid_ > 0 && ::read(pipeEnds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(pipeEnds[0]);
    if (!line.empty()) port_ = std::stoi(line);
  }

  ~HttpsTestServer() { stop(); }
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  void writeFile(const std::string& name, std::string_view content) const {
    std::ofstream(root_ / name, std::ios::binary) << content;
  }

  // The log lines so far: "GET <target>" per request, "gone <path>" per client that left.
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(log_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::size_t countLog(std::string_view line) const {
    const auto lines = log();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // Waits up to the limit for a line to appear in the log (the server writes some of them
  // after the client has seen the answer end).
  bool awaitLog(std::string_view line, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (countLog(line) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace pelmora::testing
