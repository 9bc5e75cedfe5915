#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>

namespace pelmora::panel {

// The panel's open connections, so that their number stays bounded: in all and per client
// address. A new connection that finds no room takes the place of another that is not running
// a handler: one closing down first, then the oldest idle keep-alive connection, then the one
// that has spent longest receiving its request. When every connection runs a handler, the new
// one is refused.
class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;
  enum class State { kClosing, kIdle, kReading, kBusy };

  struct Entry {
    int fd;
    std::string address;
    State state;
    Clock::time_point since;
    bool evicted = false;
  };
  using Ticket = std::list<Entry>::iterator;

  ConnectionTable(std::size_t total, std::size_t perAddress)
      : total_(total), perAddress_(perAddress) {}

  // Enters the connection (state kReading: a fresh connection owes its first request), after
  // shutting down the one that gives way for it; nullopt when there is no room.
  std::optional<Ticket> admit(int fd, const std::string& address);
  // The state of an entered connection; its time starts now.
  void set(Ticket ticket, State state);
  // Removes the entry; the caller closes the descriptor afterwards.
  void remove(Ticket ticket);

  std::size_t size();
  // Of those, the ones waiting between requests.
  std::size_t idle();

 private:
  std::optional<Ticket> victim(const std::string* address);

  std::size_t total_;
  std::size_t perAddress_;
  std::mutex mutex_;
  // Evicted entries stay until their thread removes them; they count for neither limit.
  std::list<Entry> entries_;
};

}  // namespace pelmora::panel
