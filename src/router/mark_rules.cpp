/*
 * Keeps the iptables and ip6tables mangle PREROUTING rules that mark connections to each policy's
 * sets, using the mark that the router's RCI policy document gives the policy. applyIptablesRules
 * fetches and reads that document, makes sure each tool has a global restore rule, and takes one
 * listing per tool. It then adds rules for each IPv4 set, and for the IPv6 set at the same index,
 * or replaces them when the mark in the listing differs. Rules are found by the "--match-set <set>
 * " text of listing lines and deleted by replaying their "-A" line as "-D".
 */
#include "router/mark_rules.hpp"

#include <array>
#include <map>
#include <optional>

#include "util/text.hpp"

namespace pelmora::router {
namespace {

// Index 0 is the IPv4 tool and index 1 the IPv6 tool; the loops over the two set lists rely on
// this order.
constexpr std::array<const char*, 2> kTools = {"iptables", "ip6tables"};

// With both masks full, the whole connection mark is copied onto the packet mark.
const process::Args kRestoreMarkTail = {"-j",         "CONNMARK", "--restore-mark", "--nfmask",
                                        "0xffffffff", "--ctmask", "0xffffffff"};

// The trailing space keeps the pattern for set "vpn" from matching "--match-set vpnv6 ".
std::string setPattern(const std::string& set) {
  return "--match-set " + set + " ";
}

// "0X" goes too: the prefix is taken off after lower-casing.
std::string normaliseMark(std::string_view mark) {
  // "0xFF", "0Xff" and "ff" all give "ff", so marks compare equal however they were written.
  std::string lower = util::asciiLower(mark);
  if (lower.starts_with("0x")) lower.erase(0, 2);
  return lower;
}

process::Args concat(process::Args head, const process::Args& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The policy name -> mark of the RCI policy document; nullopt when the document is not an
// object of objects (or nulls). A policy without a string mark has no entry.
std::optional<std::map<std::string, std::string>> marksOf(const nlohmann::json& document) {
  if (!document.is_object()) return std::nullopt;
  std::map<std::string, std::string> marks;
  for (const auto& [policy, value] : document.items()) {
    // A null policy is skipped, not refused; any other value that is not an object refuses the
    // whole document.
    if (value.is_null()) continue;
    if (!value.is_object()) return std::nullopt;
    const auto mark = value.find("mark");
    if (mark != value.end() && mark->is_string()) {
      marks.emplace(policy, normaliseMark(mark->get_ref<const std::string&>()));
    }
  }
  return marks;
}

}  // namespace

// The pattern matches either the --set-xmark or the --set-mark spelling, with an optional full
// mask; group 2 holds the hex digits.
MarkRules::MarkRules(process::Commands& commands, RciClient& rci)
    : commands_(commands),
      rci_(rci),
      markPattern_("--(set-xmark|set-mark) 0x([0-9a-fA-F]+)(?:/0xffffffff)?",
                   std::regex::ECMAScript | std::regex::optimize) {}

MarkUpdate MarkRules::applyIptablesRules(const std::vector<std::string>& ipv4Sets,
                                         const std::vector<std::string>& ipv6Sets) {
  MarkUpdate update;
  auto document = rci_.fetchRCIData("/show/ip/policy/");
  if (!document) {
    update.documentError = std::move(document.error());
    return update;
  }
  const auto marks = marksOf(*document);
  if (!marks) {
    update.documentError = util::Error("the policy document is not an object of policies");
    return update;
  }
  // No rule is touched unless the document was fetched and read as policies.
  update.routerAnswered = true;

  for (const char* tool : kTools) ensureGlobalRestoreRule(tool);

  // One listing per tool, taken after the restore rules are ensured and before any change, serves
  // every set's mark lookup.
  std::array<std::string, kTools.size()> cache;
  for (std::size_t t = 0; t < kTools.size(); ++t) {
    cache[t] = commands_.runCommand(kTools[t], {"-t", "mangle", "-S"}).output;
  }

  for (std::size_t i = 0; i < ipv4Sets.size(); ++i) {
    const auto mark = marks->find(ipv4Sets[i]);
    // A set whose policy has no mark keeps whatever rules it has, and so does the IPv6 set at its
    // index.
    if (mark == marks->end()) {
      update.withoutMark.push_back(ipv4Sets[i]);
      continue;
    }
    updateSet(kTools[0], cache[0], ipv4Sets[i], mark->second);
    // The IPv6 set shares the mark of the IPv4 set at the same index; IPv6 sets beyond the length
    // of the IPv4 list are never touched.
    if (i < ipv6Sets.size()) updateSet(kTools[1], cache[1], ipv6Sets[i], mark->second);
  }
  return update;
}

void MarkRules::ensureGlobalRestoreRule(const std::string& tool) {
  // Inserted at position 1, the global rule comes ahead of the per-set rules, which are appended.
  const auto chain = commands_.runCommand(tool, {"-w", "-t", "mangle", "-S", "PREROUTING"});
  // Any rule that restores the mark counts, a set restore rule included.
  if (chain.output.find("CONNMARK --restore-mark") != std::string::npos) return;
  commands_.runCommand(tool, concat({"-w", "-t", "mangle", "-I", "PREROUTING", "1", "-m",
                                     "conntrack", "--ctstate", "ESTABLISHED,RELATED"},
                                    kRestoreMarkTail));
}

void MarkRules::updateSet(const std::string& tool, std::string_view cachedListing,
                          const std::string& set, const std::string& mark) {
  // Empty when no line for the set carries a mark; a set whose rules already carry this mark is
  // left as it stands.
  const std::string current = normaliseMark(getCurrentMarkIDFromCache(cachedListing, set));
  if (current.empty()) {
    addIptablesRule(tool, set, mark);
  } else if (current != mark) {
    removeIptablesRules(tool, "mangle", set);
    addIptablesRule(tool, set, mark);
  }
}

void MarkRules::cleanupIptablesRules(const std::vector<std::string>& ipv4Sets,
                                     const std::vector<std::string>& ipv6Sets) {
  for (std::size_t i = 0; i < ipv4Sets.size(); ++i) {
    removeIptablesRules(kTools[0], "mangle", ipv4Sets[i]);
    if (i < ipv6Sets.size()) removeIptablesRules(kTools[1], "mangle", ipv6Sets[i]);
  }
}

void MarkRules::addIptablesRule(const std::string& tool, const std::string& set,
                                const std::string& mark) {
  // Clearing the set's rules first means a repeated call leaves one group of rules, not
  // duplicates.
  removeIptablesRules(tool, "mangle", set);
  const std::string markArg = "0x" + mark;
  const process::Args matchSet = {"-m", "set", "--match-set", set, "dst"};
  // Each set gets three appended rules: a set-mark rule for established or related connections,
  // one for new connections, then a restore of the mark onto the packet.
  for (const char* state : {"ESTABLISHED,RELATED", "NEW"}) {
    commands_.runCommand(tool, concat(concat({"-w", "-t", "mangle", "-A", "PREROUTING", "-m",
                                              "conntrack", "--ctstate", state},
                                             matchSet),
                                      {"-j", "CONNMARK", "--set-mark", markArg}));
  }
  commands_.runCommand(
      tool, concat(concat({"-w", "-t", "mangle", "-A", "PREROUTING"}, matchSet), kRestoreMarkTail));
}

void MarkRules::removeIptablesRules(const std::string& tool, const std::string& table,
                                    const std::string& set) {
  const auto listing = commands_.runCommand(tool, {"-w", "-t", table, "-S"});
  const std::string pattern = setPattern(set);
  std::vector<process::Args> deletions;
  util::forEachListingLine(listing.output, [&](std::string_view line) {
    if (!line.starts_with("-A PREROUTING") || line.find(pattern) == std::string_view::npos) {
      return;
    }
    std::vector<std::string> words = util::splitFields(line);
    // "-A PREROUTING -m set --match-set vpn dst …" becomes "-w -t mangle -D PREROUTING -m set
    // --match-set vpn dst …", deleting that exact rule; all deletions run after the listing has
    // been walked.
    words.erase(words.begin());
    deletions.push_back(concat({"-w", "-t", table, "-D"}, words));
  });
  for (const auto& deletion : deletions) commands_.runCommand(tool, deletion);
}

std::string MarkRules::getCurrentMarkIDFromCache(std::string_view listing,
                                                 const std::string& set) const {
  const std::string pattern = setPattern(set);
  std::string mark;
  std::match_results<std::string_view::const_iterator> match;
  util::forEachListingLine(listing, [&](std::string_view line) {
    // The first line that names the set and carries a mark wins; later lines are skipped.
    if (!mark.empty() || line.find(pattern) == std::string_view::npos) return;
    if (std::regex_search(line.begin(), line.end(), match, markPattern_)) {
      // "--set-xmark 0x1A/0xffffffff" gives "1a": no "0x", no mask, lower case.
      mark = util::asciiLower(match[2].str());
    }
  });
  return mark;
}

}  // namespace pelmora::router
