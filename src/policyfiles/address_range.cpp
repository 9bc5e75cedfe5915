#include "policyfiles/address_range.hpp"

#include <arpa/inet.h>

#include <optional>
#include <string>

namespace pelmora::policyfiles {
namespace {

// A decimal number without sign or leading zeros, at most max; nullopt otherwise.
std::optional<unsigned> parseDecimal(std::string_view text, unsigned max) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

bool isIPv4Address(std::string_view text) {
  for (int field = 0; field < 4; ++field) {
    const std::size_t dot = text.find('.');
    const bool last = field == 3;
    if (last != (dot == std::string_view::npos)) return false;
    if (!parseDecimal(text.substr(0, dot), 255)) return false;
    if (!last) text.remove_prefix(dot + 1);
  }
  return true;
}

bool isIPv6Address(std::string_view text) {
  // inet_pton refuses zone suffixes and accepts the standard text forms, an embedded
  // dotted-decimal tail included.
  in6_addr address{};
  return inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

}  // namespace

bool isAddressRange(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view address = text.substr(0, slash);
  const std::string_view length = text.substr(slash + 1);
  if (address.find(':') != std::string_view::npos) {
    return isIPv6Address(address) && parseDecimal(length, 128).has_value();
  }
  return isIPv4Address(address) && parseDecimal(length, 32).has_value();
}

}  // namespace pelmora::policyfiles
