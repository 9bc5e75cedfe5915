#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace pelmora::util {

// The value that a settings file of NAME=value lines gives `name`, read as data and never run,
// by the same rules as the init script reads it: the last line that assigns the name counts
// (blanks allowed around the name and the "="); a "#" after a blank starts a comment; blanks
// at the end go; one pair of surrounding double or single quotes goes. nullopt when no line
// assigns the name.
std::optional<std::string> findSetting(std::string_view text, std::string_view name);

// findSetting on a file's text. A file that does not exist assigns nothing; one that cannot be
// read is an error that names it.
Result<std::optional<std::string>> readSetting(const std::filesystem::path& file,
                                               std::string_view name);

}  // namespace pelmora::util
