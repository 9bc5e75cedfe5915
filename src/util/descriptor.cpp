/*
 * Implements the owning descriptor's move and close, plus loops that write or read a whole
 * descriptor and retry any call a signal interrupted.
 */
#include "util/descriptor.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelmora::util {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    // The descriptor held before the move is closed first; a noexcept move has no way to report a
    // failed close, so the result is dropped.
    static_cast<void>(close());
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Descriptor::~Descriptor() {
  static_cast<void>(close());
}

Status Descriptor::close() {
  if (fd_ < 0) return {};
  // The descriptor is gone after close() whatever it returns, also after EINTR on Linux.
  const int result = ::close(std::exchange(fd_, -1));
  if (result != 0) return fail(std::strerror(errno));
  return {};
}

Status writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    // A short write leaves the rest in text for the next round: 10 of 25 bytes written leaves 15
    // to go.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status readAll(int fd, std::string& into) {
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (got == 0) return {};
    into.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace pelmora::util
