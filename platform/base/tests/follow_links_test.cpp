/*
 * Builds chains of symbolic links in a scratch folder and checks the path, or the errno, that
 * follow_links ends with.
 */
#include "velmora/base/follow_links.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "velmora/testing/temp_dir.hpp"

namespace velmora::base {
namespace {

namespace fs = std::filesystem;

TEST(FollowLinks, EndsWhereTheChainEnds) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    std::ofstream(file) << "{}";
    fs::create_directory(dir.path() / "sub");
    // A relative link counts from the folder that holds it, here sub, so ".." leads back to the
    // folder of settings.json.
    fs::create_symlink("../settings.json", dir.path() / "sub" / "relative");
    fs::create_symlink(dir.path() / "sub" / "relative", dir.path() / "absolute");
    fs::create_symlink("missing.json", dir.path() / "dangling");

    EXPECT_EQ(follow_links(file), file);
    EXPECT_EQ(follow_links(dir.path() / "absolute"), file);  // through a relative link in another folder
    EXPECT_EQ(follow_links(dir.path() / "dangling"), dir.path() / "missing.json");
    // A name that does not exist ends the chain as a result, not as an error.
    EXPECT_EQ(follow_links(dir.path() / "nothing"), dir.path() / "nothing");

    fs::create_symlink("loop-b", dir.path() / "loop-a");
    fs::create_symlink("loop-a", dir.path() / "loop-b");
    EXPECT_EQ(follow_links(dir.path() / "loop-a"), std::unexpected(ELOOP));
    EXPECT_EQ(follow_links(file / "below-a-file"), std::unexpected(ENOTDIR));
}

}  // namespace
}  // namespace velmora::base
