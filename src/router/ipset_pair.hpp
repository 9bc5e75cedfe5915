#pragma once

#include <string>
#include <vector>

namespace pelmora::router {

// The two address sets of one policy: IPv4 bears the policy name, IPv6 the name and "v6".
struct IPSetPair {
  std::string IPv4;
  std::string IPv6;

  bool operator==(const IPSetPair&) const = default;
};

IPSetPair setPairOf(const std::string& policyName);

std::vector<IPSetPair> makePolicyList(const std::vector<std::string>& policyNames);

// The policy list taken apart into the two parallel lists of set names the mark rules use.
struct SetNameLists {
  std::vector<std::string> IPv4;
  std::vector<std::string> IPv6;
};

SetNameLists setNameLists(const std::vector<IPSetPair>& policies);

// One entry to be added to one set, written as the tool takes it.
struct SetEntry {
  std::string set;
  std::string entry;

  bool operator==(const SetEntry&) const = default;
};

}  // namespace pelmora::router
