#pragma once

#include <atomic>
#include <nlohmann/json.hpp>

#include "process/command_runner.hpp"
#include "process/console_log.hpp"
#include "router/rci_client.hpp"

namespace pelmora::fuzz {

// Answers the router's programs as a router with policy P would and counts the calls; it
// keeps nothing else, so millions of inputs cost no memory.
class CountingRunner final : public process::CommandRunner {
 public:
  process::CommandResult run(const std::string& program, const process::Args& args,
                             process::SessionMode) override {
    ++calls;
    if (program == "ndmc" && args.size() > 1 && args[1] == "opkg")
      return {"DNS override enabled\n", std::nullopt};
    if (args.size() == 1 && args[0] == "status") return {"alive\n", std::nullopt};
    if (program == "ipset" && args.size() == 2 && args[0] == "list" && args[1] == "-n")
      return {"P\nPv6\n", std::nullopt};
    return {};
  }
  std::atomic<std::size_t> calls = 0;
};

// The router's HTTP interface: one policy P with its default route through Wireguard0.
class CountingRci final : public router::RciClient {
 public:
  util::Result<nlohmann::json> fetchRCIData(std::string_view documentPath) override {
    ++requests;
    if (documentPath.starts_with("/show/ip/policy")) {
      return nlohmann::json::parse(
          R"({"P":{"mark":"ffffaaa","route":[{"destination":"0.0.0.0/0","interface":"Wireguard0"}]}})");
    }
    return nlohmann::json::parse(R"([{"id":"Wireguard0","description":"vpn"}])");
  }
  std::atomic<std::size_t> requests = 0;
};

// Keeps no console lines.
class NullLog final : public process::ConsoleLog {
 public:
  void write(std::string_view) override {}
};

}  // namespace pelmora::fuzz
