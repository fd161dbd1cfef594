// Card colours and margins, the minimum-width setter, an interactive card's hover, and the
// appearance card and language row on scripted frames.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kit_fixture.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/kit/components/card.hpp"
#include "velmora/kit/components/select.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/vantle/colour_mix.hpp"

namespace {

using namespace velmora;
using gui::Color32;
using gui::testing::Harness;
using kit::Card;
using kit_test::CompactScene;
using kit_test::use_exact_text;
namespace th = vantle::theme;

// Each expected colour is mixed from the theme under test rather than written as a fixed value, so
// the palettes can change without touching the table. What is pinned are the mix weights and which
// theme colours take part.
TEST(Card, ColoursByState) {
    for (const vantle::Theme& t : {vantle::Theme::light_palette(), vantle::Theme::dark_palette()}) {
        const float wash = t.dark ? 0.65f : 0.52f;
        const Color32 rest_border = th::mix(t.panel_surface, t.border, t.dark ? 0.42f : 0.34f);
        const Color32 hover_border = th::mix(t.border, t.accent, 0.45f);
        struct Case {
            const char* name;
            bool raised, outlined, selected;
            float hover;
            kit::CardColours expected;
        };
        // Hover scales the mix weights. At 0.5 the fill weight is 0.65 * 0.5 = 0.325 and the
        // border weight 0.45 * 0.5 = 0.225. Without an outline the border colour is also scaled by
        // 0.5, so it grows out of full transparency instead of appearing at once. A selected card
        // gives the same colours whatever the hover.
        const Case cases[] = {
            {"selected ignores hover", false, false, true, 1.0f,
             {th::mix(t.panel_surface, t.accent_wash, wash), th::mix(t.border, t.accent, 0.78f)}},
            {"outlined at rest", false, true, false, 0.0f, {t.panel_surface, rest_border}},
            {"no outline at rest", false, false, false, 0.0f, {t.panel_surface, Color32::transparent()}},
            {"no outline, hovered", false, false, false, 1.0f,
             {th::mix(t.panel_surface, t.raised_surface, 0.65f), hover_border}},
            {"no outline, half hovered", false, false, false, 0.5f,
             {th::mix(t.panel_surface, t.raised_surface, 0.325f), th::mix(t.border, t.accent, 0.225f).scaled(0.5f)}},
            {"raised at rest", true, true, false, 0.0f,
             {t.raised_surface, th::mix(t.raised_surface, t.border, t.dark ? 0.42f : 0.34f)}},
        };
        for (const Case& c : cases)
            EXPECT_EQ(Card::colors(t, c.raised, c.outlined, c.selected, c.hover), c.expected) << c.name << " dark " << t.dark;
    }
}

// Margins are given for each size with and without the comfortable flag, and the flag widens every
// side. The second half covers the setter's lower bound and its handling of values that are not
// finite.
TEST(Card, MarginsAndMinimumWidth) {
    struct Case {
        std::uint8_t size;
        bool comfortable;
        gui::Margin margin;
    };
    const Case cases[] = {{0, false, {10, 10, 8, 8}},   {0, true, {12, 12, 10, 10}}, {1, false, {14, 14, 12, 12}},
                          {1, true, {16, 16, 14, 14}}, {2, false, {18, 18, 16, 16}}, {2, true, {22, 22, 18, 18}}};
    for (const Case& c : cases) EXPECT_EQ(Card::metrics(c.size, c.comfortable), c.margin) << int{c.size} << c.comfortable;

    Card card;
    // 100 lies below the floor and is stored as 140, while 320 is above it and is kept unchanged.
    card.min_width(100.0f);
    EXPECT_EQ(card.min_width_points, 140.0f);
    card.min_width(320.0f);
    EXPECT_EQ(card.min_width_points, 320.0f);
    Card unset;
    // Infinity and NaN are dropped instead of clamped, so the optional stays empty and the card
    // has no minimum at all.
    unset.min_width(INFINITY).min_width(NAN);
    EXPECT_FALSE(unset.min_width_points.has_value());
}

TEST(Card, InteractiveCardFadesItsBorderInOnHover) {
    Harness h;
    use_exact_text(h.ctx());
    CompactScene scene;
    // The test expects the exact full-hover mix after a few frames, so a fade still under way
    // would give an in-between colour and fail.
    scene.theme.reduce_motion = true;
    Card card;
    card.title = "Recording";
    card.interactive = true;
    card.min_width(200.0f);
    gui::Response last;
    scene.body = [&](gui::Ui& ui) { last = card.show(ui, [](gui::Ui& body) { body.allocate_exact_space({50, 30}); }); };
    // The card's frame is recognised by having the same rectangle as the response of the latest
    // frame. If no shape matches, the odd colour 1, 2, 3 comes back, which equals neither expected
    // border, so a missing frame cannot pass as a transparent one.
    const auto frame_border = [&] {
        for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect)) {
            const auto& r = std::get<gui::RectShape>(s->shape);
            if (r.rect == last.rect) return r.stroke.colour;
        }
        return Color32::from_rgb(1, 2, 3);
    };
    // This frame has to run before the pointer moves, because last.rect is filled only when the
    // card has been shown.
    h.frame(std::ref(scene));
    EXPECT_FLOAT_EQ(last.rect.width(), 200.0f);
    EXPECT_EQ(frame_border(), Color32::transparent());
    h.move_to(last.rect.center()).frame(std::ref(scene));
    h.frame(std::ref(scene));
    h.frame(std::ref(scene));
    EXPECT_TRUE(last.hovered);
    EXPECT_EQ(frame_border(), th::mix(scene.theme.border, scene.theme.accent, 0.45f));
    // An interactive card is announced as a button, and its title serves as the accessible name.
    EXPECT_TRUE(h.has_node(gui::AccessRole::Button, "Recording"));
}

