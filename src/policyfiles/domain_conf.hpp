#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace pelmora::policyfiles {

// One entry line of the domain list file.
struct PolicyEntry {
  std::string domains;
  bool active = true;
  std::string description;

  bool operator==(const PolicyEntry&) const = default;
};

// The policy configuration document: each policy name with its entries in file order.
// A std::map keeps the names in ascending byte order, the order in which they are served.
using PolicyConfig = std::map<std::string, std::vector<PolicyEntry>>;

// The distinct policy names of the active entry lines of the file's text, in no fixed order.
// Names that begin with "-" are skipped: a tool would take one for an option.
std::vector<std::string> parseDomainConf(std::string_view content);

// Every entry of the policies of the file's text, switched on or off, with its description.
// Policies whose entries are all switched off are carried too, so that a save keeps them.
// An entry that the writer could not give back as it reads (a hand-written line with a "/"
// in its domains, a line break inside, a name that can't be written) is left out: its line
// stays in the file through saves (withUnrepresentedLines).
PolicyConfig parseConfig(std::string_view content);

// The complete new text of the file for a configuration. Refuses texts that would not read
// back as written, and a policy named as another policy's IPv6 set (its name followed by
// "v6"). A policy without entries writes nothing.
util::Result<std::string> buildConfigContent(const PolicyConfig& config);

// The new text followed by the lines of the current text whose entries the configuration
// does not carry (each after its description line), as they stand, so that a save from the
// panel loses no hand-written line.
std::string withUnrepresentedLines(std::string content, std::string_view current);

}  // namespace pelmora::policyfiles
