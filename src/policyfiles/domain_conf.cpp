#include "policyfiles/domain_conf.hpp"

#include <optional>
#include <set>

#include "util/text.hpp"

namespace pelmora::policyfiles {
namespace {

using util::trimSpace;

// The set part of an entry line is cut at the first comma, space or tab.
std::string_view policyNameOfSetPart(std::string_view setPart) {
  const std::size_t cut = setPart.find_first_of(", \t");
  return trimSpace(setPart.substr(0, cut));
}

bool holdsNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// A name that a tool would take for an option, or that a command would cut short at a NUL,
// never reaches a command.
bool usableName(std::string_view name) {
  return !name.empty() && name.front() != '-' && !holdsNul(name);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::set<std::string> activePolicyNames(std::string_view content) {
  std::set<std::string> names;
  for (std::string_view line : util::splitLines(content)) {
    line = trimSpace(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t slash = line.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view name = policyNameOfSetPart(line.substr(slash + 1));
    if (usableName(name)) names.emplace(name);
  }
  return names;
}

struct EntryLine {
  bool active;
  std::string_view domains;
  std::string_view policy;
};

// Reads an entry line as the document reader does (at the last "/"); nullopt for a line
// without "/". The line is trimmed and is no description line.
std::optional<EntryLine> readEntryLine(std::string_view line) {
  const bool active = line.front() != '#';
  if (!active) line.remove_prefix(1);
  const std::size_t slash = line.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return EntryLine{active, trimSpace(line.substr(0, slash)),
                   policyNameOfSetPart(line.substr(slash + 1))};
}

bool holdsLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Whether a policy name reads back as written: not empty, no comment or option mark in
// front, and nothing that ends the set part or splits the line.
bool writableName(std::string_view name) {
  return usableName(name) && name.front() != '#' &&
         name.find_first_of(",/") == std::string_view::npos && !util::containsSpace(name);
}

// Whether a domains text reads back as written and can reach AdGuard Home whole.
bool writableDomains(std::string_view text) {
  return !holdsLineBreak(text) && !holdsNul(text) && text.find('/') == std::string_view::npos &&
         !startsWith(trimSpace(text), "#");
}

// Whether the writer gives back a line that reads as this entry with this description.
bool representable(const EntryLine& entry, std::string_view description) {
  return writableName(entry.policy) && writableDomains(entry.domains) &&
         !holdsLineBreak(description);
}

util::Status checkEntry(const std::string& policy, const PolicyEntry& entry) {
  if (!writableDomains(entry.domains)) {
    return util::fail("недопустимый список доменов в политике " + policy);
  }
  if (holdsLineBreak(entry.description)) {
    return util::fail("перевод строки в описании записи политики " + policy);
  }
  return {};
}

// The IPv6 set of a policy is its name followed by "v6": a written policy of that name would
// share the set and the routing of the other.
util::Status checkDistinctSets(const PolicyConfig& config) {
  for (const auto& [name, entries] : config) {
    if (entries.empty()) continue;
    const auto twin = config.find(name + "v6");
    if (twin != config.end() && !twin->second.empty()) {
      return util::fail("имя политики " + name + "v6 совпадает с именем IPv6-набора политики " +
                        name);
    }
  }
  return {};
}

// An entry line as read, with the description line in front of it, if any.
struct ReadEntry {
  EntryLine entry;
  std::string description;
  std::optional<std::string_view> descriptionLine;
  std::string_view line;
};

struct ReadDocument {
  PolicyConfig config;
  // The lines, as they stand in the file, of the entries that the document does not carry,
  // each after its description line.
  std::vector<std::string_view> keptLines;
};

ReadDocument readDocument(std::string_view content) {
  std::vector<ReadEntry> read;
  std::optional<std::string_view> descriptionLine;
  for (const std::string_view raw : util::splitLines(content)) {
    const std::string_view line = trimSpace(raw);
    if (line.empty()) continue;
    if (startsWith(line, "##")) {
      descriptionLine = raw;
      continue;
    }
    const auto entry = readEntryLine(line);
    if (!entry) continue;
    const std::string description =
        descriptionLine ? std::string(trimSpace(trimSpace(*descriptionLine).substr(2))) : "";
    read.push_back({*entry, description, descriptionLine, raw});
    // A description belongs only to the entry line that follows it.
    descriptionLine.reset();
  }

  ReadDocument document;
  for (const auto& name : activePolicyNames(content)) document.config[name];
  // Policies whose lines are all switched off: keyed by the name of their inactive lines.
  for (const auto& r : read) {
    if (!r.entry.active && representable(r.entry, r.description))
      document.config[std::string(r.entry.policy)];
  }
  for (const auto& r : read) {
    const auto policy = document.config.find(std::string(r.entry.policy));
    if (policy != document.config.end() && representable(r.entry, r.description)) {
      policy->second.push_back(
          PolicyEntry{std::string(r.entry.domains), r.entry.active, r.description});
      continue;
    }
    if (r.descriptionLine) document.keptLines.push_back(*r.descriptionLine);
    document.keptLines.push_back(r.line);
  }
  return document;
}

}  // namespace

std::vector<std::string> parseDomainConf(std::string_view content) {
  const std::set<std::string> names = activePolicyNames(content);
  return std::vector<std::string>(names.begin(), names.end());
}

PolicyConfig parseConfig(std::string_view content) {
  return readDocument(content).config;
}

util::Result<std::string> buildConfigContent(const PolicyConfig& config) {
  for (const auto& [policy, entries] : config) {
    if (!entries.empty() && !writableName(policy)) {
      return util::fail("недопустимое имя политики \"" + policy + "\"");
    }
    for (const auto& entry : entries) {
      if (auto checked = checkEntry(policy, entry); !checked)
        return std::unexpected(checked.error());
    }
  }
  if (auto distinct = checkDistinctSets(config); !distinct)
    return std::unexpected(distinct.error());

  std::string content;
  const auto emit = [&](std::string_view line) {
    if (!content.empty()) content += '\n';
    content += line;
  };
  for (const auto& [policy, entries] : config) {
    for (const auto& entry : entries) {
      if (!trimSpace(entry.description).empty()) emit("##" + entry.description);
      emit((entry.active ? "" : "#") + entry.domains + "/" + policy + "," + policy + "v6");
    }
  }
  return content;
}

std::string withUnrepresentedLines(std::string content, std::string_view current) {
  for (const std::string_view line : readDocument(current).keptLines) {
    if (!content.empty()) content += '\n';
    content += line;
  }
  return content;
}

}  // namespace pelmora::policyfiles
