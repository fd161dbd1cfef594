/*
 * Finds the user's home folder and interface languages, and turns a dropped item into a local
 * path. The environment is read through an EnvLookup passed in by the caller, and
 * process_environment supplies one over the real environment. local_drop_path works on the text
 * alone, does not check that the file exists, and answers nullopt for items it cannot read as a
 * local file.
 */
#include "velmora/window/environment.hpp"

#include <algorithm>
#include <cstdlib>

namespace velmora::window {

EnvLookup process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        // Copied at once, because a later change to the environment may invalidate the pointer.
        return std::string(value);
    };
}

std::optional<std::filesystem::path> home_folder(const EnvLookup& getenv) {
    const std::optional<std::string> home = getenv("HOME");
    if (!home || home->empty() || home->front() != '/') return std::nullopt;
    return std::filesystem::path(*home);
}

// Most wanted first: LANGUAGE "de:en" with LANG "de_AT.UTF-8" gives "de", "en", "de_AT.UTF-8".
std::vector<std::string> preferred_ui_languages(const EnvLookup& getenv) {
    std::optional<std::string> locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // A variable set to nothing counts as unset, and the search goes on to the next.
        if (auto v = getenv(name); v && !v->empty()) {
            locale = std::move(v);
            break;
        }
    }
    // Under the C locale LANGUAGE is ignored, as gettext does, so "C.UTF-8" is then the whole
    // list.
    const bool plain = locale && (*locale == "C" || *locale == "POSIX" || locale->starts_with("C."));
    std::vector<std::string> out;
    auto add = [&](std::string name) {
        // Drops the empty entries of a list like "de::en", and keeps a repeated name at its first
        // place.
        if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    };
    if (!plain) {
        if (auto list = getenv("LANGUAGE")) {
            std::string_view rest = *list;
            while (!rest.empty()) {
                const auto colon = rest.find(':');
                add(std::string(rest.substr(0, colon)));
                if (colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
        }
    }
    if (locale) add(*locale);
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool has_scheme(std::string_view s) {
    const auto colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_alpha(s[0])) return false;
    return std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(colon), [&](char c) {
        return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

}  // namespace

std::optional<std::string> local_drop_path(std::string_view item) {
    while (!item.empty() && (item.back() == '\r' || item.back() == '\n')) item.remove_suffix(1);
    if (item.empty()) return std::nullopt;
    // A bare path is taken literally: a percent sign in it is not decoded.
    if (item.front() == '/') {
        if (item.find('\0') != std::string_view::npos) return std::nullopt;
        return std::string(item);
    }
    if (!has_scheme(item)) return std::nullopt;
    const std::string_view prefix = "file://";
    if (item.size() < prefix.size() ||
        !std::equal(prefix.begin(), prefix.end(), item.begin(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); })) {
        return std::nullopt;
    }
    item.remove_prefix(prefix.size());
    const auto slash = item.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = item.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    item.remove_prefix(slash);
    // Query and fragment are not part of a file's path.
    if (item.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    std::string path;
    path.reserve(item.size());
    for (std::size_t i = 0; i < item.size(); ++i) {
        if (item[i] == '\0') return std::nullopt;
        if (item[i] != '%') {
            path += item[i];
            continue;
        }
        // Both hex digits must be there: an item ending in "%4" is refused.
        if (i + 2 >= item.size()) return std::nullopt;
        const int hi = hex_value(item[i + 1]);
        const int lo = hex_value(item[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const char c = static_cast<char>(hi * 16 + lo);
        // An encoded zero byte would cut the path short in C file calls.
        if (c == '\0') return std::nullopt;
        path += c;
        // Skips the two digits; the loop's own step passes the percent sign.
        i += 2;
    }
    return path;
}

}  // namespace velmora::window
