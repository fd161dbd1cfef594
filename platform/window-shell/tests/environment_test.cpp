/*
 * Runs two pure text conversions against tables of cases: environment variables into an ordered
 * list of interface languages, and one dropped item into a local path or nothing. The language
 * function reads variables only through the lookup it is given, so the cases never touch the real
 * process environment.
 */
#include <map>

#include <gtest/gtest.h>

#include "velmora/window/environment.hpp"

namespace velmora::window {
namespace {

TEST(PreferredLanguages, FromTheEnvironment) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::vector<std::string> expected;
    };
    // LANGUAGE splits at colons and the locale follows it: "fr:ja_JP::fr" with LANG de_DE.UTF-8
    // loses its empty entry and second "fr", leaving three languages.
    const Case cases[] = {
        {{}, {}},
        {{{"LANG", "de_DE.UTF-8"}}, {"de_DE.UTF-8"}},
        {{{"LANGUAGE", "fr:ja_JP::fr"}, {"LANG", "de_DE.UTF-8"}}, {"fr", "ja_JP", "de_DE.UTF-8"}},
        {{{"LC_ALL", "es_ES"}, {"LC_MESSAGES", "ru_RU"}, {"LANG", "de_DE"}}, {"es_ES"}},
        {{{"LC_MESSAGES", "ru_RU"}, {"LANG", "de_DE"}}, {"ru_RU"}},
        {{{"LC_ALL", ""}, {"LANG", "pt_BR"}}, {"pt_BR"}},
        // gettext ignores LANGUAGE under the C locale.
        {{{"LANGUAGE", "fr"}, {"LC_ALL", "C"}}, {"C"}},
        {{{"LANGUAGE", "fr"}, {"LANG", "C.UTF-8"}}, {"C.UTF-8"}},
        {{{"LANGUAGE", "zh_TW:de"}}, {"zh_TW", "de"}},
        {{{"LANGUAGE", "ko"}, {"LANG", "ko"}}, {"ko"}},
    };
    for (const Case& c : cases) {
        // A missing variable gives nullopt but one set to "" gives an empty string, so the LC_ALL
        // "" row proves that an empty value also falls through to LANG.
        auto env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(preferred_ui_languages(env), c.expected);
    }
}

TEST(DropPaths, LocalPathsAndFileUrisOnly) {
    struct Case {
        std::string item;
        std::optional<std::string> expected;
    };
    // Only URIs are percent-decoded; a plain path keeps its "%20". The NUL rows pass a length
    // because a bare literal would end at "/tmp/a", a valid path.
    const Case cases[] = {
        {"/home/u/song.wav", "/home/u/song.wav"},
        {"/home/u/a b%20c.wav", "/home/u/a b%20c.wav"},
        {"file:///home/u/a%20b.wav", "/home/u/a b.wav"},
        {"file://localhost/tmp/x.mid", "/tmp/x.mid"},
        {"FILE:///tmp/%C3%A9t%c3%a9.flac", "/tmp/\xc3\xa9t\xc3\xa9.flac"},
        {"file:///tmp/x.wav\r\n", "/tmp/x.wav"},
        {"file://otherhost/tmp/x.wav", std::nullopt},
        {"file:///tmp/%2", std::nullopt},
        {"file:///tmp/%zz", std::nullopt},
        {"file:///tmp/a%00b", std::nullopt},
        {std::string("file:///tmp/a\0b", 16), std::nullopt},
        {std::string("/tmp/a\0b", 9), std::nullopt},
        {"file:///tmp/x.wav?download=1", std::nullopt},
        {"https://example.com/x.wav", std::nullopt},
        {"smb://server/share/x.wav", std::nullopt},
        {"relative/x.wav", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(local_drop_path(c.item), c.expected) << c.item;
}

}  // namespace
}  // namespace velmora::window
