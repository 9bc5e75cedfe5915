/*
 * Checks one reader of NAME=value settings lines from three sides, with kCases as the shared
 * table: findSetting on text, the packaging init script's read_settings shell function run by
 * /bin/sh on the same text, and readSetting on real files. A new case in kCases is thus checked
 * against both readers at once. The script test needs /bin/sh and finds the script by a path built
 * from this source file's location.
 */
#include "util/settings_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "support/temp_dir.hpp"

namespace pelmora::util {
namespace {

// A value of nullopt means the text holds no assignment to the name at all, which is not the same
// as an empty assignment.
struct Case {
  std::string text;
  std::optional<std::string> value;
};

// Lines as an owner edits them; each is read for the name ENABLED.
const Case kCases[] = {
    {"", std::nullopt},
    {"# ENABLED=no\n#ENABLED=no\n", std::nullopt},
    {"ENABLEDX=no\nX_ENABLED=no\n", std::nullopt},
    {"ENABLED=yes\n", "yes"},
    {"ENABLED=yes", "yes"},
    {"  ENABLED \t=  yes  \r\n", "yes"},
    {"ENABLED=no\nENABLED=yes\n", "yes"},
    {"ENABLED=yes\nENABLED=\n", ""},
    {"ENABLED=\"yes\" # quoted\n", "yes"},
    {"ENABLED='a b'\n", "a b"},
    {"ENABLED=\"\n", "\""},
    {"ENABLED=\"a'\n", "\"a'"},
    {"ENABLED=https://x.example/a#b\n", "https://x.example/a#b"},
    {"ENABLED=#x\n", "#x"},
    {"ENABLED=a=b\n", "a=b"},
    {"ENABLED=a\t#b c\n", "a"},
};

// The last matching line wins, so "ENABLED=no\nENABLED=yes\n" gives "yes" and a later "ENABLED="
// gives "".
TEST(SettingsFile, FindsTheLastAssignment) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(findSetting(c.text, "ENABLED"), c.value);
  }
}

// The init script reads the same file for ENABLED with its own sed lines: both readers must
// agree on every case.
TEST(SettingsFile, AgreesWithTheInitScript) {
  // Three parent_path steps from tests/util/settings_file_test.cpp reach the repository root,
  // which holds only while __FILE__ is the full source path.
  const auto repo = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  const std::string script = testing::readFile(repo / "packaging" / "S99pelmora");
  const std::size_t begin = script.find("read_settings() {");
  const std::size_t end = script.find("\n}\n", begin);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // The cut runs from the function's header to the first "\n}\n" after it; the +3 keeps the
  // closing brace and its newline, so the appended CONF line starts on a line of its own.
  const std::string function = script.substr(begin, end + 3 - begin);

  testing::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto conf = dir.write("pelmora.conf", c.text);
    // printf '%s' adds no newline, so the captured output is exactly the value, and nothing at all
    // when ENABLED is empty or unset.
    const auto program = dir.write("read.sh", function + "CONF=" + conf.string() +
                                                  "\nread_settings\nprintf '%s' \"$ENABLED\"\n");
    const std::string command = "/bin/sh " + program.string();
    // pclose as the deleter closes the pipe and waits for the shell to exit, even when an
    // assertion returns early.
    const std::unique_ptr<FILE, decltype(&pclose)> shell(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(shell);
    std::string read;
    for (int ch; (ch = std::fgetc(shell.get())) != EOF;) read += static_cast<char>(ch);
    // The script reads an existing file without the line as an empty value.
    EXPECT_EQ(c.value.value_or(""), read);
  }
}

TEST(SettingsFile, ReadsAFileOrSaysWhyNot) {
  testing::TempDir dir;
  // A missing file is not an error: the result is success holding no value.
  const auto absent = readSetting(dir.file("absent.conf"), "NAME");
  ASSERT_TRUE(absent) << absent.error().text();
  EXPECT_EQ(*absent, std::nullopt);
  const auto conf = dir.write("pelmora.conf", "ENABLED=yes\nNAME = 'value'\n");
  const auto named = readSetting(conf, "NAME");
  ASSERT_TRUE(named) << named.error().text();
  EXPECT_EQ(*named, "value");
  const auto other = readSetting(conf, "OTHER");
  ASSERT_TRUE(other) << other.error().text();
  EXPECT_EQ(*other, std::nullopt);

  // A directory under a .conf name makes the read fail, and the error text is the fixed prefix,
  // the path and the system's reason.
  const auto directory = dir.file("directory.conf");
  std::filesystem::create_directory(directory);
  const auto unreadable = readSetting(directory, "NAME");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(),
            "не удалось прочитать " + directory.string() + ": Is a directory");
}

}  // namespace
}  // namespace pelmora::util
