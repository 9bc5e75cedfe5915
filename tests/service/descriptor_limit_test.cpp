#include "service/descriptor_limit.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "support/fakes.hpp"

namespace pelmora::service {
namespace {

rlimit currentLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit;
}

// The soft limit goes up to the hard one, whether it started below it or already there; the
// process's own limit is put back afterwards.
TEST(DescriptorLimit, SoftLimitIsRaisedToTheHardLimit) {
  const rlimit saved = currentLimit();
  ASSERT_GT(saved.rlim_max, 512u) << "the test needs a hard limit above 512";
  for (const rlim_t soft : {rlim_t{512}, saved.rlim_max}) {
    rlimit lowered = saved;
    lowered.rlim_cur = soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    testing::MemoryLog log;
    const auto raised = raiseDescriptorLimit(log);
    const rlimit after = currentLimit();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(after.rlim_cur, saved.rlim_max) << "soft limit " << soft;
    EXPECT_EQ(after.rlim_max, saved.rlim_max);
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(*raised, static_cast<std::size_t>(saved.rlim_max));
    EXPECT_EQ(log.text(), "");
  }
}

}  // namespace
}  // namespace pelmora::service
