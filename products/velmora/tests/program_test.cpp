#include <gtest/gtest.h>

#include "velmora/testing/fixture_tools.hpp"

namespace velmora::app {
namespace {

using velmora::testing::run_tool;

TEST(Program, VersionIsExact) {
    const auto r = run_tool({VELMORA_PROGRAM, "--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "velmora 0.1.0\n");
}

TEST(Program, MalformedAcceptanceCallExitsTwo) {
    const auto r = run_tool({VELMORA_PROGRAM, "--acceptance-smoke", "--output-dir"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.output, "Usage: velmora --acceptance-smoke --output-dir <existing-directory>\n");
}

}  // namespace
}  // namespace velmora::app
