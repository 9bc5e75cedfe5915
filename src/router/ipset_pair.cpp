/*
 * Derives each policy's pair of set names and splits a policy list into the two parallel name
 * lists, keeping the policies' order throughout.
 */
#include "router/ipset_pair.hpp"

namespace pelmora::router {

IPSetPair setPairOf(const std::string& policyName) {
  // A policy "vpn" gives the sets "vpn" and "vpnv6".
  return {policyName, policyName + "v6"};
}

std::vector<IPSetPair> makePolicyList(const std::vector<std::string>& policyNames) {
  std::vector<IPSetPair> policies;
  policies.reserve(policyNames.size());
  for (const auto& name : policyNames) policies.push_back(setPairOf(name));
  return policies;
}

SetNameLists setNameLists(const std::vector<IPSetPair>& policies) {
  SetNameLists lists;
  for (const auto& pair : policies) {
    lists.IPv4.push_back(pair.IPv4);
    lists.IPv6.push_back(pair.IPv6);
  }
  return lists;
}

}  // namespace pelmora::router
