#include "policyfiles/ip_list.hpp"

#include <set>

#include "policyfiles/address_range.hpp"
#include "util/atomic_file.hpp"
#include "util/text.hpp"

namespace pelmora::policyfiles {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool setExists(service::Commands& commands, const std::string& set) {
  return commands.runCommand("ipset", {"list", set}).ok();
}

}  // namespace

std::optional<std::vector<std::string>> parseCIDRPolicies(const std::filesystem::path& path) {
  const auto content = util::readWholeFile(path);
  if (!content) return std::nullopt;
  std::set<std::string> names;
  for (std::string_view line : util::splitLines(*content)) {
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

void addCIDRToIPSets(const std::filesystem::path& path,
                     const std::vector<router::IPSetPair>& policies, service::Commands& commands) {
  const auto content = util::readWholeFile(path);
  if (!content || content->empty()) return;

  std::set<std::string> existing;
  for (const auto& pair : policies) {
    if (setExists(commands, pair.IPv4)) existing.insert(pair.IPv4);
    if (setExists(commands, pair.IPv6)) existing.insert(pair.IPv6);
  }

  std::string section;
  bool enabled = false;
  for (std::string_view line : util::splitLines(*content)) {
    line = util::trimSpace(line);
    if (line.empty() || startsWith(line, "#/")) {
      section.clear();
      enabled = false;
      continue;
    }
    if (startsWith(line, "##")) continue;
    if (line.front() == '/') {
      section = std::string(util::trimSpace(line.substr(1)));
      enabled = existing.contains(section) || existing.contains(section + "v6");
      continue;
    }
    if (section.empty() || !enabled) continue;
    const auto parsed = parseAddressRange(line);
    if (!parsed) continue;
    const std::string target = line.find(':') != std::string_view::npos ? section + "v6" : section;
    if (!existing.contains(target)) continue;
    const std::string& range = *parsed;
    if (auto added = commands.runCommandWithCheck("ipset", {"add", target, range, "timeout", "0"});
        !added) {
      commands.log().write("Предупреждение: не удалось добавить " + range + " в " + target + ": " +
                           added.error().text() + "\n");
    }
  }
}

}  // namespace pelmora::policyfiles
