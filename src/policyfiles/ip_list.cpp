#include "policyfiles/ip_list.hpp"

#include <set>

#include "policyfiles/address_range.hpp"
#include "util/text.hpp"

namespace pelmora::policyfiles {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::vector<std::string> parseCIDRPolicies(std::string_view content) {
  std::set<std::string> names;
  for (std::string_view line : util::splitLines(content)) {
    line = util::trimSpace(line);
    if (line.empty() || startsWith(line, "##") || startsWith(line, "#/")) continue;
    if (line.front() != '/') continue;
    const std::string_view name = util::trimSpace(line.substr(1));
    // A name with a NUL would be cut short on its way into a command.
    if (!name.empty() && name.front() != '-' && name.find('\0') == std::string_view::npos)
      names.emplace(name);
  }
  return std::vector<std::string>(names.begin(), names.end());
}

std::vector<router::SetEntry> parseStaticRanges(std::string_view content) {
  std::vector<router::SetEntry> ranges;
  std::string section;
  for (std::string_view line : util::splitLines(content)) {
    line = util::trimSpace(line);
    if (line.empty() || startsWith(line, "#/")) {
      section.clear();
      continue;
    }
    if (startsWith(line, "##")) continue;
    if (line.front() == '/') {
      section = std::string(util::trimSpace(line.substr(1)));
      continue;
    }
    if (section.empty()) continue;
    // The range as the tool reads it: a prefix length with leading zeros would otherwise be
    // taken as octal or refused.
    const auto range = parseAddressRange(line);
    if (!range) continue;
    const router::IPSetPair sets = router::setPairOf(section);
    ranges.push_back({line.find(':') != std::string_view::npos ? sets.IPv6 : sets.IPv4, *range});
  }
  return ranges;
}

}  // namespace pelmora::policyfiles
