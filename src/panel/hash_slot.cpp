/*
 * A ticket lock: each caller takes the next ticket under the mutex and waits until serving_ equals
 * it. Destroying the Lease advances serving_, handing the slot on in arrival order.
 */
#include "panel/hash_slot.hpp"

#include <utility>

namespace pelmora::panel {

// The moved-from lease is nulled, so only one destructor releases the slot.
HashSlot::Lease::Lease(Lease&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}

HashSlot::Lease::~Lease() {
  if (slot_) slot_->release();
}

std::optional<HashSlot::Lease> HashSlot::enterIfRoom() {
  std::unique_lock lock(mutex_);
  // Tickets out: the holder and the callers waiting behind it.
  if (nextTicket_ - serving_ > waitingPlaces_) return std::nullopt;
  return waitForTurn(lock);
}

HashSlot::Lease HashSlot::enter() {
  std::unique_lock lock(mutex_);
  return waitForTurn(lock);
}

std::size_t HashSlot::lineLength() {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(nextTicket_ - serving_);
}

HashSlot::Lease HashSlot::waitForTurn(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t ticket = nextTicket_++;
  turn_.wait(lock, [this, ticket] { return serving_ == ticket; });
  return Lease(this);
}

void HashSlot::release() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  // Every waiter wakes, but only the one whose ticket now equals serving_ goes on.
  turn_.notify_all();
}

}  // namespace pelmora::panel
