/*
 * Sizes ipsets for their static entries and grows a set that is too small. growSet reads the set's
 * create line from "ipset save" and repeats it for the copy kGrowingSet with a larger maxelem. It
 * then swaps the copy in under the set's name and destroys the leftover.
 */
#include "router/set_room.hpp"

#include <algorithm>
#include <charconv>

#include "util/text.hpp"

namespace pelmora::router {
namespace {

// The service's own name for the copy; it lives only while a set is grown.
constexpr const char* kGrowingSet = "pelmora-grow";

// Splits on spaces, so runs of spaces yield no empty words: "create a  hash:net" gives create, a,
// hash:net.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> result;
  std::size_t at = 0;
  while (at < line.size()) {
    const auto begin = line.find_first_not_of(' ', at);
    if (begin == std::string_view::npos) break;
    const auto end = std::min(line.find(' ', begin), line.size());
    result.emplace_back(line.substr(begin, end - begin));
    at = end;
  }
  return result;
}

// The words of the set's "create" line as "ipset save" prints it; empty when it has none.
std::vector<std::string> savedCreateLine(const std::string& output, const std::string& set) {
  for (std::string_view line : util::splitLines(output)) {
    auto found = words(line);
    // At least three words are needed (create, the name, the type), and the name must match
    // exactly.
    if (found.size() >= 3 && found[0] == "create" && found[1] == set) return found;
  }
  return {};
}

// Returns the number after the first occurrence of key whose next word is wholly decimal. "maxelem
// 131072" gives 131072, while "maxelem x" is skipped.
std::optional<std::size_t> wordValue(const std::vector<std::string>& line, std::string_view key) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] != key) continue;
    std::size_t value = 0;
    const auto& text = line[i + 1];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) return value;
  }
  return std::nullopt;
}

void warn(process::Commands& commands, const std::string& set, const std::string& why) {
  commands.log().write("Предупреждение: не удалось расширить ipset " + set + ": " + why + "\n");
}

}  // namespace

std::map<std::string, std::size_t> entriesPerSet(const std::vector<SetEntry>& entries) {
  std::map<std::string, std::size_t> counts;
  for (const auto& item : entries) ++counts[item.set];
  return counts;
}

std::optional<std::size_t> roomNeeded(std::size_t staticEntries) {
  // 65536 static entries fit the default and give nullopt; 70000 give 70000 + 65536 = 135536.
  if (staticEntries <= kDefaultSetRoom) return std::nullopt;
  return staticEntries + kDefaultSetRoom;
}

void growSet(process::Commands& commands, const std::string& set, std::size_t room) {
  const auto saved = commands.runCommand("ipset", {"save", set});
  auto line = savedCreateLine(saved.output, set);
  if (!saved.ok() || line.empty()) {
    warn(commands, set, "ipset save не описал набор");
    return;
  }
  // A create line without maxelem counts as the default 65536. Enough room already means nothing
  // is changed.
  if (wordValue(line, "maxelem").value_or(kDefaultSetRoom) >= room) return;

  process::Args create = {"create", kGrowingSet};
  bool sized = false;
  // Starts at 2 to skip "create" and the set name, so the type and every option are copied. Only
  // the maxelem value is replaced.
  for (std::size_t i = 2; i < line.size(); ++i) {
    create.push_back(line[i]);
    if (line[i] == "maxelem" && i + 1 < line.size()) {
      create.push_back(std::to_string(room));
      ++i;
      sized = true;
    }
  }
  if (!sized) {
    create.push_back("maxelem");
    create.push_back(std::to_string(room));
  }
  // A copy left by an interrupted earlier attempt would make the creation fail.
  commands.runCommandUnreported("ipset", {"destroy", kGrowingSet});
  if (auto created = commands.runCommandWithCheck("ipset", create); !created) {
    warn(commands, set, created.error().text());
    return;
  }
  // The swap exchanges the two names, so the old, smaller set is now called kGrowingSet. It is the
  // same type because the type was copied.
  if (auto swapped = commands.runCommandWithCheck("ipset", {"swap", kGrowingSet, set}); !swapped) {
    warn(commands, set, swapped.error().text());
  }
  // This destroys the old set after a swap, or the unused copy when the swap failed.
  if (auto destroyed = commands.runCommandWithCheck("ipset", {"destroy", kGrowingSet});
      !destroyed) {
    warn(commands, set, destroyed.error().text());
  }
}

}  // namespace pelmora::router