// The picker works on the caller's number: 0 shows "System" as selected, and choosing "Dark"
// writes 2 into the same variable.
TEST(AppearanceCard, PickingDarkWritesTwo) {
    Harness h;
    use_exact_text(h.ctx());
    CompactScene scene;
    std::uint8_t appearance = 0;
    scene.body = [&](gui::Ui& ui) { kit::AppearanceCard::show(ui, "settings-appearance", appearance); };
    h.frame(std::ref(scene));
    const gui::AccessNode* system = h.find(gui::AccessRole::RadioButton, "System");
    const gui::AccessNode* dark = h.find(gui::AccessRole::RadioButton, "Dark");
    // Both pointers are dereferenced below, so a missing node must end the test here rather than
    // crash it.
    ASSERT_NE(system, nullptr);
    ASSERT_NE(dark, nullptr);
    EXPECT_TRUE(system->has(gui::access_state::kSelected));
    EXPECT_TRUE(h.has_node(gui::AccessRole::Label, "Appearance"));
    // The click only queues input at the node's position; the frame after it lets the card handle
    // the click and write the value.
    h.click(dark->rect.center()).frame(std::ref(scene));
    EXPECT_EQ(appearance, 2);
}

// Follows one pick from the closed field to the redrawn label: open the list, choose German, then
// check the response, the persisted code, the active language and the visible text.
TEST(LanguagePicker, PickStoresTheSelection) {
    Harness h;
    use_exact_text(h.ctx());
    CompactScene scene;
    scene.available = 520.0f;
    gui::Response last;
    scene.body = [&](gui::Ui& ui) { last = kit::i18n::language_picker(ui, "ui-language"); };
    h.frame(std::ref(scene));
    const gui::AccessNode* field = h.find(gui::AccessRole::ComboBox, "English");
    ASSERT_NE(field, nullptr);
    EXPECT_FLOAT_EQ(field->rect.width(), 300.0f);
    // The click opens the list, and further frames run before its items are looked up in the
    // access tree.
    h.click(field->rect.center()).frame(std::ref(scene));
    h.frame(std::ref(scene));
    h.frame(std::ref(scene));
    const gui::AccessNode* german = h.find(gui::AccessRole::ListItem, "Deutsch");
    ASSERT_NE(german, nullptr);
    h.click(german->rect.center()).frame(std::ref(scene));
    EXPECT_TRUE(last.changed);
    // The choice is persisted as the language code "de" under the selection key, and
    // active_language reports the matching enum value.
    EXPECT_EQ(h.ctx().memory().get_persisted(gui::WidgetId::from_key(kit::i18n::kSelectionKey)), "de");
    EXPECT_EQ(kit::i18n::active_language(h.ctx()), kit::i18n::Language::German);
    // The label is checked only after one more frame, which is drawn with German already active.
    h.frame(std::ref(scene));
    EXPECT_TRUE(h.has_node(gui::AccessRole::Label, "Sprache"));
}

}  // namespace
