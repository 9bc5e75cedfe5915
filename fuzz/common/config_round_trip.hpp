#pragma once

#include "policyfiles/domain_conf.hpp"

namespace pelmora::fuzz {

// The configuration that a written file is meant to read back as: policies without entries
// write nothing, and the reader trims the white space around domains and descriptions.
policyfiles::PolicyConfig readBackForm(const policyfiles::PolicyConfig& config);

// Writes the configuration and, when the writer accepts it, checks that the text reads back
// as the configuration's read-back form, which a second write and read keeps as it is.
// Returns whether the writer accepted it.
bool checkWriterRoundTrip(const policyfiles::PolicyConfig& config);

}  // namespace pelmora::fuzz
