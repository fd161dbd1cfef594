/*
 * Runs the settings storage against real files: round trips, unreadable files, symbolic links,
 * failing writes and a writer killed halfway. A typical test opens a FileStorage on a path, reads
 * or sets strings, flushes, and then checks the result through a second storage or through the raw
 * bytes and folder listing, so that values held in memory cannot hide a bad write. The
 * killed-writer test forks and hands its pipe to a replacement rename call through a global. The
 * last test needs no files and checks how the default path follows from the environment.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "velmora/gui/memory.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/window/storage.hpp"

namespace velmora::window {
namespace {

// A file that cannot be opened reads as an empty string here, so a caller that must tell missing
// from empty has to check the file itself.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The parent folder must exist already; a failed open is not reported.
void write_text(const std::filesystem::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

using StorageTest = testing::TempDirTest;

TEST_F(StorageTest, RoundTripKeepsWriteOrderAndPersistedMemory) {
    // The test does not create the "velmora" folder, so the flush has to.
    const auto file = temp.path() / "velmora" / "settings.json";
    {
        FileStorage storage(file);
        // The keys are set against alphabetical order, so the position check below fails if the
        // writer sorts them.
        storage.set_string("velm.recent_with_mode", "[]");
        // The quotes need escaping in JSON and the last two bytes are one UTF-8 character, so this
        // value covers both on the way out and back.
        storage.set_string("velm.appearance", "dark \"quoted\" \xc3\xa9");
        gui::Memory memory;
        memory.insert_persisted(gui::WidgetId::from_key("vantle.language.selection"), "vantle.language.selection=de");
        memory.save(storage);
        ASSERT_TRUE(storage.flush());
        EXPECT_FALSE(storage.dirty());
    }
    const std::string text = read_text(file);
    EXPECT_LT(text.find("velm.recent_with_mode"), text.find("velm.appearance"));
    EXPECT_NE(text.find("\n  \""), std::string::npos) << "two-space indent";

    FileStorage again(file);
    EXPECT_EQ(again.get_string("velm.appearance"), "dark \"quoted\" \xc3\xa9");
    EXPECT_EQ(again.get_string("velm.recent_with_mode"), "[]");
    EXPECT_EQ(again.get_string("missing"), std::nullopt);
    // A fresh Memory gets the entry back from the reopened storage, so the value has passed
    // through the file and not just through the first Memory.
    gui::Memory restored;
    EXPECT_TRUE(restored.load(again));
    EXPECT_EQ(restored.get_persisted(gui::WidgetId::from_key("vantle.language.selection")), "vantle.language.selection=de");
}

// Every file the storage finds beside the settings, by name.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no set order; sorting lets callers compare against a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(StorageTest, UnreadableFilesAreMovedAsideOnceAndStartEmpty) {
    struct Case {
        std::string_view name;
        std::function<void(const std::filesystem::path&)> make;
    };
    // The inner lambda copies the text, because it is called long after the string passed in here
    // is gone.
    const auto bytes = [](std::string text) { return [text](const std::filesystem::path& p) { write_text(p, text); }; };
    // The "empty" file exists with zero bytes and counts as unreadable, unlike a missing file,
    // which is not moved aside. The "2 MiB" entry is well-formed JSON with 2 << 20 = 2097152
    // letters in one string, so its size is what gets it refused. The FIFO and the link to
    // /dev/zero would block or never end if they were read like plain files.
    const Case cases[] = {
        {"truncated", bytes("{\"velm.appearance\": \"li")},
        {"trailing comma", bytes("{\"velm.appearance\": \"light\",}")},
        {"empty", bytes("")},
        {"array", bytes("[1,2]")},
        {"text", bytes("\"text\"")},
        {"NaN", bytes("{\"a\": NaN}")},
        {"invalid UTF-8", bytes("{\"a\": \"\xff\xfe\"}")},
        {"2 MiB", bytes("{\"a\": \"" + std::string(2u << 20, 'x') + "\"}")},
        {"FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"link loop", [](const std::filesystem::path& p) { std::filesystem::create_symlink(p.filename(), p); }},
        {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = temp.path() / "cfg";
        // The cases share one folder, so the file moved aside by the previous case must go or the
        // count of two names at the end would be wrong.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const auto file = folder / "settings.json";
        c.make(file);
        std::error_code ec;
        // symlink_status looks at the link itself. Following it would report the device behind
        // /dev/zero and fail on the loop.
        const auto before = std::filesystem::symlink_status(file, ec).type();
        // Bytes are read for regular files only: opening a FIFO with no writer would block the
        // test, and /dev/zero has no end.
        const std::string before_bytes = before == std::filesystem::file_type::regular ? read_text(file) : "";
        {
            FileStorage storage(file);
            EXPECT_EQ(storage.get_string("a"), std::nullopt);
            EXPECT_EQ(storage.get_string("velm.appearance"), std::nullopt);
            ASSERT_TRUE(storage.set_aside());
            EXPECT_EQ(storage.set_aside()->parent_path(), folder);
            EXPECT_TRUE(storage.set_aside()->filename().string().starts_with("settings.json.unreadable-"));
            EXPECT_TRUE(storage.set_aside()->filename().string().ends_with("Z"));
            // The file as it was, under its new name.
            EXPECT_EQ(std::filesystem::symlink_status(*storage.set_aside()).type(), before);
            if (before == std::filesystem::file_type::regular) {
                EXPECT_EQ(read_text(*storage.set_aside()), before_bytes);
            }
            storage.set_string("velm.appearance", "light");
            ASSERT_TRUE(storage.flush());
        }
        EXPECT_EQ(std::filesystem::symlink_status(file).type(), std::filesystem::file_type::regular);
        // The file now holds what the flush wrote, so this second open has nothing to move. The
        // folder then holds two names: settings.json and the one file set aside.
        FileStorage again(file);
        EXPECT_EQ(again.get_string("velm.appearance"), "light");
        EXPECT_FALSE(again.set_aside()) << "moved aside once";
        EXPECT_EQ(names_in(folder).size(), 2u);
    }
}

TEST_F(StorageTest, OtherMembersAreKeptAndMissingFilesReadAsDefaults) {
    const auto file = temp.path() / "s.json";
    write_text(file, "{\"a\": 1, \"b\": \"kept\", \"c\": [true]}");
    {
        FileStorage storage(file);
        EXPECT_FALSE(storage.set_aside());
        // A member that is not a string reads as absent, yet it has to survive the flush, which
        // the text checks below confirm for the number and the array.
        EXPECT_EQ(storage.get_string("a"), std::nullopt);
        EXPECT_EQ(storage.get_string("b"), "kept");
        storage.set_string("d", "new");
        ASSERT_TRUE(storage.flush());
    }
    const std::string text = read_text(file);
    EXPECT_NE(text.find("\"a\": 1"), std::string::npos) << text;
    EXPECT_NE(text.find("\"c\": ["), std::string::npos) << text;

    FileStorage none(temp.path() / "nowhere" / "s.json");
    EXPECT_EQ(none.get_string("a"), std::nullopt);
    EXPECT_FALSE(none.set_aside());
    EXPECT_TRUE(none.flush()) << "nothing changed, nothing written";
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "nowhere"));
}

TEST_F(StorageTest, SavingOverALinkWritesItsTargetAndKeepsTheLink) {
    const auto real = temp.path() / "real" / "settings.json";
    std::filesystem::create_directories(real.parent_path());
    const auto link = temp.path() / "settings.json";
    for (const std::string_view target_text : {"{\"k\": \"old\"}", "", "{broken"}) {
        SCOPED_TRACE(target_text.empty() ? "dangling" : target_text);
        std::filesystem::remove_all(real.parent_path());
        std::filesystem::create_directories(real.parent_path());
        // This removes the link and not its target, and it also works when the link dangles.
        std::filesystem::remove(link);
        if (!target_text.empty()) write_text(real, target_text);
        // A relative link target is resolved from the link's own folder, not from the working
        // directory.
        std::filesystem::create_symlink(std::filesystem::path("real") / "settings.json", link);
        {
            FileStorage storage(link);
            // A dangling link counts as a missing file, so nothing is moved aside for it; the
            // broken target is moved within its own folder, not beside the link.
            EXPECT_EQ(storage.set_aside().has_value(), target_text == "{broken");
            if (storage.set_aside()) {
                EXPECT_EQ(storage.set_aside()->parent_path(), real.parent_path());
            }
            // Of the three texts only the valid one starts with a brace and a quote, since
            // "{broken" has a letter in second place.
            EXPECT_EQ(storage.get_string("k"), target_text.starts_with("{\"") ? std::optional<std::string>("old") : std::nullopt);
            storage.set_string("k", "new");
            ASSERT_TRUE(storage.flush());
        }
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(FileStorage(real).get_string("k"), "new");
        // Neither a temporary file nor a file set aside may be left beside the link.
        EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"real", "settings.json"}));
    }
}

TEST(StorageAside, AFileThatCannotBeMovedAsideIsNeverWrittenOver) {
    // Nothing can be renamed inside /proc, not even by root; the file reads as no JSON.
    const std::filesystem::path file = "/proc/self/status";
    FileStorage storage(file);
    EXPECT_FALSE(storage.set_aside());
    // With the unreadable file still in place, the flush must refuse to write and the value must
    // stay pending, which the dirty check shows.
    storage.set_string("k", "v");
    const auto flushed = storage.flush();
    ASSERT_FALSE(flushed);
    EXPECT_NE(message(flushed.error()).find("cannot move the unreadable file aside"), std::string::npos);
    EXPECT_TRUE(storage.dirty());
}

TEST_F(StorageTest, UnwritableFolderIsReportedAndKeepsValues) {
    // A regular file stands where the settings folder would have to be, so creating the folder
    // fails even for root, which permission bits would not ensure.
    write_text(temp.path() / "blocker", "x");
    FileStorage storage(temp.path() / "blocker" / "s.json");
    storage.set_string("k", "v");
    auto flushed = storage.flush();
    ASSERT_FALSE(flushed);
    EXPECT_NE(message(flushed.error()).find("blocker"), std::string::npos);
    EXPECT_TRUE(storage.dirty());
    EXPECT_EQ(storage.get_string("k"), "v");
}

// The child's end of the pipe that says its write is done and its rename comes next.
int rename_reached = -1;

// Takes the place of rename: it sends one byte and never returns, which holds the writer with its
// temporary written and the target untouched. The loop is needed because pause returns after a
// handled signal.
int signal_and_stop(const char*, const char*) {
    char byte = 1;
    (void)!::write(rename_reached, &byte, 1);
    for (;;) ::pause();
}

TEST_F(StorageTest, KilledBetweenWriteAndRenameLeavesTheOldFile) {
    const auto file = temp.path() / "s.json";
    write_text(file, "{\"k\": \"old\"}");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        rename_reached = ready[1];
        // The other calls stay the system's, so the temporary really is written before the stop.
        base::FileCalls stop_at_rename = base::system_file_calls();
        stop_at_rename.rename = &signal_and_stop;
        (void)replace_file_atomically(file, "{\"k\": \"new\"}", stop_at_rename);
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child reaches its rename, so the kill cannot come too early. The parent has
    // closed its own write end, so a child that exits sooner gives a read of 0 and a failed test
    // instead of a hang.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Ending by signal shows that the child was still held in the rename and did not run on to
    // _exit.
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(read_text(file), "{\"k\": \"old\"}");
    FileStorage storage(file);
    EXPECT_EQ(storage.get_string("k"), "old");
    // A later save replaces the file even with the dead writer's temporary beside it.
    storage.set_string("k", "newer");
    ASSERT_TRUE(storage.flush());
    EXPECT_EQ(FileStorage(file).get_string("k"), "newer");
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"s.json"}) << "the dead writer's temporary is gone";
}

TEST(StoragePath, FollowsXdgConfigHomeElseHome) {
    struct Case {
        std::optional<std::string> xdg, home;
        std::optional<std::string> expected;
    };
    // An empty or relative XDG_CONFIG_HOME is passed over just like an unset one, and with neither
    // variable there is no path at all.
    const Case cases[] = {
        {"/x/cfg", "/home/u", "/x/cfg/velmora/settings.json"},
        {std::nullopt, "/home/u", "/home/u/.config/velmora/settings.json"},
        {"", "/home/u", "/home/u/.config/velmora/settings.json"},
        {"relative/cfg", "/home/u", "/home/u/.config/velmora/settings.json"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Any variable other than these two is reported as unset, so the result does not depend on
        // the machine running the test.
        auto env = [&](const char* name) -> std::optional<std::string> {
            return std::string_view(name) == "XDG_CONFIG_HOME" ? c.xdg : std::string_view(name) == "HOME" ? c.home
                                                                                                           : std::nullopt;
        };
        auto path = default_storage_path(env, "settings.json");
        EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, c.expected);
    }
}

}  // namespace
}  // namespace velmora::window
