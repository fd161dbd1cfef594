#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::update {

// The update preferences, fields in the order of the members of "updates.json".
struct Prefs {
    bool automatic = true;
    std::uint64_t last_check = 0;  // whole seconds since 1970-01-01 UTC; 0 = never
    std::optional<std::string> pending;

    bool operator==(const Prefs&) const = default;
};

struct StartPrefs {
    Prefs prefs;
    std::optional<std::string> settled;  // the pending version a newer start confirmed
    // While a pending version stays: why its installation failed, as the launcher recorded.
    std::optional<std::string> incomplete_reason;
    // Where this start kept a damaged settings file before reading the defaults.
    std::optional<std::filesystem::path> set_aside;
};

struct CheckDecision {
    Prefs prefs;
    bool go_on = false;
};

inline constexpr std::string_view no_config_dir_text = "No user configuration directory";
inline constexpr std::string_view no_cache_dir_text = "No user cache directory";
inline constexpr std::string_view invalid_settings_dir_text = "Invalid update settings directory";
inline constexpr std::string_view persist_failed_prefix = "failed to persist temporary file: ";

// Every operation runs on the caller's thread; every error is the text the dialog shows.
// Changes go through "updates.lock" beside the file, taken waiting, so threads and processes
// of the same user exclude each other; the file is replaced by one rename, so readers need
// no lock.
namespace prefs {

// $XDG_CONFIG_HOME (else ~/.config), "corvel-software", the product id, "updates.json".
std::expected<std::filesystem::path, std::string> settings_path(std::string_view product_id);

// Why the settings file could not be read. A damaged file (not valid JSON of the record,
// not UTF-8, larger than 1 MiB, not a regular file once links are followed, or a link loop)
// reads as the defaults and is moved aside at the start, or else before the next change
// writes over it; any other failure (a permission, an I/O error) is the system's text and
// leaves the file alone.
struct PrefsReadError {
    std::string text;
    bool damaged = false;
    bool operator==(const PrefsReadError&) const = default;
};

inline constexpr std::uint64_t prefs_file_limit = 1024 * 1024;  // bytes

// The defaults when the file or a folder on its path does not exist. Opens without waiting
// (a FIFO never blocks it) and reads at most prefs_file_limit + 1 bytes.
std::expected<Prefs, PrefsReadError> read_file(const std::filesystem::path& path);
// The same with the error's text only.
std::expected<Prefs, std::string> read(const std::filesystem::path& path);

// The exact file form: compact, three members in field order.
std::string serialise(const Prefs& prefs);

// Settles the pending mark when the running version is at least the pending one (and then
// removes the launcher's record); while the mark stays, the launcher's record of a failed
// installation of that version gives the reason. A damaged file reads as the defaults and is
// moved aside (`set_aside`).
std::expected<StartPrefs, std::string> load_at_start(std::string_view product_id, std::string_view running_version);
std::expected<Prefs, std::string> set_automatic(std::string_view product_id, bool automatic);
// Records the check under the lock and says whether it goes on; an automatic check goes on
// only when automatic checking is on and a day has passed (or the clock went back).
std::expected<CheckDecision, std::string> record_check(std::string_view product_id, bool automatic_only);
std::expected<Prefs, std::string> set_pending(std::string_view product_id, std::string_view version);
// Clears the mark only when it holds exactly this version.
std::expected<Prefs, std::string> clear_pending(std::string_view product_id, std::string_view version);

// Whole seconds since 1970-01-01 UTC, fractions dropped; 0 before 1970.
std::uint64_t unix_now();

}  // namespace prefs

namespace download {

// $XDG_CACHE_HOME (else ~/.cache), "corvel-software", the product id, "updates".
std::expected<std::filesystem::path, std::string> update_folder(std::string_view product_id);

}  // namespace download

}  // namespace velmora::update
