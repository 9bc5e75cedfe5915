#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process/commands.hpp"
#include "router/ipset_pair.hpp"

namespace pelmora::router {

// The number of entries a set holds when it is created without "maxelem".
inline constexpr std::size_t kDefaultSetRoom = 65536;

// How many entries go into each set, by set name.
std::map<std::string, std::size_t> entriesPerSet(const std::vector<SetEntry>& entries);

// The "maxelem" a set needs for this many static entries: none while they fit the default;
// beyond it, room for all of them and for the default number of resolved addresses besides.
std::optional<std::size_t> roomNeeded(std::size_t staticEntries);

// Gives an existing (flushed) set at least the room given, keeping its name, type and every
// other property: a copy made with the larger "maxelem" takes its place through "ipset swap".
// Failures are logged; the set then stays as it was.
void growSet(process::Commands& commands, const std::string& set, std::size_t room);

}  // namespace pelmora::router
