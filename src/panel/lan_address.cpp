/*
 * Finds br0's IPv4 address by walking the system's interface list. It takes plain IPv4 entries and
 * the IPv4 inside IPv4-mapped IPv6 entries, skips 127.x.x.x addresses, and stops at the first one
 * that formats.
 */
#include "panel/lan_address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

namespace pelmora::panel {

std::string getBr0IP() {
  ifaddrs* list = nullptr;
  // Nothing was allocated on this path, so there is nothing to free.
  if (::getifaddrs(&list) != 0) return "";
  std::string found;
  // The loop ends as soon as an address has been formatted.
  for (const ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || std::strcmp(entry->ifa_name, "br0") != 0) continue;
    in_addr address{};
    if (entry->ifa_addr->sa_family == AF_INET) {
      address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto& v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
      // Native IPv6 addresses are skipped; a mapped one carries the IPv4 address in its last four
      // bytes.
      if (!IN6_IS_ADDR_V4MAPPED(&v6)) continue;
      std::memcpy(&address, &v6.s6_addr[12], sizeof address);
    } else {
      continue;
    }
    if ((ntohl(address.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &address, text, sizeof text)) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace pelmora::panel
