#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::window {

// Reads one environment variable; none when unset. Tests hand in a table.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_environment();

// The user's home folder: HOME when it is an absolute path, else none.
std::optional<std::filesystem::path> home_folder(const EnvLookup& getenv);

// The user's preferred UI languages as locale names, most preferred first, without
// repeats: the entries of LANGUAGE (a colon list), then the effective message locale (the
// first set of LC_ALL, LC_MESSAGES, LANG). As with gettext, LANGUAGE is ignored when the
// message locale is "C" or "POSIX".
std::vector<std::string> preferred_ui_languages(const EnvLookup& getenv);

// A dropped item as a local path: plain absolute paths as they are, `file://` URIs (empty
// host or "localhost") percent-decoded; none for other schemes, remote hosts, bad escapes
// and embedded NULs.
std::optional<std::string> local_drop_path(std::string_view item);

}  // namespace velmora::window
