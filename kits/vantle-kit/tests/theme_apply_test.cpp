/*
 * Drives the bridge between a vantle theme and the gui style store, in both directions. The apply
 * tests compare the store's generation counter and style before and after a call, which shows
 * whether a style was really installed. The reading tests go the other way, turning a style back
 * into a theme, or asking for the theme in force at a context, a region or a nested scope. The
 * harness supplies the context whose store the calls share, so the order of apply, style change
 * and read within a test decides its outcome.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "velmora/gui/style.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/theme.hpp"

namespace {

using namespace velmora;
using vantle::Color32;
using vantle::Theme;
namespace theme = vantle::theme;

// Applying is idempotent by value: the second call passes the same object and the third a copy,
// and neither moves the generation nor replaces the style. A version that compared addresses would
// fail on the copy.
TEST(ThemeApply, EqualThemeInstallsOnce) {
    gui::testing::Harness h;
    gui::StyleStore& store = gui::style_store(h.ctx());
    const Theme t = Theme::light_palette();
    theme::apply(t, h.ctx());
    const std::uint64_t after_first = store.generation();
    const auto installed = store.style();
    theme::apply(t, h.ctx());
    theme::apply(Theme(t), h.ctx());
    EXPECT_EQ(store.generation(), after_first);
    EXPECT_EQ(store.style(), installed);
    EXPECT_EQ(theme::current_for_ctx(h.ctx()), t);

    // One changed flag makes the theme unequal, so this apply has to install. Reduced motion shows
    // up as two zero durations in the new style, while the earlier snapshot keeps its 0.14
    // seconds, so an installed style is replaced and not edited in place.
    Theme still = t;
    still.reduce_motion = true;
    theme::apply(still, h.ctx());
    EXPECT_GT(store.generation(), after_first);
    EXPECT_NE(store.style(), installed);
    EXPECT_EQ(store.style()->animation_time_s, 0.0f);
    EXPECT_EQ(store.style()->scroll_animation.max_duration_s, 0.0f);
    EXPECT_FLOAT_EQ(installed->animation_time_s, 0.14f);
    // Installing another style behind the record's back makes the next apply install again.
    gui::set_style(h.ctx(), gui::Style::light());
    // Read after set_style, so that the rise checked below can come only from the apply and not
    // from the foreign style.
    const std::uint64_t before = store.generation();
    theme::apply(still, h.ctx());
    EXPECT_GT(store.generation(), before);
}

// Hinting is turned off in the light style alone before a dark theme is applied. Finding it off in
// the dark style as well shows that text rendering carries over between the two, while colours
// stay separate.
TEST(ThemeApply, DarkThemeSwitchesThePreferenceAndSharesTextRendering) {
    gui::testing::Harness h;
    gui::StyleStore& store = gui::style_store(h.ctx());
    gui::Style light = *store.style_of(gui::Theme::light);
    light.text_rendering.hinting = false;
    store.set_style_of(gui::Theme::light, std::make_shared<const gui::Style>(light));
    const Theme t = theme::apply_accent(Theme::dark_palette(), 1);
    theme::apply(t, h.ctx());
    EXPECT_EQ(store.theme(), gui::Theme::dark);
    const gui::Style& dark = *store.style_of(gui::Theme::dark);
    EXPECT_TRUE(dark.visuals.dark);
    EXPECT_EQ(dark.visuals.selection.bg_fill, t.accent);
    EXPECT_EQ(dark.visuals.panel_fill, t.window_background);
    EXPECT_FALSE(dark.text_rendering.hinting);
    // The light style keeps its colours.
    EXPECT_EQ(store.style_of(gui::Theme::light)->visuals.panel_fill, light.visuals.panel_fill);
}

// Density maps to fixed sizes: comfortable gives 28 high controls with 8 by 8 spacing, compact
// gives 24 with 6 by 4. The second half is a round trip, so a role that apply_to_visuals writes
// where from_style does not look for it fails here.
TEST(ThemeApply, StyleReadBackAndDensity) {
    for (const bool comfortable : {true, false}) {
        Theme t = Theme::light_palette();
        t.comfortable = comfortable;
        gui::Style s = *gui::Style::light();
        theme::apply_to_visuals(t, s);
        EXPECT_EQ(s.spacing.interact_size.y, comfortable ? 28.0f : 24.0f);
        EXPECT_EQ(s.spacing.item_spacing, comfortable ? gui::Vec2(8.0f, 8.0f) : gui::Vec2(6.0f, 4.0f));
        EXPECT_EQ(s.visuals.widgets.active.bg_fill, t.accent_wash);
        // The idle outline is softer than the border itself: in the light palette 55% of the way
        // from (240, 242, 247) to (223, 227, 236) gives (231, 234, 241).
        EXPECT_EQ(s.visuals.widgets.inactive.bg_stroke.colour, theme::mix_opaque(t.panel_surface, t.border, 0.55f));
        const Theme back = Theme::from_style(s);
        EXPECT_EQ(back.window_background, t.window_background);
        EXPECT_EQ(back.panel_surface, t.panel_surface);
        EXPECT_EQ(back.text, t.text);
        EXPECT_EQ(back.muted_text, t.muted_text);
        EXPECT_EQ(back.border, t.border);
        EXPECT_EQ(back.accent, t.accent);
        EXPECT_EQ(back.comfortable, comfortable);
        EXPECT_FALSE(back.reduce_motion);
    }
}

// A child region with its own selection colour reports a theme with that accent, although the
// context's record still holds the applied one. Roles the style change did not touch, such as the
// text colour, stay as applied.
TEST(ThemeCurrent, FollowsARegionsStyle) {
    gui::testing::Harness h;
    const Theme t = Theme::light_palette();
    Theme inside_child, plain;
    const Color32 green = Color32::from_rgb(20, 160, 60);
    h.frame([&](gui::Context& ctx) {
        theme::apply(t, ctx);
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect{{0, 0}, {200, 100}});
        plain = theme::current(ui);
        gui::Ui child = ui.child_at_cursor("child", gui::Layout::top_down());
        gui::Style s = child.style();
        s.visuals.selection.bg_fill = green;
        child.set_style(std::make_shared<const gui::Style>(s));
        inside_child = theme::current(child);
    });
    EXPECT_EQ(plain, t);
    EXPECT_EQ(inside_child.accent, green);
    // The wash is derived again from the new accent instead of kept: 8% from (240, 242, 247)
    // toward (20, 160, 60) gives (222, 235, 232).
    EXPECT_EQ(inside_child.accent_wash, theme::mix_opaque(t.panel_surface, green, 0.08f));
    EXPECT_EQ(inside_child.text, t.text);
}

// Reads the theme at four points of one frame. The scope's theme reaches a child built inside it,
// and the region outside reads the stored theme again once the callback has returned, so the scope
// leaves nothing behind.
TEST(ThemeCurrent, ScopedThemeOnlyInsideItsRegion) {
    gui::testing::Harness h;
    const Theme stored = Theme::light_palette();
    const Theme teal = theme::apply_accent(Theme::dark_palette(), 1);
    Theme before, inside, nested, after;
    h.frame([&](gui::Context& ctx) {
        theme::apply(stored, ctx);
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect{{0, 0}, {200, 100}});
        before = theme::current(ui);
        theme::with_scoped_theme(ui, teal, [&](gui::Ui& scope) {
            inside = theme::current(scope);
            gui::Ui deeper = scope.child_at_cursor("deeper", gui::Layout::top_down());
            nested = theme::current(deeper);
        });
        after = theme::current(ui);
    });
    EXPECT_EQ(before, stored);
    EXPECT_EQ(inside, teal);
    EXPECT_EQ(nested, teal);
    EXPECT_EQ(after, stored);
}

// NaN differs from 0.14, so it counts as a changed animation time, but it is not zero and
// therefore clears reduce_motion. The flag starts at the opposite of the expected result both
// times, so a follow_style that left it alone would fail.
TEST(ThemeFollowStyle, AnimationTimeComparedWithNaN) {
    gui::Style old_style = *gui::Style::light();
    old_style.animation_time_s = 0.14f;
    gui::Style nan_style = old_style;
    nan_style.animation_time_s = std::numeric_limits<float>::quiet_NaN();
    Theme t = Theme::light_palette();
    t.reduce_motion = true;
    EXPECT_FALSE(Theme::follow_style(t, old_style, nan_style).reduce_motion);
    gui::Style zero = old_style;
    zero.animation_time_s = 0.0f;
    t.reduce_motion = false;
    EXPECT_TRUE(Theme::follow_style(t, old_style, zero).reduce_motion);
    // A change of dark mode reads the new style whole.
    EXPECT_EQ(Theme::follow_style(t, old_style, *gui::Style::dark()), Theme::from_style(*gui::Style::dark()));
}

// No theme has been applied to this fresh context, so the answer has to be built from its style,
// which starts out as the light one.
TEST(ThemeCurrent, WithoutARecordReadsTheStyle) {
    gui::testing::Harness h;
    EXPECT_EQ(theme::current_for_ctx(h.ctx()), Theme::from_style(*gui::Style::light()));
}

}  // namespace
