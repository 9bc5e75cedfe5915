#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pelmora::panel {

struct ThrottleLimits {
  // Failed checks a key gets before it is blocked.
  unsigned freeFailures = 5;
  // The block after the last free failure; it doubles with each further failure.
  std::chrono::seconds firstBlock{1};
  std::chrono::seconds longestBlock{300};
  // A key without a failure for this long starts afresh.
  std::chrono::seconds forgetAfter{3600};
  // The most keys the table holds.
  std::size_t keys = 1024;
};

// The key under which a client's password checks are counted: an IPv4 address as it is (an
// IPv4-mapped IPv6 address as its IPv4 address), an IPv6 address cut to its /64 prefix (a LAN
// host can take any number of addresses in its /64), any other text as it is.
std::string throttleKey(std::string_view clientAddress);

// Password checks per client key: a few failures are free, then each further check waits for
// a block that doubles with each failure up to a cap; a correct password clears the key. Only
// one check per key runs at a time. Thread-safe.
class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  enum class Refusal {
    kNone,       // the check may run
    kBlocked,    // too many failures: the key is blocked for a while
    kChecking,   // a check from the same key is still running
    kTableFull,  // every entry of the table is in use
  };

  // One permitted check, or a refusal. A permitted check ends with succeeded() or failed();
  // dropped without either (the check could not be made), it counts for nothing.
  class Attempt {
   public:
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&&) = delete;
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt();

    Refusal refusal() const { return refusal_; }
    bool permitted() const { return refusal_ == Refusal::kNone; }
    // For a refusal: whole seconds until a new attempt can pass (at least 1).
    std::chrono::seconds retryAfter() const { return retryAfter_; }

    void succeeded();
    void failed();

   private:
    friend class LoginThrottle;
    Attempt(LoginThrottle* throttle, std::string key, Refusal refusal,
            std::chrono::seconds retryAfter);

    LoginThrottle* throttle_;  // null once the attempt has ended or for a refusal
    std::string key_;
    Refusal refusal_;
    std::chrono::seconds retryAfter_;
  };

  explicit LoginThrottle(ThrottleLimits limits = {}, Clock clock = std::chrono::steady_clock::now);

  Attempt begin(std::string_view clientAddress);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  enum class Outcome { kNone, kSuccess, kFailure };

  struct Entry {
    unsigned failures = 0;
    TimePoint lastFailure{};
    TimePoint blockedUntil{};
    bool checking = false;
  };

  void finish(const std::string& key, Outcome outcome);
  bool isForgotten(const Entry& entry, TimePoint now) const;
  // Frees one place in a full table; false when every entry has a check running.
  bool makeRoom(TimePoint now);
  std::chrono::steady_clock::duration blockAfter(unsigned failures) const;

  ThrottleLimits limits_;
  Clock clock_;
  std::mutex mutex_;
  // Keys with failures or with a check running; a key that has neither is not kept.
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace pelmora::panel
