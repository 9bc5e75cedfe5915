/*
 * Tests catalogueAddress, which reads CATALOGUE_URL from a settings file and returns it only when
 * it is a full http or https address, and the default address otherwise. A bad value or an
 * unreadable file writes one warning line to the log, naming the file, the reason and the default.
 * A missing file, a missing setting or an empty one fall back with no warning. The last test
 * checks that the packaged settings file keeps the default as a commented-out example.
 */
#include "panel/catalogue_address.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "support/temp_dir.hpp"

namespace pelmora::panel {
namespace {

TEST(CatalogueAddress, TakesTheSettingOrTheDefault) {
  // Every fallback warning ends with this tail naming the default, so the table keeps only the
  // part that differs from case to case.
  const std::string fallback =
      "; каталог сервисов загружается с " + std::string(kDefaultCatalogueAddress) + "\n";
  struct Case {
    std::optional<std::string> settings;  // nullopt: no settings file
    std::string address;
    std::string warning;  // after the "Предупреждение: " of the console line
  };
  // The cases show that quotes and a trailing comment are stripped and that query strings and
  // upper-case schemes are kept. An address with no scheme, another scheme, a space or no host is
  // refused and echoed in the warning.
  const Case cases[] = {
      {std::nullopt, std::string(kDefaultCatalogueAddress), ""},
      {"ENABLED=yes\n", std::string(kDefaultCatalogueAddress), ""},
      {"CATALOGUE_URL=\n", std::string(kDefaultCatalogueAddress), ""},
      {"ENABLED=yes\nCATALOGUE_URL=\"https://fork.example/pelmora/services.txt\" # ours\n",
       "https://fork.example/pelmora/services.txt", ""},
      {"CATALOGUE_URL=http://192.0.2.7:8080/services.txt?v=1&x=2\n",
       "http://192.0.2.7:8080/services.txt?v=1&x=2", ""},
      {"CATALOGUE_URL=HTTPS://Fork.Example/s.txt\n", "HTTPS://Fork.Example/s.txt", ""},
      {"CATALOGUE_URL=fork.example/services.txt\n", std::string(kDefaultCatalogueAddress),
       "fork.example/services.txt"},
      {"CATALOGUE_URL=file:///opt/etc/pelmora.conf\n", std::string(kDefaultCatalogueAddress),
       "file:///opt/etc/pelmora.conf"},
      {"CATALOGUE_URL=ftp://fork.example/services.txt\n", std::string(kDefaultCatalogueAddress),
       "ftp://fork.example/services.txt"},
      {"CATALOGUE_URL=https://fork.example/a b.txt\n", std::string(kDefaultCatalogueAddress),
       "https://fork.example/a b.txt"},
      {"CATALOGUE_URL=https://\n", std::string(kDefaultCatalogueAddress), "https://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.value_or("(no file)"));
    testing::TempDir dir;
    const auto file = dir.file("pelmora.conf");
    // Without settings the path is only named and never created, so that case reaches
    // catalogueAddress as a missing file, not an empty one.
    if (c.settings) dir.write("pelmora.conf", *c.settings);
    testing::MemoryLog log;
    EXPECT_EQ(catalogueAddress(file, log), c.address);
    // An empty warning expects a silent log; otherwise the whole line is rebuilt, so any change in
    // its wording or in where the file name goes fails here.
    EXPECT_EQ(log.text(), c.warning.empty()
                              ? ""
                              : "Предупреждение: CATALOGUE_URL в " + file.string() +
                                    " не является адресом http или https: " + c.warning + fallback);
  }
}

TEST(CatalogueAddress, WarnsWhenTheSettingsCannotBeRead) {
  testing::TempDir dir;
  const auto file = dir.file("pelmora.conf");
  // A directory at the settings path exists but cannot be read as a file, which is what produces
  // the "Is a directory" reason in the warning.
  std::filesystem::create_directory(file);
  testing::MemoryLog log;
  EXPECT_EQ(catalogueAddress(file, log), kDefaultCatalogueAddress);
  EXPECT_EQ(log.text(), "Предупреждение: не удалось прочитать " + file.string() +
                            ": Is a directory; каталог сервисов загружается с " +
                            std::string(kDefaultCatalogueAddress) + "\n");
}

// The package's settings file leaves the default in force and shows it as the example.
TEST(CatalogueAddress, PackagedSettingsShowTheDefault) {
  // Three parent_path steps climb from this source file through panel and tests to the repository
  // root.
  const auto repo = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  const auto packaged = repo / "packaging" / "pelmora.conf";
  const std::string text = testing::readFile(packaged);
  // The default must stand as a whole commented-out line, with a newline on each side, so a longer
  // address that only begins with the default does not match.
  EXPECT_NE(text.find("\n#CATALOGUE_URL=" + std::string(kDefaultCatalogueAddress) + "\n"),
            std::string::npos);
  testing::MemoryLog log;
  EXPECT_EQ(catalogueAddress(packaged, log), kDefaultCatalogueAddress);
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace pelmora::panel
