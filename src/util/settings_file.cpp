/*
 * Reads one assignment from a shell-style settings file without running it. findSetting scans
 * every line and keeps the raw value of the last one that assigns the name. Only then does it
 * strip the comment, the trailing blanks and the quotes. readSetting supplies the file's text and
 * turns a missing file into no value.
 */
#include "util/settings_file.hpp"

#include <cerrno>

#include "util/atomic_file.hpp"

namespace pelmora::util {
namespace {

// The blanks of the init script's "[[:space:]]" in the C locale.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view skipBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  return text;
}

// The raw value of a line that assigns name, or nullopt for any other line.
std::optional<std::string_view> assignedValue(std::string_view line, std::string_view name) {
  line = skipBlanks(line);
  // A prefix match alone would accept a longer name, but the check for '=' after the blanks
  // rejects it: looking for NAME, the line NAMEX=1 leaves X=1 and is skipped.
  if (!line.starts_with(name)) return std::nullopt;
  line = skipBlanks(line.substr(name.size()));
  if (!line.starts_with('=')) return std::nullopt;
  return skipBlanks(line.substr(1));
}

std::string cleanValue(std::string_view value) {
  for (std::size_t i = 1; i < value.size(); ++i) {
    // A '#' counts only after a blank, so a=x#y keeps x#y while a=x #y gives x; the loop starts at
    // the second byte, so a value that begins with '#' is kept whole.
    if (value[i] == '#' && isBlank(value[i - 1])) {
      value = value.substr(0, i - 1);
      break;
    }
  }
  while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

}  // namespace

std::optional<std::string> findSetting(std::string_view text, std::string_view name) {
  std::optional<std::string_view> last;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (const auto value = assignedValue(text.substr(0, end), name)) last = value;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if (!last) return std::nullopt;
  return cleanValue(*last);
}

Result<std::optional<std::string>> readSetting(const std::filesystem::path& file,
                                               std::string_view name) {
  const auto text = readWholeFile(file);
  if (!text) {
    const int err = errno;
    if (err == ENOENT) return std::nullopt;
    return std::unexpected(systemError("не удалось прочитать " + file.string(), err));
  }
  return findSetting(*text, name);
}

}  // namespace pelmora::util
