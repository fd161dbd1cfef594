#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/app/state/commands.hpp"
#include "velmora/gui/sinks.hpp"
#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/window/environment.hpp"

namespace velmora::gui {
class Context;
}

namespace velmora::app {

enum class Appearance : std::uint8_t { System = 0, Light = 1, Dark = 2 };

struct RecentEntry {
    std::filesystem::path path;
    RecordingMode mode = RecordingMode::Unspecified;
    friend bool operator==(const RecentEntry&, const RecentEntry&) = default;
};

inline constexpr std::string_view kAppearanceKey = "velm.appearance";
inline constexpr std::string_view kRecentKey = "velm.recent_with_mode";
inline constexpr std::string_view kLegacyRecentKey = "velm.recent";

struct StartupSettings {
    Appearance appearance = Appearance::Dark;
    kit::i18n::Language language = kit::i18n::Language::English;
    std::vector<RecentEntry> recent;
};

// The stored appearance and recent list; anything missing or unreadable gives the defaults.
StartupSettings read_settings(const gui::Storage* storage);
// Installs the kit fonts and the start-up language, then reads the stored settings.
// VELMORA_LANGUAGE, when set to UTF-8 text, overrides the language and becomes the choice;
// otherwise the kit's language is used and no choice is stored.
StartupSettings load_settings(gui::Context& ctx, const gui::Storage* storage, const window::EnvLookup& getenv);
void save_settings(gui::Storage& storage, Appearance appearance, const std::vector<RecentEntry>& recent);

std::string_view appearance_text(Appearance appearance);

// The recent list's stored text: a JSON array of [path, mode] pairs. A path whose bytes are
// not UTF-8 is written as its %XX-escaped form with a third element "escaped".
std::string encode_recent(const std::vector<RecentEntry>& recent);
// None when the text is no JSON array; an entry that cannot be read (wrong shape, bad mode
// or escape, an empty path or one with a NUL byte) is left out and the others are kept.
std::optional<std::vector<RecentEntry>> decode_recent(std::string_view text);
// The older plain list of paths, each taken with the unspecified mode, with the same rule.
std::optional<std::vector<RecentEntry>> decode_legacy_recent(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

}  // namespace velmora::app
