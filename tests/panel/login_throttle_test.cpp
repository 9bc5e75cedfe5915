/*
 * Checks LoginThrottle on its own, with FakeTime supplying the clock, so blocks end when a test
 * moves a time point instead of waiting. Each check starts with begin(key), which returns an
 * Attempt. A permitted Attempt is then ended with failed() or succeeded(); a refused one carries a
 * Refusal and a retryAfter wait. The tests trace the doubling block lengths and the hourly guess
 * rate they allow. They also cover how keys are formed from addresses, forgetting after an hour,
 * and which key gives up its place when the table is full.
 */
#include "panel/login_throttle.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace pelmora::panel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A time point the tests move by hand; clock() returns a function reading it through this, so the
// FakeTime must outlive every throttle holding that function.
struct FakeTime {
  std::chrono::steady_clock::time_point now{std::chrono::hours(100)};
  LoginThrottle::Clock clock() {
    return [this] { return now; };
  }
};

// Fails `count` checks from the address as fast as the throttle lets them through.
void failAsFastAsAllowed(LoginThrottle& throttle, FakeTime& time, const std::string& address,
                         unsigned count) {
  // Loops until count failures are recorded. A refused attempt must be a block, and the clock
  // jumps by its retryAfter before the next try. The block caused by the last failure is left
  // running, so a begin right after the call still sees it.
  while (count > 0) {
    LoginThrottle::Attempt attempt = throttle.begin(address);
    if (!attempt.permitted()) {
      ASSERT_EQ(attempt.refusal(), LoginThrottle::Refusal::kBlocked) << address;
      time.now += attempt.retryAfter();
      continue;
    }
    // Only a permitted attempt is marked failed and counted off.
    attempt.failed();
    --count;
  }
}

// Five failures are free; from the fifth on, each failure blocks for 2^(failures − 5) s, so 9
// failures give 16 s and 13 give 256 s. From 14 on, the doubled length (512 s and up) is capped at
// 300 s.
TEST(LoginThrottle, BlockDoublesAfterTheFreeFailuresUpToTheCap) {
  struct Case {
    unsigned failures;
    int blockSeconds;  // 0: the next check is let through at once
  };
  const Case cases[] = {{0, 0},  {4, 0},    {5, 1},    {6, 2},   {7, 4},
                        {9, 16}, {13, 256}, {14, 300}, {40, 300}};
  for (const auto& c : cases) {
    FakeTime time;
    // {} gives the throttle its default limits.
    LoginThrottle throttle({}, time.clock());
    failAsFastAsAllowed(throttle, time, "198.51.100.7", c.failures);
    if (c.blockSeconds == 0) {
      // With fewer than five failures the next check is let through at once.
      EXPECT_TRUE(throttle.begin("198.51.100.7").permitted()) << c.failures;
      continue;
    }
    {
      const auto refused = throttle.begin("198.51.100.7");
      EXPECT_EQ(refused.refusal(), LoginThrottle::Refusal::kBlocked) << c.failures;
      EXPECT_EQ(refused.retryAfter(), seconds(c.blockSeconds)) << c.failures;
    }
    // The wait is given in whole seconds, rounded up, until the very end of the block.
    time.now += seconds(c.blockSeconds) - milliseconds(1);
    const auto lastMoment = throttle.begin("198.51.100.7");
    EXPECT_EQ(lastMoment.refusal(), LoginThrottle::Refusal::kBlocked) << c.failures;
    EXPECT_EQ(lastMoment.retryAfter(), seconds(1)) << c.failures;
    time.now += milliseconds(1);
    EXPECT_TRUE(throttle.begin("198.51.100.7").permitted()) << c.failures;
  }
}

// Counts failures by the hour for an address that retries the moment each block ends.
TEST(LoginThrottle, GuessesPerHourOfAnAddressThatNeverStops) {
  FakeTime time;
  const auto start = time.now;
  LoginThrottle throttle({}, time.clock());
  std::vector<int> perHour(3, 0);
  // A refused attempt jumps the clock by its wait, so time passes only inside blocks.
  while (time.now < start + std::chrono::hours(3)) {
    LoginThrottle::Attempt attempt = throttle.begin("198.51.100.7");
    if (!attempt.permitted()) {
      time.now += attempt.retryAfter();
      continue;
    }
    attempt.failed();
    // The first hour holds 14 failures by 511 s and ten more at 811 s through 3511 s, 24 in all;
    // each later hour holds 3600 / 300 = 12.
    ++perHour[static_cast<std::size_t>((time.now - start) / std::chrono::hours(1))];
  }
  // 5 free, 9 more over the doubling blocks (511 s), then one per 300 s.
  EXPECT_EQ(perHour, (std::vector<int>{24, 12, 12}));
}

// Seven failures block for 4 s. After that wait, a success wipes the key, so four more failures
// are free and the fifth brings a 1 s block, not a longer one.
TEST(LoginThrottle, CorrectPasswordClearsTheKey) {
  FakeTime time;
  LoginThrottle throttle({}, time.clock());
  failAsFastAsAllowed(throttle, time, "198.51.100.7", 7);
  time.now += seconds(4);
  throttle.begin("198.51.100.7").succeeded();
  failAsFastAsAllowed(throttle, time, "198.51.100.7", 4);
  EXPECT_TRUE(throttle.begin("198.51.100.7").permitted());
  failAsFastAsAllowed(throttle, time, "198.51.100.7", 1);
  EXPECT_EQ(throttle.begin("198.51.100.7").retryAfter(), seconds(1));
}

