#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "velmora/window/environment.hpp"

namespace velmora::window {
class FileStorage;
}

namespace velmora::app {

// The settings file: "settings.json" in the per-user configuration folder named by the
// application id. Earlier builds kept it in the folder "velmora"; while the new file does not
// exist that one is read, and the first save writes the new file (the old stays as it was).
struct SettingsFile {
    std::filesystem::path path;
    std::filesystem::path earlier;
};
std::optional<SettingsFile> settings_file(const window::EnvLookup& getenv);

// The program's storage over that file; none when the environment names no home folder.
std::unique_ptr<window::FileStorage> open_settings_storage(const window::EnvLookup& getenv);

}  // namespace velmora::app
