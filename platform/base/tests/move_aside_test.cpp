/*
 * Checks that a file is moved to a name carrying the UTC second, with a number added when that
 * name is taken, and that no earlier copy is overwritten. The collision tests run twice, once with
 * the system's rename calls and once with a table whose first call refuses, so both ways of
 * avoiding an overwrite are covered. A fixed time makes the expected names constant.
 */
#include "velmora/base/move_aside.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velmora/testing/temp_dir.hpp"

namespace velmora::base {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t noon = 1'793'534'400;  // 2026-11-01 12:00:00 UTC
// Has to agree with noon, since the tests build their expected paths from this text.
const std::string aside_name = "settings.json.unreadable-20261101T120000Z";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file system without RENAME_NOREPLACE refuses the flag.
int no_noreplace(const char*, const char*) {
    errno = EINVAL;
    return -1;
}
// The first call fails with EINVAL whatever the names are, so move_aside has to get by with the
// plain rename, which by itself would replace an existing file.
const RenameCalls without_noreplace{no_noreplace, ::rename};

class MoveAside : public ::testing::Test {
protected:
    fs::path file() const { return dir_.path() / "settings.json"; }
    // The suffix is the collision number with its dash: aside("-2") ends in "120000Z-2".
    fs::path aside(std::string_view suffix = "") const { return dir_.path() / (aside_name + std::string(suffix)); }

    testing::TempDir dir_;
};

TEST_F(MoveAside, NameIsTheUtcTime) {
    // Zero is the start of 1970 and shows that hours, minutes and seconds keep their leading
    // zeros.
    EXPECT_EQ(unreadable_name("updates.json", 0), "updates.json.unreadable-19700101T000000Z");
    EXPECT_EQ(unreadable_name("updates.json", noon), "updates.json.unreadable-20261101T120000Z");
}

// In the same second a later file gets the next free number and every earlier copy stays, with
// RENAME_NOREPLACE and without it.
TEST_F(MoveAside, SameSecondTakesTheNextFreeNameAndKeepsTheEarlierCopies) {
    for (const RenameCalls* calls : {&system_rename_calls(), &without_noreplace}) {
        SCOPED_TRACE(calls == &without_noreplace ? "without RENAME_NOREPLACE" : "with RENAME_NOREPLACE");
        // Both rounds use one scratch folder; copies left by the first would shift the numbers
        // expected in the second.
        fs::remove_all(dir_.path());
        fs::create_directories(dir_.path());
        write_text(file(), "first");
        const auto first = move_aside(file(), noon, *calls);
        ASSERT_TRUE(first) << first.error();
        EXPECT_EQ(*first, aside());
        // Placed by hand, so that the next move finds both the plain name and "-1" taken and must
        // go on to "-2".
        write_text(aside("-1"), "earlier");
        write_text(file(), "third");
        const auto third = move_aside(file(), noon, *calls);
        ASSERT_TRUE(third) << third.error();
        EXPECT_EQ(*third, aside("-2"));
        EXPECT_EQ(read_text(aside()), "first");
        EXPECT_EQ(read_text(aside("-1")), "earlier");
        EXPECT_EQ(read_text(aside("-2")), "third");
        EXPECT_FALSE(fs::exists(file()));
    }
}

TEST_F(MoveAside, LinkIsMovedItselfAndItsTargetStays) {
    write_text(dir_.path() / "real.json", "kept");
    // The link's text is relative and the link stays in its folder, so it still leads to real.json
    // after the move.
    fs::create_symlink("real.json", file());
    const auto moved = move_aside(file(), noon);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_TRUE(fs::is_symlink(*moved));
    EXPECT_EQ(read_text(dir_.path() / "real.json"), "kept");
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"real.json", aside_name}));
}

TEST_F(MoveAside, FailureIsTheErrnoAndMovesNothing) {
    const auto missing = move_aside(file(), noon);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ENOENT);

    // Every name of the second taken.
    for (const RenameCalls* calls : {&system_rename_calls(), &without_noreplace}) {
        fs::remove_all(dir_.path());
        fs::create_directories(dir_.path());
        write_text(file(), "broken");
        write_text(aside(), "earlier");
        // The plain name and "-1" to "-99" make 100 taken names, after which move_aside gives up
        // with EEXIST.
        for (int n = 1; n < 100; ++n) write_text(aside("-" + std::to_string(n)), "earlier");
        const auto full = move_aside(file(), noon, *calls);
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error(), EEXIST);
        EXPECT_EQ(read_text(file()), "broken");
        // The 100 earlier copies and the file that stayed where it was.
        EXPECT_EQ(names_in(dir_.path()).size(), 101u);
    }
}

}  // namespace
}  // namespace velmora::base
