/*
 * Counts password checks per client key in a map guarded by mutex_. begin() normalizes the address
 * and drops a stale entry or makes room. It refuses a key that is busy or blocked; otherwise it
 * marks the entry as checking and returns an Attempt that points back at the throttle, which must
 * outlive it. The Attempt's succeeded(), failed() or destructor then calls finish() once. finish()
 * clears the mark, records a failure and its block, and drops entries that hold nothing worth
 * keeping.
 */
#include "panel/login_throttle.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

namespace pelmora::panel {
namespace {

// Retry-After counts whole seconds; a wait cut short would be refused again.
std::chrono::seconds wholeSecondsUntil(std::chrono::steady_clock::duration wait) {
  // ceil rounds up, so a remaining 2.1 s becomes 3 s; the client never returns while still
  // blocked.
  return std::max(std::chrono::ceil<std::chrono::seconds>(wait), std::chrono::seconds(1));
}

}  // namespace

std::string throttleKey(std::string_view clientAddress) {
  const std::string text(clientAddress);
  in6_addr v6{};
  // Text that is not IPv6, such as dotted IPv4, is its own key.
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  char buffer[INET6_ADDRSTRLEN];
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    in_addr v4{};
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    return ::inet_ntop(AF_INET, &v4, buffer, sizeof buffer) ? std::string(buffer) : text;
  }
  // Zeroing bytes 8 to 15 keeps the /64 prefix: 2001:db8::1:2:3:4 becomes "2001:db8::/64".
  std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), std::uint8_t{0});
  // If formatting fails, the raw text serves as the key.
  return ::inet_ntop(AF_INET6, &v6, buffer, sizeof buffer) ? std::string(buffer) + "/64" : text;
}

LoginThrottle::Attempt::Attempt(LoginThrottle* throttle, std::string key, Refusal refusal,
                                std::chrono::seconds retryAfter)
    : throttle_(throttle), key_(std::move(key)), refusal_(refusal), retryAfter_(retryAfter) {}

// Nulling the source's pointer leaves exactly one of the two objects to call finish().
LoginThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)),
      key_(std::move(other.key_)),
      refusal_(other.refusal_),
      retryAfter_(other.retryAfter_) {}

LoginThrottle::Attempt::~Attempt() {
  // A permitted attempt dropped unfinished only clears the checking mark; nothing is counted.
  if (throttle_) throttle_->finish(key_, Outcome::kNone);
}

void LoginThrottle::Attempt::succeeded() {
  // The exchange makes a second call, and the destructor afterwards, do nothing.
  if (auto* throttle = std::exchange(throttle_, nullptr)) throttle->finish(key_, Outcome::kSuccess);
}

void LoginThrottle::Attempt::failed() {
  if (auto* throttle = std::exchange(throttle_, nullptr)) throttle->finish(key_, Outcome::kFailure);
}

LoginThrottle::LoginThrottle(ThrottleLimits limits, Clock clock)
    : limits_(limits), clock_(std::move(clock)) {}

LoginThrottle::Attempt LoginThrottle::begin(std::string_view clientAddress) {
  std::string key = throttleKey(clientAddress);
  std::lock_guard lock(mutex_);
  const TimePoint now = clock_();
  auto found = entries_.find(key);
  // An entry with a check running is never erased here; dropping it would lose the mark and let a
  // second check of the key begin.
  if (found != entries_.end() && !found->second.checking && isForgotten(found->second, now)) {
    entries_.erase(found);
    found = entries_.end();
  }
  if (found == entries_.end()) {
    if (entries_.size() >= limits_.keys && !makeRoom(now)) {
      return Attempt(nullptr, std::move(key), Refusal::kTableFull, std::chrono::seconds(1));
    }
    // A new entry starts with no failures and no block.
    found = entries_.emplace(key, Entry{}).first;
  }
  Entry& entry = found->second;
  if (entry.checking) {
    return Attempt(nullptr, std::move(key), Refusal::kChecking, std::chrono::seconds(1));
  }
  if (entry.blockedUntil > now) {
    return Attempt(nullptr, std::move(key), Refusal::kBlocked,
                   wholeSecondsUntil(entry.blockedUntil - now));
  }
  // The mark is set under the lock, so any other begin() for this key gets kChecking until
  // finish() runs.
  entry.checking = true;
  return Attempt(this, std::move(key), Refusal::kNone, std::chrono::seconds(0));
}

void LoginThrottle::finish(const std::string& key, Outcome outcome) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  entry.checking = false;
  if (outcome == Outcome::kFailure) {
    const TimePoint now = clock_();
    ++entry.failures;
    entry.lastFailure = now;
    // With freeFailures 5, the fifth failure already sets a block of firstBlock, the sixth one of
    // twice that, and so on.
    if (entry.failures >= limits_.freeFailures)
      entry.blockedUntil = now + blockAfter(entry.failures);
  }
  // A success clears the key. An unfinished check on a key with no failures leaves nothing to
  // remember either, so the table holds only keys with failures or a running check.
  if (outcome == Outcome::kSuccess || entry.failures == 0) entries_.erase(found);
}

bool LoginThrottle::isForgotten(const Entry& entry, TimePoint now) const {
  // A key is forgotten only when its last failure is old enough and no block is still running.
  return now - entry.lastFailure >= limits_.forgetAfter && entry.blockedUntil <= now;
}

bool LoginThrottle::makeRoom(TimePoint now) {
  std::erase_if(entries_, [this, now](const auto& item) {
    return !item.second.checking && isForgotten(item.second, now);
  });
  if (entries_.size() < limits_.keys) return true;
  // An unblocked key loses least by being forgotten (the oldest failure first); failing that,
  // the key whose block ends soonest.
  const auto rank = [now](const Entry& entry) {
    const bool blocked = entry.blockedUntil > now;
    // Pairs compare element by element and false sorts before true, so any unblocked key is chosen
    // before a blocked one. Among unblocked keys the oldest last failure goes first; among blocked
    // ones, the earliest block end.
    return std::pair(blocked, blocked ? entry.blockedUntil : entry.lastFailure);
  };
  auto victim = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.checking) continue;
    if (victim == entries_.end() || rank(it->second) < rank(victim->second)) victim = it;
  }
  // Every entry has a check running, so there is no place to free.
  if (victim == entries_.end()) return false;
  entries_.erase(victim);
  return true;
}

std::chrono::steady_clock::duration LoginThrottle::blockAfter(unsigned failures) const {
  std::chrono::steady_clock::duration block = limits_.firstBlock;
  // Callers pass only failures >= freeFailures, so the subtraction cannot wrap. With the defaults,
  // 7 failures give extra 2, so the block goes 1 s, 2 s, 4 s. The loop stops once the cap is
  // reached, so the doubling cannot run away.
  for (unsigned extra = failures - limits_.freeFailures; extra > 0 && block < limits_.longestBlock;
       --extra) {
    block *= 2;
  }
  // This trims the last doubling's overshoot: 256 s doubles to 512 s and is cut to 300 s.
  return std::min<std::chrono::steady_clock::duration>(block, limits_.longestBlock);
}

}  // namespace pelmora::panel
