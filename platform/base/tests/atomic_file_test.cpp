/*
 * Runs the atomic replacement of a file, and the exclusive creation of a temporary, on real files
 * in a scratch folder. Failures are injected through FileCalls, a table in which a test swaps one
 * system call for a lambda that sets errno and returns -1. The AtomicFile fixture puts "old bytes"
 * in the target first, so the content afterwards tells whether the rename took place.
 * ExclusiveTemp scripts the drawn names through two globals, which use_draws has to set before
 * next_draw is called.
 */
#include "velmora/base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velmora/base/system_error.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::base {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing target shows up as a failed
// comparison.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(target(), std::ios::binary) << "old bytes"; }

    fs::path target() const { return dir_.path() / "file.txt"; }
    fs::path temp() const { return dir_.path() / ".file.new"; }
    // O_EXCL makes a temporary left by an earlier case fail the next open instead of being reused.
    int open_temp() const { return ::open(temp().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }

    testing::TempDir dir_;
};

TEST_F(AtomicFile, ReplacesTheTargetAndGivesTheMode) {
    const int fd = open_temp();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new ", 4), 4);  // what the caller wrote before goes first
    ASSERT_TRUE(write_atomically(fd, temp(), target(), "bytes", {.mode = 0640}));
    EXPECT_EQ(read_text(target()), "new bytes");
    struct stat st {};
    ASSERT_EQ(::stat(target().c_str(), &st), 0);
    // The temporary was opened with 0600, so 0640 on the target has to come from the mode option.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"file.txt"});
}

// Each step before the rename fails with its own errno and leaves the old file and no
// temporary; short writes are carried on.
TEST_F(AtomicFile, FailedStepsLeaveTheOldFile) {
    struct Case {
        const char* name;
        FileCalls calls;
        ReplaceStep step;
        int error;
    };
    // Each case swaps one call and keeps the real ones, so the steps before the failing one do
    // their work: in the rename case the temporary already holds the flushed new bytes.
    const Case cases[] = {
        {"write", {[](int, const void*, std::size_t) -> ssize_t { errno = ENOSPC; return -1; }, &::fsync, &::rename},
         ReplaceStep::Write, ENOSPC},
        {"flush", {&::write, [](int) { errno = EIO; return -1; }, &::rename}, ReplaceStep::Sync, EIO},
        {"rename", {&::write, &::fsync, [](const char*, const char*) { errno = EXDEV; return -1; }},
         ReplaceStep::Rename, EXDEV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = write_atomically(open_temp(), temp(), target(), "new bytes", {.calls = &c.calls});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().step, c.step);
        EXPECT_EQ(got.error().error, c.error);
        EXPECT_EQ(read_text(target()), "old bytes");
        EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"file.txt"});
    }
    // Writes one byte a call and returns 1, so "new bytes" takes nine calls; a writer that stopped
    // after the first would leave just "n".
    const FileCalls one_byte{[](int fd, const void* d, std::size_t) { return ::write(fd, d, 1); }, &::fsync, &::rename};
    ASSERT_TRUE(write_atomically(open_temp(), temp(), target(), "new bytes", {.calls = &one_byte}));
    EXPECT_EQ(read_text(target()), "new bytes");
}

// The folder's flush comes after the rename: its failure is reported with the target replaced,
// and a caller that asks for no folder flush never meets it.
TEST_F(AtomicFile, FolderFlushFollowsTheRename) {
    // A static is usable in the lambda without a capture, which keeps the lambda convertible to a
    // plain function pointer like its neighbours.
    static int flushes = 0;
    flushes = 0;
    const FileCalls second_flush_fails{&::write,
                                       [](int fd) {
                                           // The first flush is the temporary's and must succeed;
                                           // the second is the folder's.
                                           if (++flushes == 2) {
                                               errno = EIO;
                                               return -1;
                                           }
                                           return ::fsync(fd);
                                       },
                                       &::rename};
    const auto got = write_atomically(open_temp(), temp(), target(), "new bytes", {.calls = &second_flush_fails});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().step, ReplaceStep::SyncFolder);
    EXPECT_EQ(got.error().error, EIO);
    EXPECT_EQ(read_text(target()), "new bytes");

    flushes = 0;
    ASSERT_TRUE(write_atomically(open_temp(), temp(), target(), "newer bytes",
                                 {.sync_folder = false, .calls = &second_flush_fails}));
    // Just the file's own flush ran, so the count stayed below the failing second one.
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(read_text(target()), "newer bytes");
}

// The draws a test hands out in turn; the last one repeats.
std::vector<std::string> draws;
std::size_t drawn = 0;
// With three names, calls one to three give each in turn and a fourth gives the third again, while
// drawn keeps counting the attempts. The list must not be empty, or size() - 1 would wrap around.
std::string next_draw() { return draws[std::min(drawn++, draws.size() - 1)]; }

class ExclusiveTemp : public ::testing::Test {
protected:
    void use_draws(std::vector<std::string> names) {
        draws = std::move(names);
        drawn = 0;
    }

    testing::TempDir dir_;
};

// A name already taken, by a file or by a link whose end does not exist yet, draws again and
// leaves what is there untouched.
TEST_F(ExclusiveTemp, TakenNamesDrawAgain) {
    std::ofstream(dir_.path() / ".tmpfile01.part") << "kept";
    // The link points at a file that does not exist: an open that followed it would create
    // "elsewhere", which is checked below.
    ASSERT_EQ(::symlink((dir_.path() / "elsewhere").c_str(), (dir_.path() / ".tmplink01.part").c_str()), 0);
    use_draws({"file01", "link01", "fresh1"});
    auto created = create_exclusive(dir_.path(), ".tmp", ".part", 0600, &next_draw);
    ASSERT_TRUE(created) << system_error_text(created.error());
    EXPECT_EQ(created->second, dir_.path() / ".tmpfresh1.part");
    EXPECT_TRUE(created->first.valid());
    EXPECT_EQ(drawn, 3u);
    EXPECT_EQ(read_text(dir_.path() / ".tmpfile01.part"), "kept");
    EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere"));
    struct stat st {};
    ASSERT_EQ(::fstat(created->first.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);  // the mode given, less the umask
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(ExclusiveTemp, FailuresGiveTheErrno) {
    std::ofstream(dir_.path() / ".tmpsame00") << "";
    // The single name repeats, so every attempt collides; the count of 100 below is where
    // create_exclusive gives up.
    use_draws({"same00"});
    auto every_name_taken = create_exclusive(dir_.path(), ".tmp", "", 0600, &next_draw);
    ASSERT_FALSE(every_name_taken);
    EXPECT_EQ(every_name_taken.error(), EEXIST);
    EXPECT_EQ(drawn, 100u);

    auto no_folder = create_exclusive(dir_.path() / "missing", ".tmp", "", 0600);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), ENOENT);
}

TEST_F(ExclusiveTemp, RandomNamesAreSixLettersOrDigits) {
    const std::string name = random_name_part();
    ASSERT_EQ(name.size(), 6u);
    for (const char c : name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    auto created = create_exclusive(dir_.path(), ".tmp", "", 0640);
    ASSERT_TRUE(created);
    // Four characters of ".tmp" and six drawn ones, with an empty suffix, make ten.
    EXPECT_EQ(created->second.filename().string().size(), 10u);
}

}  // namespace
}  // namespace velmora::base
