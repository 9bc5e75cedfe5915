#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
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

// The distinct policy names of the active entry lines, in no fixed order; nullopt when the
// file can't be read. Names that begin with "-" are skipped: a tool would take one for an
// option.
std::optional<std::vector<std::string>> parseDomainConf(const std::filesystem::path& path);

// Every entry of the policies of the file, switched on or off, with its description.
// Policies whose entries are all switched off are carried too, so that a save keeps them.
// An entry that the writer could not give back as it reads (a hand-written line with a "/"
// in its domains, a line break inside, a name that can't be written) is left out: its line
// stays in the file through saves (writeDomainConf). An unreadable file gives the empty
// document.
PolicyConfig parseConfig(const std::filesystem::path& path);

// The complete new text of the file for a posted document (JSON object or null). Refuses a
// document of another shape, and texts that would not read back as written.
// Refuses a policy named as another policy's IPv6 set (its name followed by "v6").
util::Result<std::string> buildConfigContent(const nlohmann::json& document);

// The document as served: policies in byte order, entry keys active, description, domains.
nlohmann::json configToJson(const PolicyConfig& config);

// Replaces the file in one step with mode 0644: the content, then the lines of the current
// file whose entries the document does not carry (each after its description line), as they
// stand, so that a save from the panel loses no hand-written line.
util::Status writeDomainConf(const std::filesystem::path& path, std::string_view content);

}  // namespace pelmora::policyfiles
