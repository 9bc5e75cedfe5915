#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>

namespace pelmora::panel {

// A connected socket as Beast's synchronous stream, whose reads end at a deadline and whose
// writes end when the peer takes nothing for a while: a client that stops sending or reading
// cannot hold its connection's thread for ever. The connection owns its descriptor.
class DeadlineSocket {
 public:
  using Clock = std::chrono::steady_clock;

  DeadlineSocket(int fd, Clock::duration sendStall) : fd_(fd), sendStall_(sendStall) {}
  ~DeadlineSocket() { ::close(fd_); }
  DeadlineSocket(const DeadlineSocket&) = delete;
  DeadlineSocket& operator=(const DeadlineSocket&) = delete;

  int fd() const { return fd_; }
  void readDeadline(Clock::time_point deadline) { readDeadline_ = deadline; }

  // Waits until bytes arrive or the deadline passes; false on the deadline, a closed or failed
  // connection.
  bool waitReadable(Clock::time_point deadline) { return waitFor(POLLIN, deadline); }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::beast::error_code& ec) {
    const auto buffer = firstNonEmpty<boost::asio::mutable_buffer>(buffers);
    ec = {};
    if (buffer.size() == 0) return 0;
    while (true) {
      if (!waitFor(POLLIN, readDeadline_)) {
        ec = timedOut_ ? boost::beast::error_code(boost::beast::error::timeout)
                       : boost::beast::error_code(boost::asio::error::connection_reset);
        return 0;
      }
      const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got > 0) return static_cast<std::size_t>(got);
      if (got == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = boost::beast::error_code(errno, boost::system::system_category());
        return 0;
      }
    }
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::beast::error_code ec;
    const std::size_t got = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return got;
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::beast::error_code& ec) {
    const auto buffer = firstNonEmpty<boost::asio::const_buffer>(buffers);
    ec = {};
    if (buffer.size() == 0) return 0;
    while (true) {
      if (!waitFor(POLLOUT, Clock::now() + sendStall_)) {
        ec = timedOut_ ? boost::beast::error_code(boost::beast::error::timeout)
                       : boost::beast::error_code(boost::asio::error::connection_reset);
        return 0;
      }
      // MSG_NOSIGNAL: a browser that went away must not raise SIGPIPE.
      const ssize_t sent = ::send(fd_, buffer.data(), buffer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) return static_cast<std::size_t>(sent);
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = boost::beast::error_code(errno, boost::system::system_category());
        return 0;
      }
    }
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::beast::error_code ec;
    const std::size_t sent = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return sent;
  }

 private:
  template <class Buffer, class Buffers>
  static Buffer firstNonEmpty(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const Buffer buffer = *it;
      if (buffer.size() != 0) return buffer;
    }
    return Buffer();
  }

  bool waitFor(short events, Clock::time_point deadline) {
    timedOut_ = false;
    while (true) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        timedOut_ = true;
        return false;
      }
      pollfd entry{fd_, events, 0};
      // Waits in steps of at most a minute, so that a far deadline fits poll's int.
      const int ready =
          ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
      if (ready > 0) {
        // An error or hang-up still lets recv and send report it.
        return true;
      }
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  int fd_;
  Clock::duration sendStall_;
  Clock::time_point readDeadline_ = Clock::time_point::max();
  bool timedOut_ = false;
};

}  // namespace pelmora::panel
