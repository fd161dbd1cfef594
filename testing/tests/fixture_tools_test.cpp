/*
 * Tests the process runner, temporary folder cleanup and the Python helper against real programs
 * and files.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::testing {
namespace {

TEST(RunTool, CapturesOutputAndExitCodeWithoutAShell) {
    // printf repeats its format for each argument, so the bars show that "a b" stayed one argument
    // and "$HOME" was not expanded.
    const ToolResult echoed = run_tool({"printf", "%s|", "a b", "$HOME"});
    EXPECT_EQ(echoed.exit_code, 0);
    EXPECT_EQ(echoed.output, "a b|$HOME|");

    EXPECT_EQ(run_tool({"sh", "-c", "exit 3"}).exit_code, 3);
    // A program that cannot be started gives -1 rather than an exit code.
    EXPECT_EQ(run_tool({"velmora-no-such-program"}).exit_code, -1);
}

TEST_F(TempDirTest, FolderExistsAndIsRemoved) {
    std::filesystem::path kept;
    {
        TempDir inner;
        kept = inner.path();
        std::filesystem::create_directories(inner.file("a/b"));
        std::ofstream(inner.file("a/b/c.txt")) << "x";
        // Without write permission on `a`, its child `b` cannot be removed by an ordinary user
        // until the cleanup restores it.
        std::filesystem::permissions(inner.file("a"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_TRUE(std::filesystem::is_directory(kept));
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_TRUE(std::filesystem::is_directory(temp.path()));
}

TEST(FixtureMakers, DebianPythonHasMido) {
    if (!tool_available(debian_python3)) VELMORA_SKIP_UNLESS_CI(debian_python3);
    // The list entry reaches the script as sys.argv[1].
    const ToolResult r = run_python("import mido, sys; print(sys.argv[1])", {"ok"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "ok\n");
}

}  // namespace
}  // namespace velmora::testing
