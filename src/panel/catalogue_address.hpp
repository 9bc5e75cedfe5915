#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "process/console_log.hpp"

namespace pelmora::panel {

// The catalogue file that this project publishes beside its source; a fork that publishes its
// own names it in the settings file.
inline constexpr std::string_view kDefaultCatalogueAddress =
    "https://raw.githubusercontent.com/pelmora/pelmora/main/catalogue/services.txt";

// The line of the settings file that names another catalogue address.
inline constexpr std::string_view kCatalogueAddressSetting = "CATALOGUE_URL";

// The catalogue address that the settings file gives, or the default when it gives none (no
// file, no line, an empty value). A file that cannot be read or a value that is not an http
// or https URL gets a warning on the console, and the default serves.
std::string catalogueAddress(const std::filesystem::path& settingsFile, process::ConsoleLog& log);

}  // namespace pelmora::panel
