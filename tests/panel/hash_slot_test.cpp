/*
 * Tests HashSlot, which admits one holder at a time and keeps a waiting line of bounded length.
 * enterIfRoom gives a lease only while the line has room, while enter queues whatever the length.
 * When each lease ends, the next waiter gets in, in the order the callers queued. lineLength
 * counts the holder along with the waiters.
 */
#include "panel/hash_slot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmora::panel {
namespace {

// Polls every millisecond until the slot counts exactly length; waiting for each caller to queue
// before starting the next one fixes the order in which they arrive.
void waitForLine(HashSlot& slot, std::size_t length) {
  while (slot.lineLength() != length) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(HashSlot, OneHolderAndABoundedLineServedInOrder) {
  HashSlot slot(2);
  std::mutex orderMutex;
  std::vector<int> order;
  const auto take = [&](int caller, bool ignoreTheBound) {
    const auto record = [&] {
      std::lock_guard lock(orderMutex);
      order.push_back(caller);
    };
    if (ignoreTheBound) {
      const HashSlot::Lease lease = slot.enter();
      record();
    } else {
      const auto lease = slot.enterIfRoom();
      ASSERT_TRUE(lease.has_value()) << caller;
      record();
    }
  };

  std::vector<std::thread> callers;
  {
    auto holder = slot.enterIfRoom();
    ASSERT_TRUE(holder.has_value());
    for (int caller = 1; caller <= 2; ++caller) {
      callers.emplace_back(take, caller, false);
      // The holder counts too, so the length is 2 once caller 1 waits and 3 once caller 2 does,
      // which fills both waiting places.
      waitForLine(slot, static_cast<std::size_t>(caller) + 1);
    }
    // The line is full: a check is turned away at once, a write still queues.
    EXPECT_FALSE(slot.enterIfRoom().has_value());
    callers.emplace_back(take, 3, true);
    // The unbounded enter queues past the two places, which brings the length to 4.
    waitForLine(slot, 4);
    {
      std::lock_guard lock(orderMutex);
      // No caller has got in while the holder's lease lives.
      EXPECT_TRUE(order.empty());
    }
  }
  for (auto& caller : callers) caller.join();
  // The holder's lease ends at the closing brace, and the callers then enter one after another in
  // the order they queued.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(slot.lineLength(), 0u);
  EXPECT_TRUE(slot.enterIfRoom().has_value());
}

TEST(HashSlot, NoWaitingPlacesMeansBusyWhileHeld) {
  // With no waiting places only the holder fits, so enterIfRoom fails for as long as the lease is
  // held.
  HashSlot slot(0);
  {
    const auto holder = slot.enterIfRoom();
    ASSERT_TRUE(holder.has_value());
    EXPECT_FALSE(slot.enterIfRoom().has_value());
  }
  EXPECT_TRUE(slot.enterIfRoom().has_value());
}

}  // namespace
}  // namespace pelmora::panel
