/*
 * Reads and writes the appearance and recent files settings, and sets up fonts and language at
 * startup. The recent list travels as JSON text, with paths that are not valid UTF-8 escaped so
 * that they survive the round trip. Damaged or absent values fall back to defaults or are skipped
 * instead of stopping the start. Loading goes through the plain storage read first and then
 * settles the language.
 */
#include "velmora/app/state/settings.hpp"

#include <nlohmann/json.hpp>

#include "velmora/base/utf8.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/kit/fonts.hpp"
#include "velmora/kit/i18n/window.hpp"

namespace velmora::app {
namespace {

constexpr std::string_view kEscapedMark = "escaped";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Every byte outside printable ASCII, and '%' itself, as %XX: the result is ASCII text.
std::string escape_bytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 up are negative, and without the cast the shift
        // would give a negative table index. Byte 0xE9 becomes "%E9", and a percent sign becomes
        // "%25".
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '%') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0xF]);
        }
    }
    return out;
}

// Decodes in a single pass, so "%2541" gives "%41" and is not decoded again. A percent sign
// without two hex digits after it makes the whole text invalid.
std::optional<std::string> unescape_bytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_digit(text[i + 1]);
        const int lo = hex_digit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<RecordingMode> mode_from(const nlohmann::json& value) {
    if (!value.is_number_unsigned()) return std::nullopt;
    const auto mode = value.get<std::uint64_t>();
    // A number above the known range keeps the entry and loses only its mode, so a stored 7 reads
    // as Unspecified. Negative numbers, fractions and other types are refused above, which drops
    // the entry.
    if (mode > 2) return RecordingMode::Unspecified;
    return static_cast<RecordingMode>(mode);
}

// A stored path the program can open again: not empty and without NUL bytes.
bool usable_path(std::string_view path) { return !path.empty() && path.find('\0') == std::string_view::npos; }

// One stored [path, mode] or [escaped path, mode, "escaped"] entry; none for anything else.
std::optional<RecentEntry> recent_entry(const nlohmann::json& item) {
    if (!item.is_array() || item.size() < 2 || item.size() > 3 || !item[0].is_string()) return std::nullopt;
    const std::optional<RecordingMode> mode = mode_from(item[1]);
    if (!mode) return std::nullopt;
    std::string path = item[0].get<std::string>();
    if (item.size() == 3) {
        if (item[2] != kEscapedMark) return std::nullopt;
        std::optional<std::string> bytes = unescape_bytes(path);
        if (!bytes) return std::nullopt;
        path = std::move(*bytes);
    }
    // Checked after unescaping, since "%00" looks harmless as text but decodes to a NUL byte.
    if (!usable_path(path)) return std::nullopt;
    return RecentEntry{std::filesystem::path(std::move(path)), *mode};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return base::utf8::valid(bytes); }

std::string_view appearance_text(Appearance appearance) {
    switch (appearance) {
        case Appearance::System: return "system";
        case Appearance::Light: return "light";
        case Appearance::Dark: return "dark";
    }
    return "dark";
}

std::string encode_recent(const std::vector<RecentEntry>& recent) {
    nlohmann::json list = nlohmann::json::array();
    for (const RecentEntry& entry : recent) {
        const std::string& bytes = entry.path.native();
        const auto mode = static_cast<std::uint64_t>(entry.mode);
        // The JSON library's dump() throws on strings that are not valid UTF-8, so such paths are
        // escaped first. Valid paths are stored as they are, even with a percent sign in them; the
        // third element tells the reader which ones to unescape.
        if (is_valid_utf8(bytes)) {
            list.push_back(nlohmann::json::array({bytes, mode}));
        } else {
            list.push_back(nlohmann::json::array({escape_bytes(bytes), mode, kEscapedMark}));
        }
    }
    return list.dump();
}

// Parsing runs with exceptions off, so malformed text yields a discarded value that fails the
// array check. No value means the text as a whole was unusable, while a bad entry inside a good
// array is merely skipped.
std::optional<std::vector<RecentEntry>> decode_recent(std::string_view text) {
    const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) return std::nullopt;
    std::vector<RecentEntry> recent;
    for (const nlohmann::json& item : list) {
        if (std::optional<RecentEntry> entry = recent_entry(item)) recent.push_back(std::move(*entry));
    }
    return recent;
}

// Reads the older layout, a plain array of path strings. It carries no modes, so each entry
// becomes Unspecified.
std::optional<std::vector<RecentEntry>> decode_legacy_recent(std::string_view text) {
    const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) return std::nullopt;
    std::vector<RecentEntry> recent;
    for (const nlohmann::json& item : list) {
        if (!item.is_string() || !usable_path(item.get_ref<const std::string&>())) continue;
        recent.push_back({std::filesystem::path(item.get<std::string>()), RecordingMode::Unspecified});
    }
    return recent;
}

StartupSettings read_settings(const gui::Storage* storage) {
    StartupSettings settings;
    if (storage == nullptr) return settings;
    if (const std::optional<std::string> word = storage->get_string(kAppearanceKey)) {
        if (*word == "dark") {
            settings.appearance = Appearance::Dark;
        } else if (*word == "light") {
            settings.appearance = Appearance::Light;
        } else {
            // The stored word "system" arrives here too, along with unknown words. A missing key
            // is different: it leaves the default of StartupSettings.
            settings.appearance = Appearance::System;
        }
    }
    // The legacy key is consulted only when the current key is absent. A current value that cannot
    // be decoded gives an empty list, not the legacy one.
    if (const std::optional<std::string> text = storage->get_string(kRecentKey)) {
        settings.recent = decode_recent(*text).value_or(std::vector<RecentEntry>{});
    } else if (const std::optional<std::string> legacy = storage->get_string(kLegacyRecentKey)) {
        settings.recent = decode_legacy_recent(*legacy).value_or(std::vector<RecentEntry>{});
    }
    // The list is stored newest first, so cutting the tail drops the oldest entries.
    if (settings.recent.size() > 7) settings.recent.resize(7);
    return settings;
}

StartupSettings load_settings(gui::Context& ctx, const gui::Storage* storage, const window::EnvLookup& getenv) {
    kit::fonts::install_roles(ctx);
    kit::fonts::install_music_font(ctx);
    (void)kit::i18n::init_language(ctx, window::preferred_ui_languages(getenv));
    const std::optional<std::string> language_override = getenv("VELMORA_LANGUAGE");

    StartupSettings settings = read_settings(storage);
    // Read only after init_language has run, since that call puts the starting language in force.
    kit::i18n::Language language = kit::i18n::active_language(ctx);
    // An override that is not valid UTF-8 is ignored as if unset. One that is valid but names no
    // known language selects English, and that choice is kept as well.
    if (language_override && is_valid_utf8(*language_override)) {
        language = kit::i18n::parse_locale(*language_override);
        if (language == kit::i18n::Language::NotSet) language = kit::i18n::Language::English;
        // The override is a choice, kept for the next start as one made in the settings is.
        kit::i18n::select_language(ctx, language);
    } else {
        // The kit's language (the stored choice, else the desktop's) is in force but not chosen:
        // storing it would stop the next start from following the desktop.
        kit::i18n::store_active_language(ctx, language);
    }
    settings.language = language;
    return settings;
}

// Once this has written the current recent key, read_settings no longer looks at the legacy one,
// so the list passed in must already include any legacy entries worth keeping.
void save_settings(gui::Storage& storage, Appearance appearance, const std::vector<RecentEntry>& recent) {
    storage.set_string(kAppearanceKey, appearance_text(appearance));
    storage.set_string(kRecentKey, encode_recent(recent));
}

}  // namespace velmora::app
