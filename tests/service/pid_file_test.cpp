#include "service/pid_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace pelmora::service {
namespace {

using testing::readFile;
using testing::TempDir;

const std::string kOwnPid = std::to_string(::getpid()) + "\n";

TEST(PidFile, TakesMissingOrStaleFile) {
  struct Case {
    std::optional<std::string> content;  // nullopt: no file
  };
  using namespace std::string_literals;
  // 4194305 is above the kernel's largest process number, so it is never alive. A zeroed
  // file, or a NUL after a live number, names no process.
  const Case cases[] = {{std::nullopt},    {"4194305\n"},         {""},           {" \n\t "},
                        {"not-a-process"}, {"\0\0\0\0\0\0\0\0"s}, {"1\0"s + "\n"}};
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir.file("pelmora.pid");
    if (c.content) dir.write("pelmora.pid", *c.content);
    ASSERT_TRUE(createPIDFile(path).has_value()) << c.content.value_or("(none)");
    EXPECT_EQ(readFile(path), kOwnPid);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0022, 0u);
    EXPECT_TRUE(removePIDFile(path).has_value());
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(PidFile, LiveProcessRefusesAndLeavesTheFileAlone) {
  TempDir dir;
  // Any live process counts, not only another instance: here the parent of the test.
  const std::string content = "  " + std::to_string(::getppid()) + "\n";
  const auto path = dir.write("pelmora.pid", content);
  const auto taken = createPIDFile(path);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().text(), "already running");
  EXPECT_EQ(readFile(path), content);
}

TEST(PidFile, UnreadablePathIsTreatedAsMissing) {
  TempDir dir;
  const auto path = dir.file("pelmora.pid");
  std::filesystem::create_directory(path);
  EXPECT_TRUE(createPIDFile(path).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_FALSE(removePIDFile(dir.file("missing")).has_value());
}

}  // namespace
}  // namespace pelmora::service
