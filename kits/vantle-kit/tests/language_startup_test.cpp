/*
 * Exercises how the kit picks its language at start-up and how a later choice is kept. Environment
 * values become an ordered list of names; init_language takes a stored choice that parses, else
 * the first recognised name in that list, else English. Two values are kept apart: the active
 * language in memory, and the selection text in the persisted tier that outlives a run. Start-up
 * sets only the first, while select_language sets both.
 */
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/gui/testing/harness.hpp"
#include "velmora/kit/i18n/window.hpp"

namespace velmora::kit::i18n {
namespace {

using gui::testing::Harness;

// The preferred UI languages as the window shell reads them: LANGUAGE's colon-separated
// list, then LC_ALL, LC_MESSAGES and LANG.
struct Environment {
    std::string_view language, lc_all, lc_messages, lang;
};

// Builds the list in order of priority and drops empty items. ":de" has its colon at 0, adds
// nothing and goes on with "de"; there no colon is found, so the rest is added and the loop ends.
std::vector<std::string> os_languages(const Environment& env) {
    std::vector<std::string> out;
    std::string_view list = env.language;
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        if (colon != 0) out.emplace_back(list.substr(0, colon));
        list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
    }
    for (const std::string_view v : {env.lc_all, env.lc_messages, env.lang}) {
        if (!v.empty()) out.emplace_back(v);
    }
    return out;
}

// A choice persisted by an earlier run, handed to this run through the shell's storage.
void persist_earlier_choice(Harness& h, std::string_view code_text) {
    // A separate Memory is saved into the harness's storage and then loaded by its context, so the
    // choice arrives by the same save and load that a restart uses.
    gui::Memory earlier;
    earlier.insert_persisted(gui::WidgetId::from_key(kSelectionKey), std::string(code_text));
    earlier.save(h.storage());
    ASSERT_TRUE(h.ctx().memory().load(h.storage()));
}

TEST(LanguageStartup, StoredChoiceThenOsLanguagesThenEnglish) {
    struct Case {
        const char* what;
        // nullopt means nothing was stored; an empty string is a stored choice that does not
        // parse. Both fall through to the OS names.
        std::optional<std::string_view> stored;
        Environment env;
        Language expected;
    };
    const Case cases[] = {
        {"stored ja wins over LANG", "ja", {"", "", "", "fr_FR.UTF-8"}, Language::Japanese},
        {"stored zh-Hant wins over every OS language", "zh-Hant", {"de:fr", "ru_RU", "", "en_US"},
         Language::TraditionalChinese},
        {"no choice: LANGUAGE's first recognised name", std::nullopt, {"xx:de", "", "", "fr_FR.UTF-8"},
         Language::German},
        {"unparsable choice is ignored", "xx", {"xx:de", "", "", ""}, Language::German},
        {"empty choice is ignored", "", {"", "", "", "pt_BR.UTF-8"}, Language::Portuguese},
        {"LC_ALL before LANG", std::nullopt, {"", "es_ES.UTF-8", "", "fr_FR.UTF-8"}, Language::Spanish},
        {"LC_MESSAGES before LANG", std::nullopt, {"", "", "ko_KR", "fr_FR"}, Language::Korean},
        {"C locale is English", std::nullopt, {"", "", "", "C.UTF-8"}, Language::English},
        {"nothing recognised", std::nullopt, {"xx:yy", "", "", "it_IT.UTF-8"}, Language::English},
        {"nothing at all", std::nullopt, {}, Language::English},
        {"unparsable choice, nothing else", "klingon", {}, Language::English},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new harness per case, so that no choice carries over from the one before.
        Harness h;
        if (c.stored) persist_earlier_choice(h, *c.stored);
        // Loading the persisted choice does not make it active; init_language has to run first.
        EXPECT_EQ(read_active_language(h.ctx()), Language::NotSet);
        EXPECT_EQ(init_language(h.ctx(), os_languages(c.env)), c.expected);
        EXPECT_EQ(read_active_language(h.ctx()), c.expected);
        EXPECT_EQ(active_language(h.ctx()), c.expected);
        // Start-up resolution does not write the choice.
        EXPECT_EQ(load_selection(h.ctx()), c.stored ? std::optional<std::string>(std::string(*c.stored)) : std::nullopt);
    }
}

TEST(LanguageSelection, SelectingStoresTheChoiceAndAsksForARepaint) {
    Harness h;
    const std::vector<std::string_view> os{"de_DE.UTF-8"};
    init_language(h.ctx(), os);
    // Clears a repaint that may already be due, so that the later is_due can be put down to
    // select_language.
    h.ctx().repaint_signal()->take_due(h.clock().now_seconds());
    ASSERT_FALSE(h.ctx().repaint_signal()->is_due(h.clock().now_seconds()));

    std::string_view shown;
    h.frame([&](gui::Context& ctx) { select_language(ctx, Language::Russian); });
    EXPECT_TRUE(h.ctx().repaint_signal()->is_due(h.clock().now_seconds()));
    EXPECT_EQ(load_selection(h.ctx()), "ru");
    EXPECT_TRUE(h.memory_is(gui::WidgetId::from_key(kActiveLanguageKey), Language::Russian));
    // Read in the frame after the choice, where the Russian table must already be in use.
    h.frame([&](gui::Context& ctx) { shown = kit_text(ctx, "window.close"); });
    EXPECT_EQ(shown, "Закрыть");
    EXPECT_EQ(kit_catalog(h.ctx()).active, Language::Russian);

    // The shell saves the persisted tier; the next run finds "ru" first.
    h.ctx().memory().save(h.storage());
    Harness next;
    // A second harness with the same stored values stands for a restart. The OS list still says
    // German, so Russian can only come from storage.
    next.storage().values = h.storage().values;
    ASSERT_TRUE(next.ctx().memory().load(next.storage()));
    EXPECT_EQ(init_language(next.ctx(), os), Language::Russian);
}

TEST(LanguageSelection, EveryLanguageStoresItsCodeText) {
    // Indexed by the Language value, so the order must match the enum: 0 is "en", 3 is "ja", 9 is
    // "ru".
    const char* const codes[] = {"en", "zh-CN", "zh-Hant", "ja", "ko", "de", "fr", "es", "pt", "ru"};
    Harness h;
    for (std::uint8_t code = 0; code < kLanguageCount; ++code) {
        select_language(h.ctx(), static_cast<Language>(code));
        EXPECT_EQ(load_selection(h.ctx()), codes[code]);
        EXPECT_EQ(active_language(h.ctx()), static_cast<Language>(code));
    }
    // Outside 0..9 there is no language to store: English is stored, as for an unknown name.
    select_language(h.ctx(), Language::NotSet);
    EXPECT_EQ(load_selection(h.ctx()), "en");
    EXPECT_EQ(read_active_language(h.ctx()), Language::English);
}

TEST(LanguageSelection, NothingStoredReadsAsEnglish) {
    Harness h;
    // read_active_language gives the raw value, NotSet before start-up; active_language and the
    // text lookup turn NotSet into English.
    EXPECT_EQ(read_active_language(h.ctx()), Language::NotSet);
    EXPECT_EQ(active_language(h.ctx()), Language::English);
    EXPECT_EQ(kit_text(h.ctx(), "window.close"), "Close");
    EXPECT_EQ(kit_catalog(h.ctx()).active, Language::English);
    // Reading the fallback stores nothing, so a later start can still follow the OS languages.
    EXPECT_FALSE(load_selection(h.ctx()).has_value());
    store_active_language(h.ctx(), Language::NotSet);
    EXPECT_EQ(kit_text(h.ctx(), "window.close"), "Close");
}

}  // namespace
}  // namespace velmora::kit::i18n
