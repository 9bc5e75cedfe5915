#pragma once

#include <string_view>

namespace pelmora::policyfiles {

// Whether text is an address range in prefix notation: a dotted-decimal IPv4 address (no
// leading zeros in a field) with a prefix length up to 32, or an IPv6 address in its text
// form with a prefix length up to 128. Host bits may be set; a zone suffix is refused.
bool isAddressRange(std::string_view text);

}  // namespace pelmora::policyfiles
