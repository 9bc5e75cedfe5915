/*
 * Tests waitForRCI against a fake RCI. A router that answers at once is asked exactly once and
 * nothing is logged. A router that keeps failing is asked again each interval until the limit has
 * passed, then given up with a single waiting line in the log.
 */
#include "router/rci_wait.hpp"

#include <gtest/gtest.h>

#include "support/fake_rci.hpp"
#include "support/fakes.hpp"

namespace pelmora::router {
namespace {

using namespace std::chrono_literals;

TEST(RciWait, AnAnsweringRouterCostsOneRequestAndNoLine) {
  testing::FakeRci rci;
  testing::MemoryLog log;
  EXPECT_TRUE(waitForRCI(rci, log, {.limit = 1s, .interval = 100ms}));
  // Only the policy listing path is requested, so one success is enough to end the wait.
  EXPECT_EQ(rci.requests, std::vector<std::string>{"/show/ip/policy/"});
  EXPECT_EQ(log.text(), "");
}

TEST(RciWait, ARouterThatNeverAnswersIsGivenUpAfterTheLimitWithOneLine) {
  testing::FakeRci rci;
  rci.answer = std::unexpected(util::Error("RCI request failed: Couldn't connect to server"));
  testing::MemoryLog log;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitForRCI(rci, log, {.limit = 200ms, .interval = 50ms}));
  const auto took = std::chrono::steady_clock::now() - started;
  // No pause runs past the limit: the last request comes at most one interval before it.
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 2s);
  // A 200 ms limit with 50 ms between requests gives about four requests; the range allows for
  // timing on a busy machine.
  EXPECT_GE(rci.requests.size(), 3u);
  EXPECT_LE(rci.requests.size(), 5u);
  EXPECT_EQ(log.text(), "Ожидание ответа RCI роутера...\n");
}

}  // namespace
}  // namespace pelmora::router
