// ip.list: the section scan gives names a command may take, every loaded range is a valid
// range in the form the tool reads (checked against the C library's address parser), and it
// goes to the set of its section and address family.
#include "policyfiles/ip_list.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "common/require.hpp"
#include "policyfiles/address_range.hpp"
#include "util/text.hpp"

namespace {

using pelmora::fuzz::require;

// Whether text is "address/length" with a decimal length within the family's bound; leading
// zeros of the length are allowed, a NUL anywhere is not.
bool isRangeByLibc(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string address(text.substr(0, slash));
  const std::string_view length = text.substr(slash + 1);
  unsigned char buffer[sizeof(in6_addr)];
  unsigned bound = 0;
  if (inet_pton(AF_INET, address.c_str(), buffer) == 1) {
    bound = 32;
  } else if (inet_pton(AF_INET6, address.c_str(), buffer) == 1) {
    bound = 128;
  } else {
    return false;
  }
  if (length.empty() || !std::ranges::all_of(length, [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  std::string_view significant =
      length.substr(std::min(length.find_first_not_of('0'), length.size()));
  if (significant.empty()) significant = "0";
  return significant.size() <= 3 && std::stoul(std::string(significant)) <= bound;
}

void checkRange(std::string_view text) {
  const auto range = pelmora::policyfiles::parseAddressRange(text);
  require(range.has_value() == isRangeByLibc(text), "ranges are those the C library reads");
  require(pelmora::policyfiles::isAddressRange(text) == range.has_value(),
          "isAddressRange agrees with parseAddressRange");
  if (!range) return;
  require(pelmora::policyfiles::parseAddressRange(*range) == range, "a parsed range is final");
  const std::size_t slash = range->rfind('/');
  const std::string_view length = std::string_view(*range).substr(slash + 1);
  require(length == "0" || length.front() != '0', "the tool gets no leading zero");
  require(std::string_view(*range).substr(0, slash) == text.substr(0, text.rfind('/')),
          "the address goes to the tool as written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(bytes), size);
  checkRange(file);

  const auto names = pelmora::policyfiles::parseCIDRPolicies(file);
  const std::set<std::string> policies(names.begin(), names.end());
  require(policies.size() == names.size(), "the scan gives each name once");
  for (const auto& name : names) {
    require(!name.empty() && name.front() != '-', "a scanned name is no option");
    require(name.find('\0') == std::string::npos, "a scanned name holds no NUL");
    require(pelmora::util::trimSpace(name) == name, "a scanned name is trimmed");
  }

  for (const auto& [set, range] : pelmora::policyfiles::parseStaticRanges(file)) {
    checkRange(range);
    require(pelmora::policyfiles::parseAddressRange(range) == range, "a loaded range is final");
    // The range's text goes into the tool's restore lines: nothing in it may split a line.
    require(std::ranges::none_of(range, [](char c) { return c <= ' ' || c == '#'; }),
            "a loaded range is one word");
    const bool v6 = range.find(':') != std::string::npos;
    const bool ownSet = v6 ? set.size() > 2 && set.ends_with("v6") &&
                                 !pelmora::util::trimSpace(set.substr(0, set.size() - 2)).empty()
                           : !set.empty();
    require(ownSet, "a range goes to its family's set of a named section");
    // Sections that the scan leaves out have no sets, so the loader adds nothing of theirs.
    const std::string policy = v6 ? set.substr(0, set.size() - 2) : set;
    require(policies.contains(policy) || policy.front() == '-' ||
                policy.find('\0') != std::string::npos,
            "a range's policy is one of the scan's");
  }
  return 0;
}
