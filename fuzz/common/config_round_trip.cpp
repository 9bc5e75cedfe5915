/*
 * Derives the form that a written configuration should read back as, and checks the writer against
 * the reader. It writes the configuration, parses the text and compares the result with that form.
 * It then writes and parses once more to show that the form is a fixed point. Any mismatch stops
 * the run through require, while a writer refusal only returns false.
 */
#include "common/config_round_trip.hpp"

#include "common/require.hpp"
#include "util/text.hpp"

namespace pelmora::fuzz {

policyfiles::PolicyConfig readBackForm(const policyfiles::PolicyConfig& config) {
  policyfiles::PolicyConfig form;
  for (const auto& [name, entries] : config) {
    if (entries.empty()) continue;
    auto& read = form[name];
    for (const auto& entry : entries) {
      read.push_back({std::string(util::trimSpace(entry.domains)), entry.active,
                      std::string(util::trimSpace(entry.description))});
    }
  }
  return form;
}

bool checkWriterRoundTrip(const policyfiles::PolicyConfig& config) {
  const auto written = policyfiles::buildConfigContent(config);
  // A refusal is no failure here: the callers judge whether it was allowed.
  if (!written) return false;
  const policyfiles::PolicyConfig read = policyfiles::parseConfig(*written);
  require(read == readBackForm(config), "a written configuration reads back as written");
  // The read-back form is a fixed point: a second save of it changes nothing.
  const auto again = policyfiles::buildConfigContent(read);
  require(again.has_value(), "the writer accepts what it wrote, read back");
  require(policyfiles::parseConfig(*again) == read, "a second save reads back the same");
  return true;
}

}  // namespace pelmora::fuzz
