// A settings file that moved: while the new file is missing the earlier one is read, the
// first flush writes the new file, and the earlier file is never changed.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "velmora/testing/temp_dir.hpp"
#include "velmora/window/storage.hpp"

namespace velmora::window {
namespace {

// A file that cannot be opened gives nullopt, not an empty string, so the comparison after the
// flush also shows that an earlier file that was missing has not been created.
std::optional<std::string> earlier_file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An ofstream creates no folders, hence the create_directories first. The unnamed stream closes at
// the end of its statement, so the text is on disk before a storage opens the path.
void write_earlier_file(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

using EarlierFileTest = testing::TempDirTest;

TEST_F(EarlierFileTest, ReadsTheEarlierFileOnlyWhileTheNewOneIsMissing) {
    struct Case {
        const char* name;
        std::optional<std::string_view> now;      // the new file's text, none when missing
        std::optional<std::string_view> earlier;  // the earlier file's
        std::optional<std::string> appearance;    // what reads back
        bool moves;                                // the first flush writes the new file
    };
    const Case cases[] = {
        {"moved", std::nullopt, R"({"velm.appearance": "dark", "velm.recent": "[]"})", "dark", true},
        {"new file wins", R"({"velm.appearance": "light"})", R"({"velm.appearance": "dark"})", "light", false},
        {"a damaged new file is not passed over", "{", R"({"velm.appearance": "dark"})", std::nullopt, false},
        {"neither", std::nullopt, std::nullopt, std::nullopt, false},
        {"a damaged earlier file", std::nullopt, "[1]", std::nullopt, false},
    };
    for (const Case& c : cases) {
        // A folder per case, named after it, keeps the files of one case out of the next.
        const std::filesystem::path root = temp.path() / c.name;
        const std::filesystem::path now = root / "com.example.app" / "settings.json";
        const std::filesystem::path earlier = root / "app" / "settings.json";
        if (c.now) write_earlier_file(now, *c.now);
        if (c.earlier) write_earlier_file(earlier, *c.earlier);

        FileStorage storage(now, earlier);
        EXPECT_EQ(storage.get_string("velm.appearance"), c.appearance) << c.name;
        // No set_string has run yet, so a dirty storage here can only come from values taken over
        // from the earlier file. With "moved" that makes the following flush write; with "new file
        // wins" there is nothing to carry over.
        EXPECT_EQ(storage.dirty(), c.moves) << c.name;
        ASSERT_TRUE(storage.flush()) << c.name;
        EXPECT_EQ(earlier_file_text(earlier), c.earlier ? std::optional<std::string>(*c.earlier) : std::nullopt)
            << c.name << ": the earlier file is left as it was";
        if (c.moves) {
            // Opened without an earlier path, so what it reads must come from the new file.
            // Checking velm.recent as well shows that the flush carried over more than the key
            // that was asked for.
            const FileStorage reread(now);
            EXPECT_EQ(reread.get_string("velm.appearance"), c.appearance) << c.name;
            EXPECT_EQ(reread.get_string("velm.recent"), "[]") << c.name;
        } else if (!c.now) {
            EXPECT_FALSE(std::filesystem::exists(now)) << c.name << ": nothing to write";
        }
    }
}

TEST(EarlierFile, StoragePathUnderANamedFolder) {
    // Answers for HOME alone, so XDG_CONFIG_HOME looks unset and the path falls back to .config
    // under the home folder.
    const auto env = [](const char* name) -> std::optional<std::string> {
        return std::string_view(name) == "HOME" ? std::optional<std::string>("/home/u") : std::nullopt;
    };
    EXPECT_EQ(default_storage_path(env, "com.example.app", "settings.json"),
              std::filesystem::path("/home/u/.config/com.example.app/settings.json"));
    // Without a folder argument the settings go under "velmora".
    EXPECT_EQ(default_storage_path(env, "settings.json"), std::filesystem::path("/home/u/.config/velmora/settings.json"));
}

}  // namespace
}  // namespace velmora::window
