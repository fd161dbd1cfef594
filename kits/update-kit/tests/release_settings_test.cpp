#include <gtest/gtest.h>

#include "velmora/update/release_settings.hpp"

namespace velmora::update {
namespace {

// What a shipped program gets: the build's https origins, the system's roots only and the
// fixed time-outs.
TEST(ReleaseSettings, ShippedSettingsAreTheBuildConstants) {
    const ReleaseSettings s;
    for (const std::string& origin : {s.release_origin(), s.download_origin()}) {
        ASSERT_TRUE(origin.starts_with("https://")) << origin;
        EXPECT_EQ(origin.find('/', 8), std::string::npos) << origin << " has a path";
    }
    EXPECT_EQ(s.extra_ca_file(), "");
    EXPECT_EQ(s.timeouts().connect, std::chrono::seconds(10));
    EXPECT_EQ(s.timeouts().read, std::chrono::seconds(45));
    EXPECT_EQ(s.timeouts().feed_total, std::chrono::seconds(20));
}

}  // namespace
}  // namespace velmora::update
