#pragma once

#include <filesystem>
#include <optional>
#include <string>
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

// A TempDirTest whose system temporary folder (TMPDIR) is its folder "tmp" while it runs, to
// see what the code under test leaves there.
class PrivateTmpdirTest : public TempDirTest {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path tmpdir() const { return temp.file("tmp"); }

private:
    std::optional<std::string> saved_;
};

// A folder this process cannot create files in, and the text (strerror of the real errno)
// that creating one there fails with.
struct UnwritableFolder {
    std::filesystem::path path;
    std::string error;
};

// Takes away the write bits of the existing folder `dir`; for a user whom the bits do not stop
// (root), falls back to /sys, which the kernel keeps read-only. Nothing when neither refuses a
// new file. Give the bits back with `std::filesystem::permissions` (TempDir does on removal).
std::optional<UnwritableFolder> make_unwritable(const std::filesystem::path& dir);

// Root of the source tree, for tests that need its scripts or assets.
std::filesystem::path source_dir();

}  // namespace velmora::testing
