#include "router/static_ranges.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>

#include "util/descriptor.hpp"

namespace pelmora::router {
namespace {

// A name that the restore format would split or quote differently from the one argument of a
// single command; entries of such a set are added one by one.
bool fitsRestoreLine(const std::string& set) {
  return !set.empty() && set.front() != '-' && std::ranges::all_of(set, [](char c) {
    return c > ' ' && c < 0x7f && c != '"' && c != '\\' && c != '#';
  });
}

void addSingle(process::Commands& commands, const SetEntry& item) {
  if (auto added =
          commands.runCommandWithCheck("ipset", {"add", item.set, item.entry, "timeout", "0"});
      !added) {
    commands.log().write("Предупреждение: не удалось добавить " + item.entry + " в " + item.set +
                         ": " + added.error().text() + "\n");
  }
}

// The batch's restore text in a private temporary file, removed when this goes.
class RestoreFile {
 public:
  explicit RestoreFile(std::span<const SetEntry* const> batch) {
    std::error_code ignored;
    std::string pattern =
        (std::filesystem::temp_directory_path(ignored) / "pelmora-ranges-XXXXXX").string();
    util::Descriptor fd(mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd.valid()) return;
    path_ = pattern;
    std::string text;
    for (const SetEntry* item : batch) {
      text += "add " + item->set + " " + item->entry + " timeout 0\n";
    }
    if (!util::writeAll(fd.get(), text) || !fd.close()) remove();
  }
  ~RestoreFile() { remove(); }
  RestoreFile(const RestoreFile&) = delete;
  RestoreFile& operator=(const RestoreFile&) = delete;

  // Empty when the file could not be written whole.
  const std::string& path() const { return path_; }

 private:
  void remove() {
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
  }
  std::string path_;
};

// The 1-based line that the tool names in "Error in line N: ...", when it names one.
std::optional<std::size_t> refusedLine(const std::string& output) {
  constexpr std::string_view kMarker = "Error in line ";
  const auto at = output.find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  const char* first = output.data() + at + kMarker.size();
  std::size_t line = 0;
  const auto [end, error] = std::from_chars(first, output.data() + output.size(), line);
  if (error != std::errc() || end == first) return std::nullopt;
  return line;
}

// Loads the batch and returns how many of its entries are dealt with: all of them, or those up
// to and including the one the tool refused, which is then run as the single add. The tool
// stops at the refused line with everything before it in the set and nothing after it.
std::size_t loadBatch(process::Commands& commands, std::span<const SetEntry* const> batch) {
  const RestoreFile file(batch);
  if (file.path().empty()) {
    for (const SetEntry* item : batch) addSingle(commands, *item);
    return batch.size();
  }
  const auto restored = commands.runCommandUnreported("ipset", {"restore", "-file", file.path()});
  if (restored.ok()) return batch.size();
  const auto line = refusedLine(restored.output);
  if (!line || *line < 1 || *line > batch.size()) {
    // The tool did not get to any line (it could not be started, say): nothing of the batch
    // is in, and the single adds report what is wrong.
    for (const SetEntry* item : batch) addSingle(commands, *item);
    return batch.size();
  }
  addSingle(commands, *batch[*line - 1]);
  return *line;
}

}  // namespace

void addCIDRToIPSets(process::Commands& commands, const std::vector<SetEntry>& entries,
                     const std::set<std::string>& existingSets) {
  std::vector<const SetEntry*> pending;
  for (const auto& item : entries) {
    if (existingSets.contains(item.set)) pending.push_back(&item);
  }
  std::size_t next = 0;
  while (next < pending.size()) {
    if (!fitsRestoreLine(pending[next]->set)) {
      addSingle(commands, *pending[next++]);
      continue;
    }
    std::size_t end = next;
    while (end < pending.size() && end - next < kRestoreBatchEntries &&
           fitsRestoreLine(pending[end]->set)) {
      ++end;
    }
    next += loadBatch(commands, std::span(pending).subspan(next, end - next));
  }
}

}  // namespace pelmora::router
