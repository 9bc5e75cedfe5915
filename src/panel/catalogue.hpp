#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/http_types.hpp"

namespace pelmora::panel {

// catalogue/services.txt as it read when the executable was built.
std::string_view builtInCatalogue();

// One accepted line of the catalogue file.
struct Service {
  std::string name;
  std::string url;

  bool operator==(const Service&) const = default;
};

// The services of a catalogue file, in file order: each line that, trimmed, holds ": " is
// split at its first ": " into a trimmed name and a trimmed address; other lines are skipped.
std::vector<Service> parseServices(std::string_view text);

// Answers /load-services from the catalogue file at an address, fetched afresh per request,
// or from a built-in copy when the address cannot be fetched.
class ServiceCatalogue {
 public:
  static constexpr std::chrono::milliseconds kAttemptLimit{5000};

  // caBundle empty: the system's trusted roots. attemptLimit bounds each of the three
  // attempts as a whole (connecting, TLS, redirects, headers and body).
  ServiceCatalogue(std::string address, std::optional<std::string_view> builtIn,
                   std::string caBundle = {},
                   std::chrono::milliseconds attemptLimit = kAttemptLimit);

  // Answers the JSON list of {"name", "url"} objects (null when no line is accepted) of the
  // fetched file, else of the built-in copy. Without a built-in copy: 504 when no attempt
  // brings a 200 answer, 500 when the body of the 200 answer cannot be read.
  void loadServicesHandler(const Request& request, Responder& responder) const;

 private:
  enum class FetchFailure { kNoAnswer, kUnreadableBody };
  std::expected<std::string, FetchFailure> fetch() const;

  std::string address_;
  std::optional<std::string_view> builtIn_;
  std::string caBundle_;
  std::chrono::milliseconds attemptLimit_;
};

}  // namespace pelmora::panel
