/*
 * Converts between the policy configuration and its JSON form. configToJson writes each policy as
 * a list of entry objects. configFromJson reads a posted document back through entryFromJson and
 * stops at the first malformed entry with an error text naming its policy.
 */
#include "panel/config_json.hpp"

namespace pelmora::panel {

nlohmann::json configToJson(const policyfiles::PolicyConfig& config) {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [policy, entries] : config) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries) {
      list.push_back({{"active", entry.active},
                      {"description", entry.description},
                      {"domains", entry.domains}});
    }
    // A policy without entries is still written, as an empty list.
    document[policy] = std::move(list);
  }
  return document;
}

namespace {

util::Result<policyfiles::PolicyEntry> entryFromJson(const std::string& policy,
                                                     const nlohmann::json& entry) {
  if (!entry.is_object()) return util::fail("запись политики " + policy + " не объект");
  const auto domains = entry.find("domains");
  const auto active = entry.find("active");
  if (domains == entry.end() || !domains->is_string()) {
    return util::fail("запись политики " + policy + " без строки domains");
  }
  if (active == entry.end() || !active->is_boolean()) {
    return util::fail("запись политики " + policy + " без логического active");
  }
  const auto description = entry.find("description");
  // Only description is optional: when it is missing or not a text it becomes empty instead of
  // failing the entry.
  return policyfiles::PolicyEntry{domains->get<std::string>(), active->get<bool>(),
                                  description != entry.end() && description->is_string()
                                      ? description->get<std::string>()
                                      : std::string()};
}

}  // namespace

util::Result<policyfiles::PolicyConfig> configFromJson(const nlohmann::json& document) {
  policyfiles::PolicyConfig config;
  if (document.is_null()) return config;
  if (!document.is_object()) return util::fail("документ политик не объект");
  for (const auto& [policy, entries] : document.items()) {
    // The policy is entered before the null check, so a null member still yields the policy with
    // no entries.
    auto& list = config[policy];
    if (entries.is_null()) continue;
    if (!entries.is_array()) return util::fail("записи политики " + policy + " не массив");
    list.reserve(entries.size());
    for (const auto& entry : entries) {
      auto read = entryFromJson(policy, entry);
      // One bad entry fails the whole document; no partial configuration is returned.
      if (!read) return std::unexpected(read.error());
      list.push_back(std::move(*read));
    }
  }
  return config;
}

}  // namespace pelmora::panel