// While an Attempt for a key is alive, another begin for that key is refused with kChecking and a
// 1 s wait. An IPv4-mapped IPv6 form of the address shares the key. An Attempt destroyed without
// failed() or succeeded() leaves no failure behind.
TEST(LoginThrottle, OneCheckAtATimePerKeyAndDroppedChecksCountNothing) {
  FakeTime time;
  LoginThrottle throttle({}, time.clock());
  {
    const auto first = throttle.begin("192.0.2.7");
    ASSERT_TRUE(first.permitted());
    const auto second = throttle.begin("192.0.2.7");
    EXPECT_EQ(second.refusal(), LoginThrottle::Refusal::kChecking);
    EXPECT_EQ(second.retryAfter(), seconds(1));
    EXPECT_EQ(throttle.begin("::ffff:192.0.2.7").refusal(), LoginThrottle::Refusal::kChecking);
    EXPECT_TRUE(throttle.begin("192.0.2.8").permitted());
  }
  // Each temporary Attempt is dropped at the end of its statement, releasing the key; ten drops
  // plus four failures still leave the key unblocked.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(throttle.begin("192.0.2.7").permitted());
  failAsFastAsAllowed(throttle, time, "192.0.2.7", 4);
  EXPECT_TRUE(throttle.begin("192.0.2.7").permitted());
}

// An IPv4 address is its own key, and an IPv4-mapped IPv6 address keys as its IPv4 form. Any other
// IPv6 address keys as its /64 prefix in lower case, while text that does not parse, even empty
// text, is used unchanged.
TEST(LoginThrottle, KeysAreIPv4AddressesAndIPv6Prefixes) {
  struct Case {
    const char* address;
    const char* key;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:DB8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"", ""},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(throttleKey(c.address), c.key) << c.address;

  FakeTime time;
  LoginThrottle throttle({}, time.clock());
  // Five failures from one address of a /64 block another address of the same /64, but not the
  // neighbouring /64 or an IPv4 key.
  failAsFastAsAllowed(throttle, time, "2001:db8:1:2::1", 5);
  EXPECT_EQ(throttle.begin("2001:db8:1:2::99").refusal(), LoginThrottle::Refusal::kBlocked);
  EXPECT_TRUE(throttle.begin("2001:db8:1:3::1").permitted());
  EXPECT_TRUE(throttle.begin("198.51.100.7").permitted());
}

// A key lasts for an hour after its last failure: after 3599 s of quiet the next failure is the
// sixth and blocks, after 3600 s it counts as the first.
TEST(LoginThrottle, KeyIsForgottenAfterAnHourWithoutFailure) {
  struct Case {
    seconds quiet;
    bool blockedByNextFailure;
  };
  const Case cases[] = {{seconds(3599), true}, {seconds(3600), false}};
  for (const auto& c : cases) {
    FakeTime time;
    LoginThrottle throttle({}, time.clock());
    failAsFastAsAllowed(throttle, time, "198.51.100.7", 5);
    time.now += c.quiet;
    failAsFastAsAllowed(throttle, time, "198.51.100.7", 1);
    EXPECT_EQ(!throttle.begin("198.51.100.7").permitted(), c.blockedByNextFailure)
        << c.quiet.count();
  }
}

// With room for two keys, a new key evicts an unblocked key before a blocked one, and among
// blocked keys the one whose block ends first. When both places have a check running, the new key
// is refused with kTableFull.
TEST(LoginThrottle, FullTableGivesUpUnblockedKeysFirst) {
  FakeTime time;
  ThrottleLimits limits;
  limits.keys = 2;
  LoginThrottle throttle(limits, time.clock());
  failAsFastAsAllowed(throttle, time, "192.0.2.1", 4);
  failAsFastAsAllowed(throttle, time, "192.0.2.2", 5);
  // A third key takes the place of the unblocked one, not of the blocked one.
  failAsFastAsAllowed(throttle, time, "192.0.2.3", 1);
  EXPECT_EQ(throttle.begin("192.0.2.2").refusal(), LoginThrottle::Refusal::kBlocked);
  // The first key comes back with a fresh count, taking the place of the unblocked third key; four
  // failures leave it unblocked, which would not hold had its earlier four stayed.
  failAsFastAsAllowed(throttle, time, "192.0.2.1", 4);
  EXPECT_TRUE(throttle.begin("192.0.2.1").permitted());

  // With every key blocked, the block that ends soonest goes.
  failAsFastAsAllowed(throttle, time, "192.0.2.1", 2);  // 6 failures: blocked for 2 s
  // The second key's 1 s block has ended by now, so its sixth failure starts a 2 s block that ends
  // one second after the first key's.
  time.now += seconds(1);
  failAsFastAsAllowed(throttle, time, "192.0.2.2", 1);  // 6 failures: blocked 1 s longer
  // Both places are blocked, so the new key takes the first key's place, whose block ends sooner.
  EXPECT_TRUE(throttle.begin("192.0.2.4").permitted());
  EXPECT_EQ(throttle.begin("192.0.2.2").refusal(), LoginThrottle::Refusal::kBlocked);

  // While every key has a check running, a new key must wait.
  const auto first = throttle.begin("192.0.2.5");
  const auto second = throttle.begin("192.0.2.6");
  ASSERT_TRUE(first.permitted() && second.permitted());
  const auto third = throttle.begin("192.0.2.7");
  // A further new key finds no place it may take and is told to retry in 1 s.
  EXPECT_EQ(third.refusal(), LoginThrottle::Refusal::kTableFull);
  EXPECT_EQ(third.retryAfter(), seconds(1));
}

}  // namespace
}  // namespace pelmora::panel
