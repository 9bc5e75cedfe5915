#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::util {

// Removes leading and trailing white space as Unicode defines it (UTF-8 text; CR included).
std::string_view trimSpace(std::string_view text);

// True when the UTF-8 text holds any Unicode white space character.
bool containsSpace(std::string_view text);

// Splits at each LF; a text without LF is one line, an empty text is one empty line.
std::vector<std::string_view> splitLines(std::string_view text);

// Calls onLine for each line of a tool's listing, in order. A line longer than
// kMaxListingLine bytes ends the reading, as the listing tools' readers do.
inline constexpr std::size_t kMaxListingLine = 65535;
void forEachListingLine(std::string_view text,
                        const std::function<void(std::string_view line)>& onLine);

std::string asciiLower(std::string_view text);
// Equal but for the case of ASCII letters, whatever the locale: for protocol names and keys.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The argument list as the console log shows it: "[-c opkg dns-override]", "[]" when empty.
std::string formatArgs(const std::vector<std::string>& args);

// Splits at runs of blanks (space, tab, CR, LF, VT, FF) into words.
std::vector<std::string> splitFields(std::string_view text);

}  // namespace pelmora::util
