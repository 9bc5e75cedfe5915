#pragma once

#include <string>

namespace pelmora::panel {

// The first IPv4 address of the interface br0 in dotted-decimal form, or "" when there is
// none (no br0, no IPv4 address, or the interfaces can't be listed).
std::string getBr0IP();

}  // namespace pelmora::panel
