// The shortcuts dialog's key caps, modifier names, placeholder filling, filter and state.
#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "kit_fixture.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/kit/dialogs/shortcuts.hpp"

namespace {

using namespace velmora;
using kit::ShortcutsDialog;
using Caps = std::vector<std::vector<std::string_view>>;

// Splits the keys into alternatives first and each alternative into caps second. The caps are
// views and own no text, so compare them while the string behind keys still lives; a temporary
// passed in lasts until the end of the EXPECT_EQ.
Caps caps_of(std::string_view keys) {
    Caps out;
    for (std::string_view alt : ShortcutsDialog::alternatives(keys)) out.push_back(ShortcutsDialog::key_caps(alt));
    return out;
}

TEST(ShortcutKeyCaps, SplitsAlternativesAndKeepsPlusKeys) {
    EXPECT_EQ(caps_of("Ctrl+Shift+Z / Ctrl+Y"), (Caps{{"Ctrl", "Shift", "Z"}, {"Ctrl", "Y"}}));
    // The first plus separates and the second is the key itself. A split at each plus would give
    // empty caps instead.
    EXPECT_EQ(caps_of("Ctrl++"), (Caps{{"Ctrl", "+"}}));
    EXPECT_EQ(caps_of("+"), (Caps{{"+"}}));
    // Empty input still gives one alternative with one empty cap, not an empty list.
    EXPECT_EQ(caps_of(""), (Caps{{""}}));
    EXPECT_EQ(caps_of("Shift + Drag"), (Caps{{"Shift", "Drag"}}));
    EXPECT_EQ(caps_of("++"), (Caps{{"+"}}));
    EXPECT_EQ(caps_of(kit::shortcuts::modifier_label("Cmd+Option+K")), (Caps{{"Ctrl", "Alt", "K"}}));
}

TEST(ShortcutModifierLabel, SixReplacementsInOrder) {
    // The order matters for the paired forms: if the bare "Cmd" were replaced first, "Ctrl /
    // Cmd+S" would turn into "Ctrl / Ctrl+S" and the pair would no longer be recognised. Text with
    // none of the names passes through unchanged.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"Ctrl / Cmd+S", "Ctrl+S"}, {"Ctrl/Cmd+O", "Ctrl+O"}, {"Cmd+Z", "Ctrl+Z"},
        {"Cmd", "Ctrl"},           {"Option+Drag", "Alt+Drag"}, {"Option", "Alt"},
        {"⌘ + O", "⌘ + O"},        {"Shift+Space", "Shift+Space"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(kit::shortcuts::modifier_label(in), want) << in;
}

TEST(ReplacePlaceholder, OnePassThatNeverRescansInsertedText) {
    using kit::i18n::replace_placeholder;
    // The value inserted is itself the placeholder, so a second look at the result would find it
    // again and replace it without end.
    EXPECT_EQ(replace_placeholder("No shortcuts match “{query}”.", "query", "{query}"),
              "No shortcuts match “{query}”.");
    EXPECT_EQ(replace_placeholder("{query} and {query}", "query", "a{query}b"), "a{query}b and a{query}b");
    // Another name in braces and a placeholder without its closing brace both stay as they are.
    EXPECT_EQ(replace_placeholder("{q}{query", "query", "x"), "{q}{query");
}

// Six rows in three categories, with some keys written as "Cmd" and "Option" so that the filter
// has to normalise them before it matches.
std::vector<kit::ShortcutCategory> sample() {
    return {
        {"Transport", 1, {{"Space", "Play or pause"}, {"Cmd+R", "Record"}}},
        {"Editing", 2, {{"Ctrl+Z", "Undo"}, {"Ctrl+Shift+Z / Ctrl+Y", "Redo"}, {"Delete", "Remove note"}}},
        {"View", 3, {{"Option+Scroll", "Zoom"}}},
    };
}

struct Kept {
    std::size_t category;
    std::vector<std::size_t> rows;
    friend bool operator==(const Kept&, const Kept&) = default;
};

// Reduces a filter result to positions in the unfiltered list. For "redo" this gives category 1
// with row 1, although that row is the first one shown.
std::vector<Kept> kept(const kit::ShortcutFilter& f) {
    std::vector<Kept> out;
    for (const auto& c : f.categories) {
        Kept k{c.index, {}};
        for (const auto& r : c.rows) k.rows.push_back(r.index);
        out.push_back(k);
    }
    return out;
}

TEST(ShortcutFilter, QueryAndCategoryTable) {
    struct Case {
        std::string_view query;
        std::optional<std::size_t> category;
        std::vector<Kept> want;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt, {{0, {0, 1}}, {1, {0, 1, 2}}, {2, {0}}}},
        {"  EDIT ", std::nullopt, {{1, {0, 1, 2}}}},  // a title match keeps every row
        {"ctrl", std::nullopt, {{0, {1}}, {1, {0, 1}}}},  // Cmd+R normalises to Ctrl+R
        {"alt", std::nullopt, {{2, {0}}}},
        {"redo", std::nullopt, {{1, {1}}}},
        {"", 1u, {{1, {0, 1, 2}}}},
        {"ctrl", 0u, {{0, {1}}}},
        {"ctrl", 9u, {{0, {1}}, {1, {0, 1}}}},  // out of range counts as none chosen
        {"zzz", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const kit::ShortcutFilter f = ShortcutsDialog::filter(sample(), c.query, c.category);
        EXPECT_EQ(kept(f), c.want) << c.query;
        // The total counts the rows before filtering, so neither the query nor the category
        // changes it; matched counts just the rows kept.
        EXPECT_EQ(f.total, 6u);
        std::size_t n = 0;
        for (const Kept& k : c.want) n += k.rows.size();
        EXPECT_EQ(f.matched, n);
    }
    // The kept row carries the normalised keys, so what is shown agrees with what the query was
    // matched against.
    const auto f = ShortcutsDialog::filter(sample(), "record", std::nullopt);
    EXPECT_EQ(f.categories.at(0).rows.at(0).keys, "Ctrl+R");
}

TEST(ShortcutFilter, LowerCasesBeyondAscii) {
    const std::vector<kit::ShortcutCategory> cats = {{"ÄNDERN", 1, {{"Strg+Z", "Rückgängig"}}}};
    // Both sides are lowered: a lower-case query finds the upper-case title, and the upper-case
    // query below finds a mixed-case row.
    EXPECT_EQ(ShortcutsDialog::filter(cats, "änd", std::nullopt).matched, 1u);
    EXPECT_EQ(ShortcutsDialog::filter(cats, "RÜCK", std::nullopt).matched, 1u);
}

TEST(ShortcutState, ClearingOnCloseStartsTheNextOpeningEmpty) {
    gui::testing::Harness h;
    const gui::WidgetId id = gui::WidgetId::from_key("shortcuts");
    kit::ShortcutState seen;
    // The state is stored in one frame and read in the next, so it has to be kept in the context
    // under the id.
    h.frame([&](gui::Context& ctx) { ShortcutsDialog::store_query(ctx, id, {"ctrl", 2u}); });
    h.frame([&](gui::Context& ctx) { seen = ShortcutsDialog::load_state(ctx, id, 3); });
    EXPECT_EQ(seen.query, "ctrl");
    EXPECT_EQ(seen.category, 2u);
    // The last argument is the number of categories. The stored 2 is valid among 3 (0 to 2) but
    // not among 2 (0 to 1), so it loads as none chosen.
    h.frame([&](gui::Context& ctx) { seen = ShortcutsDialog::load_state(ctx, id, 2); });
    EXPECT_FALSE(seen.category);  // no longer within the list
    h.frame([&](gui::Context& ctx) {
        ShortcutsDialog::clear_state(ctx, id);
        seen = ShortcutsDialog::load_state(ctx, id, 3);
    });
    EXPECT_EQ(seen.query, "");
    EXPECT_FALSE(seen.category);
}

}  // namespace

namespace {

TEST(ShortcutEmptyState, MessageWithAQueryThatContainsThePlaceholder) {
    const auto& en = kit::dialogs::texts_for(kit::i18n::Language::English);
    // The query is trimmed before it goes into the message, and one of spaces alone counts as no
    // query and gets the general text.
    EXPECT_EQ(ShortcutsDialog::empty_message(en, "  {query} "), "No shortcuts match “{query}”.");
    EXPECT_EQ(ShortcutsDialog::empty_message(en, "zzz"), "No shortcuts match “zzz”.");
    EXPECT_EQ(ShortcutsDialog::empty_message(en, "   "), "No matching results");
}

}  // namespace

namespace {

TEST(ShortcutCapsWidth, CapsSeparatorsAndTheKeyColumn) {
    gui::testing::Harness h;
    kit_test::use_exact_text(h.ctx());
    h.frame([](gui::Context&) {});
    gui::Fonts& fonts = gui::fonts(h.ctx());
    // A character is half the size wide: "Ctrl" 22 → cap 38, "Y" → 26, "+" 5.25, "/" 5.5.
    EXPECT_FLOAT_EQ(ShortcutsDialog::caps_width(fonts, "Ctrl+Y"), 38.0f + 5.25f + 26.0f + 8.0f);
    EXPECT_FLOAT_EQ(ShortcutsDialog::caps_width(fonts, "Z / Y"), 26.0f + 5.5f + 26.0f + 8.0f);
    // A lone plus is a key, not a separator, so it takes the least cap width of 26 and not 5.25.
    EXPECT_FLOAT_EQ(ShortcutsDialog::caps_width(fonts, "+"), 26.0f);
    const auto shown = ShortcutsDialog::filter(sample(), "", std::nullopt);
    EXPECT_FLOAT_EQ(ShortcutsDialog::widest_caps(fonts, shown),
                    ShortcutsDialog::caps_width(fonts, "Ctrl+Shift+Z / Ctrl+Y"));
    // The widest row from a start width: a larger start stands, a NaN start takes the
    // first measured width, and nothing shown leaves the start.
    const float widest = ShortcutsDialog::caps_width(fonts, "Ctrl+Shift+Z / Ctrl+Y");
    EXPECT_FLOAT_EQ(ShortcutsDialog::widest_row(fonts, shown, 0.0f), widest);
    EXPECT_FLOAT_EQ(ShortcutsDialog::widest_row(fonts, shown, 1000.0f), 1000.0f);
    EXPECT_FLOAT_EQ(ShortcutsDialog::widest_row(fonts, shown, std::nanf("")), widest);
    const auto none = ShortcutsDialog::filter(sample(), "nothing matches this", std::nullopt);
    EXPECT_TRUE(std::isnan(ShortcutsDialog::widest_row(fonts, none, std::nanf(""))));
    EXPECT_FLOAT_EQ(ShortcutsDialog::widest_caps(fonts, none), 0.0f);
    // The third argument is a floor: 30 is wider than the 26 measured and stands, while NaN is
    // ignored.
    EXPECT_FLOAT_EQ(ShortcutsDialog::caps_width(fonts, "Y", 30.0f), 30.0f);
    EXPECT_FLOAT_EQ(ShortcutsDialog::caps_width(fonts, "Y", std::nanf("")), 26.0f);
    // The wanted width of 500 is cut to 276 when the first argument is 600 and to 156 when it is
    // 100. A wanted width of 30 is raised to 80.
    EXPECT_FLOAT_EQ(ShortcutsDialog::key_column_width(600.0f, 500.0f), 276.0f);
    EXPECT_FLOAT_EQ(ShortcutsDialog::key_column_width(100.0f, 500.0f), 156.0f);
    EXPECT_FLOAT_EQ(ShortcutsDialog::key_column_width(600.0f, 30.0f), 80.0f);
}

}  // namespace
