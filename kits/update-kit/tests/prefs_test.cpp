/*
 * Checks where the update preferences live, which texts are accepted as a record, and what each
 * change leaves on disk. Most tests go through the functions that take a product name, with the
 * fixture's environment variables leading them to a temporary folder, then compare the returned
 * record with the file itself. The decision steps apply_check and apply_settle are also called
 * directly on a record in memory. Comparing inodes shows whether a file was replaced even where
 * its text stayed the same. Within a test, later steps often build on the file left by earlier
 * ones.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "prefs_fixture.hpp"
#include "src/release/prefs_store.hpp"

namespace velmora::update {
namespace {

constexpr const char* product = "velmora";

TEST_F(PrefsTest, FoldersFollowTheXdgVariablesThenHome) {
    struct Case {
        const char* config;  // nullptr: unset
        const char* cache;
        const char* home;
        const char* settings;  // nullptr: fails
        const char* downloads;
    };
    // An empty or relative XDG value counts as unset and falls back to HOME. The last row shows
    // that the two folders are resolved apart from each other: with no usable HOME the settings
    // path fails while the absolute cache path still works.
    const Case cases[] = {
        {"/x/conf", "/x/cache", "/h", "/x/conf/corvel-software/velmora/updates.json", "/x/cache/corvel-software/velmora/updates"},
        {nullptr, nullptr, "/h", "/h/.config/corvel-software/velmora/updates.json", "/h/.cache/corvel-software/velmora/updates"},
        {"", "", "/h", "/h/.config/corvel-software/velmora/updates.json", "/h/.cache/corvel-software/velmora/updates"},
        {"relative", "relative", "/h", "/h/.config/corvel-software/velmora/updates.json", "/h/.cache/corvel-software/velmora/updates"},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
        {nullptr, "/x/cache", "", nullptr, "/x/cache/corvel-software/velmora/updates"},
    };
    // Unset and empty are different inputs here, so nullptr has to remove the variable instead of
    // storing "". The fixture puts the old values back in TearDown.
    const auto put = [](const char* name, const char* value) {
        if (value != nullptr) ::setenv(name, value, 1);
        else ::unsetenv(name);
    };
    for (const Case& c : cases) {
        put("XDG_CONFIG_HOME", c.config);
        put("XDG_CACHE_HOME", c.cache);
        put("HOME", c.home);
        const auto settings = prefs::settings_path(product);
        const auto downloads = download::update_folder(product);
        // The expected error is built as the same std::expected type, so the comparison covers
        // both the failure and its exact text.
        if (c.settings != nullptr) EXPECT_EQ(settings, std::filesystem::path(c.settings));
        else EXPECT_EQ(settings, decltype(settings)(std::unexpect, no_config_dir_text));
        if (c.downloads != nullptr) EXPECT_EQ(downloads, std::filesystem::path(c.downloads));
        else EXPECT_EQ(downloads, decltype(downloads)(std::unexpect, no_cache_dir_text));
    }
}

TEST_F(PrefsTest, NoFileReadsTheDefaultsAndWritesNothing) {
    EXPECT_EQ(prefs::read(file()), Prefs{});
    const auto start = prefs::load_at_start(product, "0.1.0");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->prefs, Prefs{});
    EXPECT_FALSE(start->settled);
    // Neither reading nor starting may create the settings folder; that is left to the first
    // change.
    EXPECT_FALSE(std::filesystem::exists(folder()));
    // A file below a regular file is not found either.
    write_file("");
    // The system reports ENOTDIR here, not ENOENT, because a parent of the path is a regular file;
    // both have to count as "no file".
    EXPECT_EQ(prefs::read(file() / "updates.json"), Prefs{});
}

TEST_F(PrefsTest, FirstChangeCreatesFolderLockAndFile) {
    EXPECT_EQ(prefs::serialise(Prefs{}), R"({"automatic":true,"last_check":0,"pending":null})");
    // The 48 bytes are exactly the text above, so there is no newline at the end.
    EXPECT_EQ(prefs::serialise(Prefs{}).size(), 48u);
    const auto stored = prefs::set_pending(product, "1.2.0");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, (Prefs{true, 0, "1.2.0"}));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder() / "updates.lock"));
    // The lock file only carries the lock and never any content.
    EXPECT_EQ(std::filesystem::file_size(folder() / "updates.lock"), 0u);
    EXPECT_EQ(file_text(), R"({"automatic":true,"last_check":0,"pending":"1.2.0"})");
    EXPECT_TRUE(strays().empty());
}

TEST_F(PrefsTest, ReadingIsLenientWritingIsExact) {
    struct Case {
        const char* text;
        std::optional<Prefs> want;  // nullopt: an error
    };
    // Member order, unknown members, surrounding white space and a missing "pending" are all
    // accepted, as is an array in field order. A missing "automatic" or "last_check", a wrong
    // type, a repeated member or text after the value is an error. 18446744073709551615 is the
    // largest 64-bit value; one more must fail and not wrap to 0.
    const Case cases[] = {
        {R"({"automatic":false,"last_check":5,"pending":"1.0.0"})", Prefs{false, 5, "1.0.0"}},
        {R"({"pending":null,"last_check":5,"automatic":true,"extra":{"a":[1,{}]}})", Prefs{true, 5, std::nullopt}},
        {R"({"last_check":18446744073709551615,"automatic":false})", Prefs{false, 18446744073709551615ull, std::nullopt}},
        {" \n{\"automatic\":true,\"last_check\":0}\n\t ", Prefs{}},
        {R"([false,7])", Prefs{false, 7, std::nullopt}},
        {R"([false,7,null])", Prefs{false, 7, std::nullopt}},
        {R"([false,7,"2.0.0"])", Prefs{false, 7, "2.0.0"}},
        {R"({"automatic":true,"last_check":0,"pending":"a\"b\\c\u0001"})", Prefs{true, 0, "a\"b\\c\x01"}},
        {R"({"last_check":5})", std::nullopt},
        {R"({"automatic":true})", std::nullopt},
        {R"({"automatic":"true","last_check":5})", std::nullopt},
        {R"({"automatic":true,"last_check":-1})", std::nullopt},
        {R"({"automatic":true,"last_check":1.5})", std::nullopt},
        {R"({"automatic":true,"last_check":1e3})", std::nullopt},
        {R"({"automatic":true,"last_check":18446744073709551616})", std::nullopt},
        {R"({"automatic":true,"last_check":5,"pending":3})", std::nullopt},
        {R"({"automatic":true,"automatic":true,"last_check":5})", std::nullopt},
        {R"({"automatic":true,"last_check":5} x)", std::nullopt},
        {R"([true])", std::nullopt},
        {R"([true,1,null,4])", std::nullopt},
        {R"("automatic")", std::nullopt},
        {"{\"automatic\":true,\"last_check\":0,\"pending\":\"\xff\"}", std::nullopt},
    };
    for (const Case& c : cases) {
        write_file(c.text);
        const auto got = prefs::read(file());
        if (c.want) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.want) << c.text;
            // The next change writes the three members in field order, and reads back the same.
            const auto stored = prefs::set_automatic(product, c.want->automatic);
            ASSERT_TRUE(stored) << stored.error();
            // Setting "automatic" to the value it already has keeps the record equal but still
            // rewrites the file, so [false,7] becomes
            // {"automatic":false,"last_check":7,"pending":null}.
            EXPECT_EQ(file_text(), prefs::serialise(*c.want)) << c.text;
            EXPECT_EQ(prefs::read(file()), *c.want) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
}

TEST_F(PrefsTest, CheckStepDecidesOnTheRecordReadUnderTheLock) {
    struct Case {
        const char* name;
        bool automatic;
        std::uint64_t last_check;
        std::uint64_t now;
        bool automatic_only;
        bool go_on;
        std::uint64_t stored;
    };
    // An automatic check goes on when checking is enabled and either 86400 s have passed or the
    // clock is behind last_check: 1000000 + 86400 = 1086400 is the first second that passes. A
    // last_check of 0 gets no special treatment, so a clock at 5 still stops. A manual check goes
    // on whatever the switch and the clock say.
    const Case cases[] = {
        {"automatic, 86399 s after", true, 1'000'000, 1'086'399, true, false, 1'000'000},
        {"automatic, 86400 s after", true, 1'000'000, 1'086'400, true, true, 1'086'400},
        {"automatic, never checked", true, 0, 5, true, false, 0},
        {"automatic, never checked, a day in", true, 0, 86'400, true, true, 86'400},
        {"automatic, clock set back", true, 2'000'000, 1'999'999, true, true, 1'999'999},
        {"automatic, same second", true, 2'000'000, 2'000'000, true, false, 2'000'000},
        {"automatic checking off", false, 0, 10'000'000, true, false, 0},
        {"manual, checking off", false, 1'000'000, 1'000'001, false, true, 1'000'001},
        {"manual, clock set back", true, 2'000'000, 1'000'000, false, true, 1'000'000},
    };
    for (const Case& c : cases) {
        Prefs p{c.automatic, c.last_check, "1.0.0"};
        EXPECT_EQ(prefs::apply_check(p, c.automatic_only, c.now), c.go_on) << c.name;
        // last_check becomes `now` only when the check goes on; a stopped check leaves it alone,
        // and the pending mark survives either way.
        EXPECT_EQ(p, (Prefs{c.automatic, c.stored, "1.0.0"})) << c.name;
    }
}

TEST_F(PrefsTest, RecordCheckStoresNowAndRewritesEvenWhenItStops) {
    // record_check uses the real clock, so the stored time can only be bounded by a reading on
    // each side.
    const std::uint64_t before = prefs::unix_now();
    const auto manual = prefs::record_check(product, false);
    const std::uint64_t after = prefs::unix_now();
    ASSERT_TRUE(manual) << manual.error();
    EXPECT_TRUE(manual->go_on);
    EXPECT_GE(manual->prefs.last_check, before);
    EXPECT_LE(manual->prefs.last_check, after);
    EXPECT_EQ(prefs::read(file()), manual->prefs);

    // With checking switched off, the automatic check below has to stop, whatever the time.
    ASSERT_TRUE(prefs::set_automatic(product, false));
    const std::string text = file_text();
    const ino_t old_inode = inode();
    const auto automatic = prefs::record_check(product, true);
    ASSERT_TRUE(automatic) << automatic.error();
    EXPECT_FALSE(automatic->go_on);
    EXPECT_EQ(file_text(), text);
    EXPECT_NE(inode(), old_inode);  // written again all the same
}

TEST_F(PrefsTest, PendingMarkIsSettledByANewEnoughStart) {
    struct Case {
        const char* pending;
        const char* running;
        bool settled;
    };
    // A mark is settled when the running version is equal to or newer than it. A pre-release sorts
    // before its release, so 1.2.0-rc.1 does not settle 1.2.0, while 1.2.0 settles 1.2.0-rc.1.
    // "next" and "dev" are not versions and cannot be ordered, so the mark stays.
    const Case cases[] = {
        {"1.2.0", "1.2.0", true},  {"1.2.0", "1.3.0", true},       {"1.2.0", "1.1.9", false},
        {"next", "1.3.0", false},  {"1.2.0", "dev", false},        {"1.2.0", "1.2.0-rc.1", false},
        {"1.2.0-rc.1", "1.2.0", true},
    };
    for (const Case& c : cases) {
        write_file(prefs::serialise(Prefs{false, 77, c.pending}));
        const ino_t old_inode = inode();
        const auto start = prefs::load_at_start(product, c.running);
        ASSERT_TRUE(start) << start.error();
        if (c.settled) {
            EXPECT_EQ(start->settled, std::optional<std::string>(c.pending)) << c.pending << " / " << c.running;
            EXPECT_EQ(start->prefs, (Prefs{false, 77, std::nullopt}));
            // The cleared mark must reach the file as well, or the next start would report the
            // same update again.
            EXPECT_EQ(prefs::read(file()), start->prefs);
        } else {
            EXPECT_FALSE(start->settled) << c.pending << " / " << c.running;
            EXPECT_EQ(start->prefs, (Prefs{false, 77, c.pending}));
            // Unlike record_check, a start with nothing to settle leaves the file unreplaced.
            EXPECT_EQ(inode(), old_inode) << "no file written for " << c.pending << " / " << c.running;
        }
    }
    // Another instance changed the mark between the first read and the lock.
    Prefs reread{true, 0, "1.3.0"};
    // The second argument is the mark seen by the first read. The record now holds 1.3.0, not
    // 1.2.0, so the newer mark must not be cleared.
    EXPECT_FALSE(prefs::apply_settle(reread, std::optional<std::string>("1.2.0")));
    EXPECT_EQ(reread.pending, std::optional<std::string>("1.3.0"));
}

TEST_F(PrefsTest, ClearPendingOnlyClearsTheSameVersion) {
    ASSERT_TRUE(prefs::set_pending(product, "1.2.0"));
    const ino_t old_inode = inode();
    // Build metadata after "+" does not count when versions are ordered, so 1.2.0+1 ranks equal to
    // 1.2.0; the mark is kept because clearing compares the exact text.
    const auto other = prefs::clear_pending(product, "1.2.0+1");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->pending, std::optional<std::string>("1.2.0"));
    // The file is written again even though the record did not change.
    EXPECT_NE(inode(), old_inode);
    const auto same = prefs::clear_pending(product, "1.2.0");
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->pending);
    EXPECT_EQ(prefs::set_pending(product, "1.2.0")->pending, std::optional<std::string>("1.2.0"));
    // A new mark replaces an existing one without a clear in between.
    EXPECT_EQ(prefs::set_pending(product, "1.5.0")->pending, std::optional<std::string>("1.5.0"));
}

TEST_F(PrefsTest, FailedWriteStepLeavesTheOldFileAndNoTemporaryFile) {
    struct Case {
        const char* name;
        prefs::FileCalls calls;
        std::string text;
    };
    const auto eio = std::error_code(EIO, std::generic_category()).message();
    const Case cases[] = {
        {"write", {[](int, const void*, std::size_t) -> ssize_t { errno = EIO; return -1; }, &::fsync, &::rename}, eio},
        {"fsync", {&::write, [](int) { errno = EIO; return -1; }, &::rename}, eio},
        {"rename", {&::write, &::fsync, [](const char*, const char*) { errno = EXDEV; return -1; }},
         std::string(persist_failed_prefix) + std::error_code(EXDEV, std::generic_category()).message()},
    };
    const std::string old_text = prefs::serialise(Prefs{false, 99, "1.0.0"});
    for (const Case& c : cases) {
        write_file(old_text);
        // The change turns `automatic` from false to true, so a write that got through in spite of
        // the error would show in the file text.
        const auto got = prefs::modify_locked(file(), [](Prefs& p) { p.automatic = true; }, c.calls);
        EXPECT_EQ(got, decltype(got)(std::unexpect, c.text)) << c.name;
        EXPECT_EQ(file_text(), old_text) << c.name;
        EXPECT_TRUE(strays().empty()) << c.name;
    }
    // Short writes are carried on, not failures.
    const prefs::FileCalls one_byte{[](int fd, const void* d, std::size_t) { return ::write(fd, d, 1); }, &::fsync, &::rename};
    ASSERT_TRUE(prefs::modify_locked(file(), [](Prefs& p) { p.last_check = 1234; }, one_byte));
    // The false and "1.0.0" come from the old text, which the failed changes above left in place.
    EXPECT_EQ(file_text(), prefs::serialise(Prefs{false, 1234, "1.0.0"}));
}

TEST_F(PrefsTest, RefusesWhatItCouldNotReadBack) {
    // A bare file name has no folder part and is refused, even for a change that does nothing.
    EXPECT_EQ(prefs::modify_locked("updates.json", [](Prefs&) {}),
              decltype(prefs::modify_locked("", {}))(std::unexpect, invalid_settings_dir_text));
    ASSERT_TRUE(prefs::set_pending(product, "1.0.0"));
    const std::string text = file_text();
    // The byte 0xff never occurs in UTF-8 and reading rejects it, so storing it would leave a file
    // that the next read could not use. The change fails and the earlier mark stays.
    EXPECT_FALSE(prefs::set_pending(product, "1.0.0\xff"));
    EXPECT_EQ(file_text(), text);
    EXPECT_TRUE(strays().empty());
}

}  // namespace
}  // namespace velmora::update
