#pragma once

#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

namespace velmora::testing {

// A private folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Fixture for tests that write files.
class TempDirTest : public ::testing::Test {
protected:
    TempDir temp;
};

// Root of the source tree, for tests that need its scripts or assets.
std::filesystem::path source_dir();

}  // namespace velmora::testing
