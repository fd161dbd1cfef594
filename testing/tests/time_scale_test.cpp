#include "velmora/testing/time_scale.hpp"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Waits stretch in a sanitizer build only; a plain build keeps the limits it states.
TEST(TimeScale, StretchesWaitsInSanitizerBuildsOnly) {
    if (sanitized) {
        EXPECT_GT(time_scale(), 1);
    } else {
        EXPECT_EQ(time_scale(), 1);
    }
    EXPECT_EQ(scaled(std::chrono::milliseconds(250)), std::chrono::milliseconds(250 * time_scale()));
}

}  // namespace
}  // namespace velmora::testing
