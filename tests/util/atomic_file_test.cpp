/*
 * Checks the atomic file helpers against real files in a temporary directory. It covers replacing
 * a file's content and mode, removing leftover temporaries of one file without touching other
 * entries, and what a failed write leaves behind.
 */
#include "util/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace pelmora::util {
namespace {

TEST(AtomicFile, ReplacesContentWithTheGivenModeAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  // The old content is longer than "new", so any leftover tail would show if the file were
  // rewritten in place instead of replaced.
  const auto path = dir.write("domain.conf", "old content that is longer");
  ::chmod(path.c_str(), 0600);
  // The file was set to 0600 just before, so 0644 afterwards shows the mode comes from the
  // argument and is not kept from the old file.
  ASSERT_TRUE(writeFileAtomically(path, "new", 0644).has_value());
  EXPECT_EQ(testing::readFile(path), "new");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // A count of one means the temporary file used for the write is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(AtomicFile, LeftoverTemporariesOfTheFileAreRemovedAndNothingElse) {
  testing::TempDir dir;
  const auto path = dir.write("domain.conf", "a.com/P,Pv6");
  const auto outside = dir.write("outside", "o");
  dir.write(".domain.conf.Ab12Cd", "cut off");
  dir.write(".domain.conf.zzzzzz", "");
  // Only the two entries written above are expected to go: a dot, the file's name, a dot and six
  // letters or digits, as regular files. The kept ones each differ in one way: five or seven
  // characters, a '-', no leading dot, another file's name, a symlink, or a directory.
  const std::vector<std::string> kept = {
      "domain.conf",          "outside",
      ".domain.conf.Ab12C",   ".domain.conf.Ab12Cde",
      ".domain.conf.ab-12c",  "domain.conf.Ab12Cd",
      ".pmlogin.scrt.Ab12Cd", ".domain.conf.Link01",
      ".domain.conf.Dir001",
  };
  for (const auto& name : {".domain.conf.Ab12C", ".domain.conf.Ab12Cde", ".domain.conf.ab-12c",
                           "domain.conf.Ab12Cd", ".pmlogin.scrt.Ab12Cd"}) {
    dir.write(name, "not ours");
  }
  std::filesystem::create_symlink(outside, dir.file(".domain.conf.Link01"));
  std::filesystem::create_directory(dir.file(".domain.conf.Dir001"));

  removeLeftoverTemporaries(path);

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  // The symlink is left alone, and the file it points to keeps its content.
  EXPECT_EQ(testing::readFile(outside), "o");
  EXPECT_EQ(testing::readFile(path), "a.com/P,Pv6");
}

TEST(AtomicFile, FailureKeepsTheOldFileAndNamesThePath) {
  testing::TempDir dir;
  const auto result = writeFileAtomically(dir.file("missing-dir/domain.conf"), "x", 0644);
  ASSERT_FALSE(result.has_value());
  // The error text has to name the path, here its missing directory.
  EXPECT_NE(result.error().text().find("missing-dir"), std::string::npos) << result.error().text();

  // A directory in the way of the rename: the temporary file is removed again.
  std::filesystem::create_directory(dir.file("taken"));
  dir.write("taken/keep", "k");
  // The rename cannot replace a non-empty directory; the count of one below shows no temporary
  // file is left beside it.
  EXPECT_FALSE(writeFileAtomically(dir.file("taken"), "x", 0644).has_value());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(readWholeFile(dir.file("taken/keep")), "k");
  // Reading a directory gives no value.
  EXPECT_FALSE(readWholeFile(dir.file("taken")).has_value());
}

}  // namespace
}  // namespace pelmora::util
