#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmora::policyfiles {

// Whether text is an address range in prefix notation: a dotted-decimal IPv4 address (no
// leading zeros in a field) with a decimal prefix length up to 32, or an IPv6 address in its
// text form with a prefix length up to 128. Host bits may be set; a zone suffix and a NUL
// byte are refused.
bool isAddressRange(std::string_view text);

// The range as the tool must be given it, when text is one: as written, but for the prefix
// length, which is written in decimal without leading zeros ("10.0.0.0/08" gives
// "10.0.0.0/8"); nullopt when text is no range.
std::optional<std::string> parseAddressRange(std::string_view text);

}  // namespace pelmora::policyfiles
