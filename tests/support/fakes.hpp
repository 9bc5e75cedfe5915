#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "process/command_runner.hpp"
#include "process/console_log.hpp"

namespace pelmora::testing {

// Collects console messages; text() joins them as they would appear on the console.
class MemoryLog final : public process::ConsoleLog {
 public:
  void write(std::string_view message) override {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(message);
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::string text() const {
    std::string joined;
    for (const auto& m : messages()) joined += m;
    return joined;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

struct RecordedCall {
  std::string program;
  process::Args args;
  process::SessionMode mode;

  // "program arg1 arg2", handy for comparing whole sequences.
  std::string line() const {
    std::string text = program;
    for (const auto& a : args) text += " " + a;
    return text;
  }
};

// Records every command and answers with what the responder says (success with no output
// when there is no responder). The log, when given, also receives "$ program args" markers
// so tests can check the order of commands and messages together.
class RecordingRunner final : public process::CommandRunner {
 public:
  using Responder = std::function<process::CommandResult(const RecordedCall&)>;

  explicit RecordingRunner(Responder responder = {}, MemoryLog* trace = nullptr)
      : responder_(std::move(responder)), trace_(trace) {}

  process::CommandResult run(const std::string& program, const process::Args& args,
                             process::SessionMode mode) override {
    RecordedCall call{program, args, mode};
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    if (trace_) trace_->write("$ " + call.line() + "\n");
    return responder_ ? responder_(call) : process::CommandResult{};
  }

  std::vector<RecordedCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    for (const auto& c : calls()) result.push_back(c.line());
    return result;
  }
  void setResponder(Responder responder) { responder_ = std::move(responder); }

 private:
  Responder responder_;
  MemoryLog* trace_;
  mutable std::mutex mutex_;
  std::vector<RecordedCall> calls_;
};

inline process::CommandResult failed(std::string output, std::string error = "exit status 1") {
  return {std::move(output), util::Error(std::move(error))};
}

// A program that the system refused to start, as the runner reports it when the service
// has no descriptor left for the pipe.
inline process::CommandResult refused(const std::string& program) {
  return {"", util::Error::systemLimit("pipe for " + program + ": Too many open files")};
}

inline process::CommandResult succeeded(std::string output = "") {
  return {std::move(output), std::nullopt};
}

}  // namespace pelmora::testing
