/*
 * Keeps the connection table under one mutex. When a limit is reached, admit counts live entries,
 * picks one connection to give way, shuts its socket down and marks it evicted, then appends the
 * newcomer. The owning thread later removes the evicted entry, and size and idle count only
 * entries that are not evicted.
 */
#include "panel/connection_table.hpp"

#include <sys/socket.h>

namespace pelmora::panel {

// Called with mutex_ held. The enum order kClosing, kIdle, kReading ranks candidates before age,
// so an idle entry beats an older reading one; busy entries are never chosen.
std::optional<ConnectionTable::Ticket> ConnectionTable::victim(const std::string* address) {
  std::optional<Ticket> chosen;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->evicted || it->state == State::kBusy) continue;
    if (address && it->address != *address) continue;
    // Closing before idle before reading; the oldest within the same state.
    if (!chosen || it->state < (*chosen)->state ||
        (it->state == (*chosen)->state && it->since < (*chosen)->since)) {
      chosen = it;
    }
  }
  return chosen;
}

std::optional<ConnectionTable::Ticket> ConnectionTable::admit(int fd, const std::string& address) {
  std::lock_guard lock(mutex_);
  std::size_t live = 0;
  std::size_t fromAddress = 0;
  for (const auto& entry : entries_) {
    if (entry.evicted) continue;
    ++live;
    if (entry.address == address) ++fromAddress;
  }
  std::optional<Ticket> giving;
  // The per-address limit is checked first: when the client is at its own limit, only one of its
  // own connections can give way.
  if (fromAddress >= perAddress_) {
    giving = victim(&address);
    if (!giving) return std::nullopt;
  } else if (live >= total_) {
    giving = victim(nullptr);
    if (!giving) return std::nullopt;
  }
  if (giving) {
    // Wakes the thread that waits on it; the thread removes the entry and closes the
    // descriptor, which stays valid until then because removal takes this lock.
    ::shutdown((*giving)->fd, SHUT_RDWR);
    (*giving)->evicted = true;
  }
  entries_.push_back({fd, address, State::kReading, Clock::now()});
  return std::prev(entries_.end());
}

void ConnectionTable::set(Ticket ticket, State state) {
  std::lock_guard lock(mutex_);
  ticket->state = state;
  ticket->since = Clock::now();
}

void ConnectionTable::remove(Ticket ticket) {
  std::lock_guard lock(mutex_);
  entries_.erase(ticket);
}

std::size_t ConnectionTable::size() {
  std::lock_guard lock(mutex_);
  std::size_t live = 0;
  for (const auto& entry : entries_) live += entry.evicted ? 0 : 1;
  return live;
}

std::size_t ConnectionTable::idle() {
  std::lock_guard lock(mutex_);
  std::size_t waiting = 0;
  for (const auto& entry : entries_) waiting += !entry.evicted && entry.state == State::kIdle;
  return waiting;
}

}  // namespace pelmora::panel
