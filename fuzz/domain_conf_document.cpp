// domain.conf writer then reader: every configuration that the writer accepts reads back as
// written (up to the white space that the reader trims), and the writer refuses only what
// could not read back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "common/config_round_trip.hpp"
#include "common/require.hpp"
#include "policyfiles/domain_conf.hpp"

namespace {

using pelmora::policyfiles::PolicyConfig;
using pelmora::policyfiles::PolicyEntry;

// Short texts drawn from the bytes the file grammar gives a meaning, so that the fuzzer meets
// separators, comment marks and white space far more often than random bytes would.
std::string text(FuzzedDataProvider& data) {
  static constexpr std::string_view kPieces[] = {"a.com",
                                                 ",",
                                                 "/",
                                                 "#",
                                                 "##",
                                                 " ",
                                                 "\t",
                                                 "\r",
                                                 "\n",
                                                 "v6",
                                                 "-",
                                                 "P",
                                                 "Видео",
                                                 "\xC2\xA0",
                                                 "\xE2\x80\xA8",
                                                 std::string_view("\0", 1),
                                                 "\xE3\x80\x80",
                                                 "x"};
  std::string built;
  const std::size_t pieces = data.ConsumeIntegralInRange<std::size_t>(0, 6);
  for (std::size_t i = 0; i < pieces && data.remaining_bytes() > 0; ++i) {
    if (data.ConsumeBool()) {
      built += data.PickValueInArray(kPieces);
    } else {
      built += data.ConsumeRandomLengthString(8);
    }
  }
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  PolicyConfig config;
  const std::size_t policies = data.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t p = 0; p < policies && data.remaining_bytes() > 0; ++p) {
    auto& entries = config[text(data)];
    const std::size_t count = data.ConsumeIntegralInRange<std::size_t>(0, 4);
    for (std::size_t e = 0; e < count && data.remaining_bytes() > 0; ++e) {
      PolicyEntry entry;
      entry.domains = text(data);
      entry.active = data.ConsumeBool();
      entry.description = text(data);
      entries.push_back(std::move(entry));
    }
  }
  const bool accepted = pelmora::fuzz::checkWriterRoundTrip(config);
  // Plain names and domains always write: the writer refuses only texts that would not read
  // back.
  if (config.size() == 1 && config.begin()->first == "P") {
    bool plain = true;
    for (const auto& entry : config.begin()->second) {
      plain = plain && entry.domains == "a.com" && entry.description == "x";
    }
    pelmora::fuzz::require(!plain || accepted, "a plain configuration is written");
  }
  return 0;
}
