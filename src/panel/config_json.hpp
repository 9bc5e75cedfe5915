#pragma once

#include <nlohmann/json.hpp>

#include "policyfiles/domain_conf.hpp"
#include "util/error.hpp"

namespace pelmora::panel {

// The configuration as served: policies in byte order, entry keys active, description,
// domains.
nlohmann::json configToJson(const policyfiles::PolicyConfig& config);

// The configuration of a posted document: an object whose members are lists of entry
// objects (a member that is null is an empty list), or null for the empty configuration. An
// entry needs a text "domains" and a true/false "active"; a "description" that is not a text
// counts as none.
util::Result<policyfiles::PolicyConfig> configFromJson(const nlohmann::json& document);

}  // namespace pelmora::panel
