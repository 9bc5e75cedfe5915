#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "panel/http_types.hpp"

namespace pelmora::panel {

inline constexpr std::string_view kSessionCookie = "authenticated";
inline constexpr std::chrono::seconds kSessionLifetime{604800};

// The live sessions of the panel, in memory only: a restart ends every session.
class SessionTable {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit SessionTable(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  // A new token (256 random bits, URL-safe Base64), entered with its expiry time.
  std::string openSession();
  void endSession(const std::string& token);
  // True when the request's session cookie names a live session; an expired one is removed.
  bool isAuthenticated(const Request& request);

 private:
  bool isLive(const std::string& token);

  Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> expiries_;
};

// The value of the first cookie of that name in the request's Cookie headers (without
// surrounding double quotes), or nullopt.
std::optional<std::string> requestCookie(const Request& request, std::string_view name);

}  // namespace pelmora::panel
