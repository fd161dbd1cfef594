#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "velmora/gui/memory.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/window/storage.hpp"

namespace velmora::window {
namespace {

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::filesystem::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

using StorageTest = testing::TempDirTest;

TEST_F(StorageTest, RoundTripKeepsWriteOrderAndPersistedMemory) {
    const auto file = temp.path() / "velmora" / "settings.json";
    {
        FileStorage storage(file);
        storage.set_string("velm.recent_with_mode", "[]");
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
    gui::Memory restored;
    EXPECT_TRUE(restored.load(again));
    EXPECT_EQ(restored.get_persisted(gui::WidgetId::from_key("vantle.language.selection")), "vantle.language.selection=de");
}

TEST_F(StorageTest, UnparsableOrMissingFilesReadAsDefaults) {
    for (std::string_view damaged : {"", "{", "[1,2]", "\"text\"", "{\"a\": 1, \"b\": \"kept\"}", "\xff\xfe"}) {
        const auto file = temp.path() / "s.json";
        write_text(file, damaged);
        FileStorage storage(file);
        EXPECT_EQ(storage.get_string("a"), std::nullopt) << damaged;
        if (damaged.find("kept") != std::string_view::npos) {
            EXPECT_EQ(storage.get_string("b"), "kept");
        }
    }
    FileStorage none(temp.path() / "nowhere" / "s.json");
    EXPECT_EQ(none.get_string("a"), std::nullopt);
    EXPECT_TRUE(none.flush()) << "nothing changed, nothing written";
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "nowhere"));
}

TEST_F(StorageTest, UnwritableFolderIsReportedAndKeepsValues) {
    write_text(temp.path() / "blocker", "x");
    FileStorage storage(temp.path() / "blocker" / "s.json");
    storage.set_string("k", "v");
    auto flushed = storage.flush();
    ASSERT_FALSE(flushed);
    EXPECT_NE(message(flushed.error()).find("blocker"), std::string::npos);
    EXPECT_TRUE(storage.dirty());
    EXPECT_EQ(storage.get_string("k"), "v");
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
        (void)replace_file_atomically(file, "{\"k\": \"new\"}", [&] {
            char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            for (;;) ::pause();
        });
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(read_text(file), "{\"k\": \"old\"}");
    FileStorage storage(file);
    EXPECT_EQ(storage.get_string("k"), "old");
    // A later save replaces the file even with the dead writer's temporary beside it.
    storage.set_string("k", "newer");
    ASSERT_TRUE(storage.flush());
    EXPECT_EQ(FileStorage(file).get_string("k"), "newer");
}

TEST(StoragePath, FollowsXdgConfigHomeElseHome) {
    struct Case {
        std::optional<std::string> xdg, home;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/x/cfg", "/home/u", "/x/cfg/velmora/settings.json"},
        {std::nullopt, "/home/u", "/home/u/.config/velmora/settings.json"},
        {"", "/home/u", "/home/u/.config/velmora/settings.json"},
        {"relative/cfg", "/home/u", "/home/u/.config/velmora/settings.json"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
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
