/*
 * Works out from the environment lookup where the settings live, together with a second path under
 * another application name, and opens one file storage over both.
 */
#include "velmora/app/state/settings_file.hpp"

#include "velmora/app/views/workspace/dialogs.hpp"
#include "velmora/window/storage.hpp"

namespace velmora::app {

namespace {
constexpr std::string_view kSettingsFileName = "settings.json";
}  // namespace

std::optional<SettingsFile> settings_file(const window::EnvLookup& getenv) {
    auto path = window::default_storage_path(getenv, kApplicationId, kSettingsFileName);
    auto earlier = window::default_storage_path(getenv, "velmora", kSettingsFileName);
    // Both paths must resolve. If either is missing there is no result, and open_settings_storage
    // then returns null.
    if (!path || !earlier) return std::nullopt;
    return SettingsFile{std::move(*path), std::move(*earlier)};
}

std::unique_ptr<window::FileStorage> open_settings_storage(const window::EnvLookup& getenv) {
    const std::optional<SettingsFile> file = settings_file(getenv);
    if (!file) return nullptr;
    return std::make_unique<window::FileStorage>(file->path, file->earlier);
}

}  // namespace velmora::app
