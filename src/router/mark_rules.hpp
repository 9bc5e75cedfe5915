#pragma once

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "process/commands.hpp"
#include "router/rci_client.hpp"
#include "util/error.hpp"

namespace pelmora::router {

// What an update of the rules learnt from the router.
struct MarkUpdate {
  bool routerAnswered = false;               // its policy document was read
  std::optional<util::Error> documentError;  // why it was not, when it was not
  std::vector<std::string> withoutMark;      // listed IPv4 sets whose policy it gave no mark
};

// The CONNMARK rules in mangle/PREROUTING that give every connection to an address of a
// policy's set the mark that the router reports for the policy. Every command runs
// unchecked and unlogged; only listing outputs are read.
class MarkRules {
 public:
  // The mark pattern is compiled here, once, when the process starts.
  MarkRules(process::Commands& commands, RciClient& rci);

  // Brings the rules of every listed set in line with the router's marks. Entry i of both
  // lists belongs to the same policy.
  MarkUpdate applyIptablesRules(const std::vector<std::string>& ipv4Sets,
                                const std::vector<std::string>& ipv6Sets);
  // Removes the rules of every listed set; the global restore rules stay.
  void cleanupIptablesRules(const std::vector<std::string>& ipv4Sets,
                            const std::vector<std::string>& ipv6Sets);

  void addIptablesRule(const std::string& tool, const std::string& set, const std::string& mark);
  void removeIptablesRules(const std::string& tool, const std::string& table,
                           const std::string& set);
  // The mark that the set's rules set now, lower-cased; empty when none is found.
  std::string getCurrentMarkIDFromCache(std::string_view listing, const std::string& set) const;

 private:
  void ensureGlobalRestoreRule(const std::string& tool);
  void updateSet(const std::string& tool, std::string_view cachedListing, const std::string& set,
                 const std::string& mark);

  process::Commands& commands_;
  RciClient& rci_;
  std::regex markPattern_;
};

}  // namespace pelmora::router
