#include "policyfiles/address_range.hpp"

#include <arpa/inet.h>

#include <optional>
#include <string>

namespace pelmora::policyfiles {
namespace {

// A decimal number of digits only, at most max; nullopt otherwise.
std::optional<unsigned> parseDigits(std::string_view text, unsigned max) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

// An address field: decimal without leading zeros, which some readers take for octal.
std::optional<unsigned> parseDecimal(std::string_view text, unsigned max) {
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  return parseDigits(text, max);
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

std::optional<std::string> parseAddressRange(std::string_view text) {
  // A NUL would cut the text short where a C string is made of it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view address = text.substr(0, slash);
  const bool v6 = address.find(':') != std::string_view::npos;
  if (v6 ? !isIPv6Address(address) : !isIPv4Address(address)) return std::nullopt;
  // The prefix length is decimal even with leading zeros, which ipset would read as octal
  // ("010" as 8): the tool gets it without them.
  const auto length = parseDigits(text.substr(slash + 1), v6 ? 128 : 32);
  if (!length) return std::nullopt;
  return std::string(address) + "/" + std::to_string(*length);
}

bool isAddressRange(std::string_view text) {
  return parseAddressRange(text).has_value();
}

}  // namespace pelmora::policyfiles
