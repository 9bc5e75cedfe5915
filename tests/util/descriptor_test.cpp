#include "util/descriptor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace pelmora::util {
namespace {

bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(Descriptor, ClosesOnceWhereverItWasMoved) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const Descriptor writeEnd(fds[1]);
  {
    Descriptor first(fds[0]);
    Descriptor second(std::move(first));
    EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(second.get(), fds[0]);
    EXPECT_TRUE(isOpen(fds[0]));
  }
  EXPECT_FALSE(isOpen(fds[0]));
  EXPECT_TRUE(isOpen(fds[1]));
}

// More than a pipe holds at once: the writer's calls come back short and the reader's
// calls return pieces, and both loops go on to the end.
TEST(Descriptor, WholeTextThroughAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const Descriptor readEnd(fds[0]);
  Descriptor writeEnd(fds[1]);
  std::string text(1 << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  std::thread writer([&] {
    EXPECT_TRUE(writeAll(writeEnd.get(), text).has_value());
    EXPECT_TRUE(writeEnd.close().has_value());
  });
  std::string read = "head:";
  EXPECT_TRUE(readAll(readEnd.get(), read).has_value());
  writer.join();
  EXPECT_EQ(read, "head:" + text);
}

TEST(Descriptor, FailuresAreReported) {
  std::string read;
  EXPECT_FALSE(readAll(-1, read).has_value());
  EXPECT_FALSE(writeAll(-1, "x").has_value());
  Descriptor none;
  EXPECT_TRUE(none.close().has_value());  // nothing to close is no failure
}

}  // namespace
}  // namespace pelmora::util
