/*
 * Keeps panel logins as random tokens mapped to steady-clock expiry times under one mutex, and
 * reads a token back out of a request's Cookie headers. openSession issues and stores a token,
 * endSession drops one at once, and isAuthenticated takes the cookie from requestCookie and checks
 * it with isLive, which deletes an expired entry it meets.
 */
#include "panel/sessions.hpp"

#include <sodium.h>

#include "util/text.hpp"

namespace pelmora::panel {
namespace {

constexpr std::size_t kTokenBytes = 32;

std::string newToken() {
  unsigned char random[kTokenBytes];
  randombytes_buf(random, sizeof random);
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The encoded length counts a closing NUL; resizing at that NUL leaves the 43 characters that 32
  // bytes make without padding.
  std::string token(sodium_base64_ENCODED_LEN(kTokenBytes, kVariant), '\0');
  sodium_bin2base64(token.data(), token.size(), random, sizeof random, kVariant);
  token.resize(token.find('\0'));
  return token;
}

}  // namespace

std::string SessionTable::openSession() {
  std::string token = newToken();
  const auto expiry = clock_() + kSessionLifetime;
  std::lock_guard lock(mutex_);
  // Expired sessions go at each login too, so the table can't grow with abandoned ones.
  std::erase_if(expiries_, [now = clock_()](const auto& entry) { return entry.second <= now; });
  expiries_[token] = expiry;
  return token;
}

void SessionTable::endSession(const std::string& token) {
  std::lock_guard lock(mutex_);
  expiries_.erase(token);
}

bool SessionTable::isLive(const std::string& token) {
  std::lock_guard lock(mutex_);
  const auto found = expiries_.find(token);
  if (found == expiries_.end()) return false;
  // A session whose expiry equals the current time counts as ended, as in the sweep of
  // openSession.
  if (found->second > clock_()) return true;
  expiries_.erase(found);
  return false;
}

bool SessionTable::isAuthenticated(const Request& request) {
  const auto token = requestCookie(request, kSessionCookie);
  return token && isLive(*token);
}

std::optional<std::string> requestCookie(const Request& request, std::string_view name) {
  for (std::string_view header : request.headerValues("Cookie")) {
    while (!header.empty()) {
      const std::size_t end = header.find(';');
      std::string_view pair = util::trimSpace(header.substr(0, end));
      // Without a further ';' this was the last pair, and the empty view ends the inner loop after
      // it.
      header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
      const std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos) continue;
      if (util::trimSpace(pair.substr(0, equals)) != name) continue;
      std::string_view value = pair.substr(equals + 1);
      // Only a value quoted at both ends loses its quotes; a lone quote stays part of the value.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return std::nullopt;
}

}  // namespace pelmora::panel
