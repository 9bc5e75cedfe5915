#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace pelmora::panel {

// Checks that may wait for the slot: a login in line waits for at most this many hashes, and
// a crowd of guessers from many addresses is answered "busy" instead of piling up threads.
inline constexpr std::size_t kHashWaitingPlaces = 4;

// The one place where a memory-hard password hash may run (each takes 19 MiB, and the whole
// service has to stay small on a router), with a bounded line of callers waiting for it in
// the order they came.
class HashSlot {
 public:
  // Holds the slot until it is destroyed.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

   private:
    friend class HashSlot;
    explicit Lease(HashSlot* slot) : slot_(slot) {}
    HashSlot* slot_;
  };

  explicit HashSlot(std::size_t waitingPlaces = kHashWaitingPlaces)
      : waitingPlaces_(waitingPlaces) {}

  // Waits for the slot; nullopt at once when the line already holds waitingPlaces callers.
  std::optional<Lease> enterIfRoom();
  // Waits for the slot however long the line is: for the hashes that follow a correct
  // password, which no stranger can multiply.
  Lease enter();
  // Callers holding or waiting for the slot.
  std::size_t lineLength();

 private:
  Lease waitForTurn(std::unique_lock<std::mutex>& lock);
  void release();

  const std::size_t waitingPlaces_;
  std::mutex mutex_;
  std::condition_variable turn_;
  // Tickets in order of arrival; the holder's is `serving_`.
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace pelmora::panel
