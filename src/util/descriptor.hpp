#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"

namespace pelmora::util {

// Owns one file descriptor and closes it when it goes, so that no return path leaks it.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes it now and says whether the close failed: for a written file, the last chance to
  // learn that its data did not make it.
  Status close();

 private:
  int fd_ = -1;
};

// Writes the whole text, going on after a short or interrupted write.
Status writeAll(int fd, std::string_view text);
// Appends everything up to the end of input; what was read before a failure stays.
Status readAll(int fd, std::string& into);

}  // namespace pelmora::util
