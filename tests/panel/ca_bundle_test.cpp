#include "panel/ca_bundle.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace pelmora::panel {
namespace {

TEST(CaBundle, FirstExistingBundleElseTheFirstCandidate) {
  testing::TempDir dir;
  const auto entware = dir.file("opt-ca.crt");
  const auto system = dir.write("system-ca.crt", "-----BEGIN CERTIFICATE-----\n");
  EXPECT_EQ(chooseCaBundle({entware, system}), system.string());
  dir.write("opt-ca.crt", "-----BEGIN CERTIFICATE-----\n");
  EXPECT_EQ(chooseCaBundle({entware, system}), entware.string());
  // Without any bundle the choice still names one, so certificate checks fail loudly.
  EXPECT_EQ(chooseCaBundle({dir.file("none-1"), dir.file("none-2")}), dir.file("none-1").string());
}

}  // namespace
}  // namespace pelmora::panel
