#include "velmora/base/fatal.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string_view>

namespace velmora::base {
namespace {

// The text and one newline end what is on stderr.
TEST(FatalDeathTest, WritesTheTextAndALineEndThenAborts) {
    EXPECT_EXIT(fatal("index out of bounds: 3 != 2"), ::testing::KilledBySignal(SIGABRT),
                "index out of bounds: 3 != 2\n$");
    // A view that is not terminated where it ends.
    constexpr std::string_view longer = "valid default clockXYZ";
    EXPECT_EXIT(fatal(longer.substr(0, 19)), ::testing::KilledBySignal(SIGABRT), "valid default clock\n$");
    EXPECT_EXIT(fatal_broken_invariant("stereo bus descriptor shape"), ::testing::KilledBySignal(SIGABRT),
                "velmora: broken invariant: stereo bus descriptor shape\n$");
}

}  // namespace
}  // namespace velmora::base
