// The settings file lives in the configuration folder named by the application id; the
// file of the earlier "velmora" folder is carried over on the first save.
#include <fstream>

#include <gtest/gtest.h>

#include "velmora/app/state/settings_file.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/window/storage.hpp"

namespace velmora::app {
namespace {

using SettingsFileTest = testing::TempDirTest;

TEST_F(SettingsFileTest, UnderTheApplicationIdAndCarriedOverFromTheEarlierFolder) {
    const std::string config = (temp.path() / "config").string();
    // The lookup stands in for the process environment, so the test depends on no variable of the
    // machine it runs on.
    const window::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "XDG_CONFIG_HOME") return config;
        return std::nullopt;
    };
    const std::optional<SettingsFile> file = settings_file(env);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path, temp.path() / "config" / "com.corvelsoftware.velmora" / "settings.json");
    EXPECT_EQ(file->earlier, temp.path() / "config" / "velmora" / "settings.json");

    // Only the earlier file exists at this point, so the value read through the storage below must
    // come from it.
    std::filesystem::create_directories(file->earlier.parent_path());
    std::ofstream(file->earlier) << R"({"velm.appearance": "dark"})";
    {
        const auto storage = open_settings_storage(env);
        ASSERT_NE(storage, nullptr);
        EXPECT_EQ(storage->get_string("velm.appearance"), "dark");
        // The flush writes the new path; the block then ends the storage before the file is opened
        // again.
        ASSERT_TRUE(storage->flush());
    }
    // A second storage on the new path shows that the value reached the disk.
    EXPECT_EQ(window::FileStorage(file->path).get_string("velm.appearance"), "dark");
    // The earlier file is copied from, not moved.
    EXPECT_TRUE(std::filesystem::exists(file->earlier));

    // With no variable set there is no folder to name, so both calls give an empty result.
    const window::EnvLookup nowhere = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_FALSE(settings_file(nowhere));
    EXPECT_EQ(open_settings_storage(nowhere), nullptr);
}

}  // namespace
}  // namespace velmora::app
