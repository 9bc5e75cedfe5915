// domain.conf reader then writer: the save of a file's configuration unchanged (the panel's
// own lines plus the hand-written lines it cannot show) reads back as the same configuration,
// keeps the same policies on the router, and a second save gives the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/config_round_trip.hpp"
#include "common/require.hpp"
#include "policyfiles/domain_conf.hpp"
#include "util/text.hpp"

namespace {

using pelmora::fuzz::require;
using pelmora::policyfiles::PolicyConfig;

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::ranges::sort(names);
  return names;
}

// The one refusal a configuration read from a file may meet: a policy named as another
// policy's IPv6 set, both with entries.
bool holdsTwinSets(const PolicyConfig& config) {
  return std::ranges::any_of(config, [&](const auto& policy) {
    const auto twin = config.find(policy.first + "v6");
    return !policy.second.empty() && twin != config.end() && !twin->second.empty();
  });
}

// The names of the policy-name scan are those a command may be given.
void checkScanNames(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    require(!name.empty() && name.front() != '-', "a scanned name is no option");
    require(name.find('\0') == std::string::npos, "a scanned name holds no NUL");
    require(name.find('\n') == std::string::npos, "a scanned name is one line");
    require(pelmora::util::trimSpace(name) == name, "a scanned name is trimmed");
  }
  const auto order = sorted(names);
  require(std::ranges::adjacent_find(order) == order.end(), "the scan gives each name once");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(bytes), size);
  const auto names = pelmora::policyfiles::parseDomainConf(file);
  checkScanNames(names);

  const PolicyConfig config = pelmora::policyfiles::parseConfig(file);
  for (const auto& name : names) {
    require(config.contains(name), "every policy of the scan is in the configuration");
  }

  const auto written = pelmora::policyfiles::buildConfigContent(config);
  if (!written) {
    require(holdsTwinSets(config), "the writer takes what the reader gave, but twin sets");
    return 0;
  }
  require(pelmora::fuzz::checkWriterRoundTrip(config), "the configuration read is written");

  const std::string saved = pelmora::policyfiles::withUnrepresentedLines(*written, file);
  require(pelmora::policyfiles::parseConfig(saved) == config,
          "a save of the unchanged configuration reads back the same");
  require(sorted(pelmora::policyfiles::parseDomainConf(saved)) == sorted(names),
          "a save of the unchanged configuration keeps the router's policies");
  const auto rewritten = pelmora::policyfiles::buildConfigContent(config);
  require(pelmora::policyfiles::withUnrepresentedLines(*rewritten, saved) == saved,
          "a second save gives the same file");
  return 0;
}
