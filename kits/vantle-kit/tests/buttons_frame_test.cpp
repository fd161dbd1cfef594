// Scripted frames over the kit's buttons, icon buttons and chips.
#include <gtest/gtest.h>

#include <functional>

#include "kit_fixture.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/vantle/colour_mix.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using kit::Button;
using kit::Chip;
using kit::IconButton;
using kit_test::screen;
using kit_test::use_exact_text;
using vantle::Theme;
namespace th = vantle::theme;

// Takes the theme by value, so the palette passed in stays as it was.
Theme compact(Theme t) {
    t.comfortable = false;
    return t;
}

// One control in a themed region at (0, 0); `enabled` clear disables the region.
struct Scene {
    // Tests change these members between frames, and the body is read again in every pass.
    // Anything the body adds up, such as clicks, is therefore counted per pass.
    Theme theme = Theme::light_palette();
    bool enabled = true;
    std::function<void(gui::Ui&)> body;

    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), screen());
        // The outer region is disabled before the themed one is opened inside it, so that the
        // control in the body is drawn as disabled.
        if (!enabled) ui.disable();
        th::with_scoped_theme(ui, theme, [&](gui::Ui& r) { body(r); });
    }
};

TEST(Buttons, WidthsFollowTheSizeTable) {
    // The fixed-advance face: a character is half the label size wide.
    struct Case {
        const char* label;
        kit::ButtonSize size;
        vantle::Icon leading;
        float min_width;
        float width;
        float height;
    };
    const Case cases[] = {
        {"Save", 1, vantle::icons::kNone, 0, 4 * 6 + 18, 24},           // W + 18
        {"Save", 1, 61, 0, 4 * 6 + 36.5f, 24},                           // 7 + 14 + 6.5 + W + 9
        {"", 1, vantle::icons::kNone, 0, 24, 24},                        // square when the content is narrow
        {"Ok", 2, vantle::icons::kNone, 120, 120, 28},                   // the minimum width holds
        {"Export", 3, vantle::icons::kNone, 0, 6 * 6.75f + 30, 34},     // large: padding 15 each side
        {"Export", 0, vantle::icons::kNone, 0, 6 * 6.5f + 24, 28},      // automatic, comfortable
    };
    for (const Case& k : cases) {
        Harness h;
        use_exact_text(h.ctx());
        // Lives outside the body so that the rect can still be checked after the frame.
        gui::Response r;
        Scene scene;
        scene.body = [&](gui::Ui& ui) {
            Button b = Button::secondary(k.label);
            b.size = k.size;
            b.leading_icon = k.leading;
            b.min_width(k.min_width);
            r = b.show(ui);
        };
        h.frame(std::ref(scene));
        EXPECT_FLOAT_EQ(r.rect.width(), k.width) << k.label << " size " << int{k.size};
        EXPECT_FLOAT_EQ(r.rect.height(), k.height) << k.label;
    }
    Button b = Button::primary("x");
    // NaN and a negative width both end as no minimum. Below, infinity after 50 leaves the 50 in
    // place, so a bad number cannot stretch a button without limit.
    b.min_width(std::numeric_limits<float>::quiet_NaN()).min_width(-4);
    EXPECT_EQ(b.min_width_points, 0.0f);
    b.min_width(50).min_width(std::numeric_limits<float>::infinity());
    EXPECT_EQ(b.min_width_points, 50.0f);
}

TEST(Buttons, DialogActionsAndIconButtonSizes) {
    Harness h;
    use_exact_text(h.ctx());
    gui::Response action, danger, icons[5];
    Scene scene;
    scene.theme = compact(Theme::light_palette());
    scene.body = [&](gui::Ui& ui) {
        action = Button::dialog_action(ui, "Retry", 1, 120);
        // The NaN minimum has no effect, so "Remove" keeps its natural width of 6 × 6 + 18 = 54.
        // "Retry" would be 48 wide and is raised to its minimum of 120.
        danger = Button::dialog_action(ui, "Remove", 4, std::numeric_limits<float>::quiet_NaN());
        for (kit::IconButtonSize s = 0; s < 5; ++s) icons[s] = IconButton{"Tip", 76, kit::kNoTone, 2, s, false}.show(ui);
    };
    h.frame(std::ref(scene));
    EXPECT_FLOAT_EQ(action.rect.width(), 120.0f);
    EXPECT_FLOAT_EQ(action.rect.height(), 24.0f);
    EXPECT_FLOAT_EQ(danger.rect.width(), 6 * 6.0f + 18);
    // Indexed by size number. Size 0 follows the compact theme and matches size 1, and size 3 is
    // the one that is not square.
    const gui::Vec2 sizes[] = {{24, 24}, {24, 24}, {28, 28}, {30, 26}, {34, 34}};
    for (int s = 0; s < 5; ++s) EXPECT_EQ(icons[s].rect.size(), sizes[s]) << s;
}

TEST(Buttons, ColoursPerVariantSelectionAndTheme) {
    for (const Theme& t : {Theme::light_palette(), Theme::dark_palette()}) {
        const auto c0 = Button::colors(t, 0, false);
        EXPECT_EQ(c0.fill, t.accent);
        EXPECT_EQ(c0.hover_fill, th::mix_toward_gray(t.accent, 1, t.dark ? 0.10f : 0.08f));
        EXPECT_EQ(c0.content, t.text_on_accent);
        EXPECT_EQ(Button::colors(t, 0, true), c0);  // selection leaves primary alone
        // Variants 1 and 2 look the same once selected: the wash stays under the pointer too, so
        // hovering does not change the fill.
        const kit::ButtonColours washed{t.accent_wash, t.accent_wash, t.accent_strong};
        EXPECT_EQ(Button::colors(t, 1, true), washed);
        EXPECT_EQ(Button::colors(t, 2, true), washed);
        const auto c1 = Button::colors(t, 1, false);
        EXPECT_EQ(c1.fill, t.dark ? th::mix(t.raised_surface, t.subtle_fill, 0.72f) : th::mix(t.panel_surface, t.subtle_fill, 0.35f));
        EXPECT_EQ(c1.hover_fill, t.dark ? th::mix(t.subtle_fill, t.text, 0.06f) : t.subtle_fill);
        EXPECT_EQ(Button::colors(t, 2, false).fill, gui::Color32::transparent());
        const auto c3 = Button::colors(t, 3, false);
        EXPECT_EQ(c3.fill, th::mix(t.raised_surface, t.danger, t.dark ? 0.14f : 0.08f));
        EXPECT_EQ(c3.content, t.danger);
        const auto c4 = Button::colors(t, 4, false);
        // The dark palette uses a fixed red here instead of its danger colour, and the hover
        // colour is derived from whichever fill was chosen.
        EXPECT_EQ(c4.fill, t.dark ? gui::Color32::from_rgb(0xC4, 0x26, 0x22) : t.danger);
        EXPECT_EQ(c4.hover_fill, th::mix_toward_gray(c4.fill, 1, 0.08f));
        EXPECT_EQ(c4.content, gui::Color32::white());
    }
}

using kit_test::painted;
using kit_test::Painted;

TEST(Buttons, DisabledPrimaryKeepsItsFillShowsMutedTextAndNeverClicks) {
    for (const bool enabled : {true, false}) {
        Harness h;
        use_exact_text(h.ctx());
        int clicks = 0;
        float opacity = 1.0f;
        Scene scene;
        scene.enabled = enabled;
        scene.body = [&](gui::Ui& ui) {
            // Read from inside the region, because the fade for disabled controls is set on this
            // painter and is needed below to work out the expected colours.
            opacity = ui.painter().opacity();  // the GUI's own disabled fade
            clicks += Button::primary("Render").show(ui).clicked ? 1 : 0;
        };
        h.frame(std::ref(scene));
        const Theme t = Theme::light_palette();
        const Painted p = painted(h);
        ASSERT_FALSE(p.fills.empty());
        gui::ShapeList faded;
        // The expected colours are painted through a second painter with the same opacity. That
        // way they pass through the GUI's own fading and rounding, and the comparison can be
        // exact.
        gui::Painter fade(faded, screen());
        fade.set_opacity(opacity);
        fade.rect_filled(screen(), {}, t.accent);
        EXPECT_EQ(p.fills.front(), std::get<gui::RectShape>(faded[0].shape).fill);
        fade.rect_filled(screen(), {}, enabled ? t.text_on_accent : t.muted_text);
        ASSERT_EQ(p.texts.size(), 1u);
        const gui::Color32 ink = enabled ? t.text_on_accent : t.muted_text;
        // The text colour may be recorded before or after the fade is applied, so both forms are
        // accepted. Either way it must come from the muted colour when the button is disabled.
        EXPECT_TRUE(p.texts[0] == ink || p.texts[0] == std::get<gui::RectShape>(faded[1].shape).fill);
        EXPECT_EQ(p.shadows, enabled ? 1u : 0u);
        // The click is sent in both rounds; a disabled button must not count it. The extra frame
        // would show a click that is reported late or twice.
        h.click({10, 10}).frame(std::ref(scene));
        h.frame(std::ref(scene));
        EXPECT_EQ(clicks, enabled ? 1 : 0);
        const gui::AccessNode* node = h.find(gui::AccessRole::Button, "Render");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->has(gui::access_state::kDisabled), !enabled);
    }
}

TEST(Buttons, HoverMovesTheFillUnlessMotionIsReduced) {
    for (const bool reduce : {false, true}) {
        Harness h;
        use_exact_text(h.ctx());
        Scene scene;
        scene.theme.reduce_motion = reduce;
        scene.body = [&](gui::Ui& ui) { Button::primary("Play").show(ui); };
        h.frame(std::ref(scene));
        // The button starts at the region's corner, so (10, 10) is inside it. This frame brings
        // the pointer in and the next one shows how the fill responds.
        h.move_to({10, 10}).frame(std::ref(scene));
        h.frame(std::ref(scene));
        const Theme& t = scene.theme;
        const gui::Color32 hovered = Button::colors(t, 0, false).hover_fill;
        if (reduce) {
            // With reduced motion the fill is already at its final colour, with no time stepped in
            // between.
            EXPECT_EQ(painted(h).fills.front(), hovered);
        } else {
            EXPECT_NE(painted(h).fills.front(), hovered);  // still on its way
            // 0.2 seconds is enough for the fill to arrive exactly at the hover colour.
            h.step(0.2).frame(std::ref(scene));
            EXPECT_EQ(painted(h).fills.front(), hovered);
        }
    }
}

TEST(Buttons, EnterAndSpaceClickTheFocusedButtonAndAreConsumed) {
    for (const gui::Key key : {gui::Key::Enter, gui::Key::Space}) {
        Harness h;
        use_exact_text(h.ctx());
        int clicks = 0;
        bool left_over = true;
        gui::WidgetId id;
        Scene scene;
        scene.body = [&](gui::Ui& ui) {
            const gui::Response r = Button::secondary("Apply").show(ui);
            id = r.id;
            clicks += r.clicked ? 1 : 0;
            // Read after the button was shown: if the key still counts as pressed here, the button
            // did not consume it, and a later widget could act on it as well.
            left_over = ui.ctx().input().key_pressed(key);
        };
        h.frame(std::ref(scene));
        // The id is known only after the first frame. Focus is requested between frames, and one
        // frame runs with it before the key is sent.
        gui::interaction(h.ctx()).request_focus(id);
        h.frame(std::ref(scene));
        h.key(key).frame(std::ref(scene));
        EXPECT_EQ(clicks, 1);
        EXPECT_FALSE(left_over);
        // The focus ring: a centred 1.5 stroke in accent for a secondary button.
        bool ring = false;
        for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect)) {
            const auto& r = std::get<gui::RectShape>(s->shape);
            ring |= r.stroke.width == 1.5f && r.stroke.colour == scene.theme.accent;
        }
        EXPECT_TRUE(ring);
    }
}

TEST(Chips, RemovingIsNotAClickAndStaticChipsAreInert) {
    Harness h;
    use_exact_text(h.ctx());
    kit::ChipResponse removable, inert;
    int clicks = 0, removals = 0, inert_clicks = 0;
    Scene scene;
    scene.body = [&](gui::Ui& ui) {
        ui.horizontal([&](gui::Ui& row) {
            removable = Chip{std::nullopt, "Piano", "Remove Piano", false, true, false, 1, vantle::icons::kNone}.show(row);
            inert = Chip{gui::Color32::from_rgb(200, 40, 40), "Live", "", false, false, true, 1, vantle::icons::kNone}.show(row);
        });
        clicks += removable.response.clicked ? 1 : 0;
        removals += removable.removed ? 1 : 0;
        inert_clicks += inert.response.clicked ? 1 : 0;
    };
    h.frame(std::ref(scene));
    // Width: label 5 × 6 + remove 18 + 20; 24 high; the static chip: 4 × 6 + dot 12 + 20.
    EXPECT_FLOAT_EQ(removable.response.rect.width(), 68.0f);
    EXPECT_FLOAT_EQ(removable.response.rect.height(), 24.0f);
    EXPECT_FLOAT_EQ(inert.response.rect.width(), 56.0f);
    const gui::Rect chip = removable.response.rect;
    // 12 points in from the right edge is inside the part reserved for the remove button. The
    // click must count as a removal and leave the chip's own click count at 0.
    h.click({chip.max.x - 12, chip.center().y}).frame(std::ref(scene));
    h.frame(std::ref(scene));
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(clicks, 0);
    // 10 points from the left edge is on the chip's body, so this time the click counts and the
    // removals stay at 1.
    h.click({chip.min.x + 10, chip.center().y}).frame(std::ref(scene));
    h.frame(std::ref(scene));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(removals, 1);
    h.click(inert.response.rect.center()).frame(std::ref(scene));
    h.frame(std::ref(scene));
    EXPECT_EQ(inert_clicks, 0);
    // The click on the static chip must not give it the keyboard focus either.
    EXPECT_FALSE(inert.response.has_focus);
    EXPECT_NE(h.find(gui::AccessRole::Button, "Remove Piano"), nullptr);
}

TEST(IconButtons, RadiusBorderAndDotBySizeAndVariant) {
    struct Case {
        kit::IconButtonSize size;
        kit::ButtonVariant variant;
        bool selected;
        float radius;
        bool border;
    };
    // Covers both the selected and the unselected border, and two variants that have none. The
    // radius is 6 for sizes 2 and 3, and 7 for size 4.
    const Case cases[] = {{3, 1, false, 6, true}, {4, 1, true, 7, true}, {2, 0, false, 6, false}, {4, 2, false, 7, false}};
    for (const Case& k : cases) {
        Harness h;
        use_exact_text(h.ctx());
        Scene scene;
        scene.body = [&](gui::Ui& ui) { IconButton{"Mixer", 100, 4, k.variant, k.size, k.selected}.show(ui); };
        h.frame(std::ref(scene));
        const Theme& t = scene.theme;
        // A selected button's border leans towards the accent, an unselected one's towards the
        // muted text colour.
        const gui::Color32 edge = k.selected ? th::mix(t.border, t.accent, 0.35f) : th::mix(t.border, t.muted_text, 0.14f);
        bool bordered = false;
        float radius = -1;
        for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect)) {
            const auto& r = std::get<gui::RectShape>(s->shape);
            // Takes the corners of the first rectangle that has a fill; the test on radius keeps
            // later ones from replacing it.
            if (r.fill.a != 0 && radius < 0) radius = r.corners.top_left;
            bordered |= r.stroke.width == 1.0f && r.stroke.colour == edge && r.stroke_kind == gui::StrokeKind::inside;
        }
        // Unselected, variant 2 has a transparent fill, so there is no filled rectangle to read a
        // radius from.
        if (k.variant != 2) {
            EXPECT_FLOAT_EQ(radius, k.radius) << int{k.size};
        }
        EXPECT_EQ(bordered, k.border) << int{k.size} << " variant " << int{k.variant};
        // The dot: a panel-coloured disc of 4 under a danger disc of 2.75.
        std::vector<float> discs;
        for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::circle)) {
            const auto& c = std::get<gui::CircleShape>(s->shape);
            if (c.fill == t.panel_surface || c.fill == t.danger) discs.push_back(c.radius);
        }
        // The list keeps the painting order, so this also checks that the larger panel disc comes
        // first; the other way round it would cover the danger dot.
        EXPECT_EQ(discs, (std::vector<float>{4.0f, 2.75f}));
    }
}

TEST(Buttons, TrailingIconEndsAtThePaddingAndTheShortcutIsDimmed) {
    Harness h;
    use_exact_text(h.ctx());
    gui::Response r;
    Scene scene;
    scene.body = [&](gui::Ui& ui) {
        Button b = Button::secondary("Open");
        b.size = 2;
        b.trailing_icon = 5;
        b.shortcut = gui::KeyboardShortcut{gui::Modifiers::none(), gui::Key::O};
        r = b.show(ui);
    };
    h.frame(std::ref(scene));
    // 12 + 4 × 6.5 + (shortcut "O" 5.5 + 12) + (16 + 6.5) + the right padding less 2.
    EXPECT_FLOAT_EQ(r.rect.width(), 12 + 26 + 17.5f + 22.5f + 10);
    const Theme& t = scene.theme;
    std::vector<gui::Color32> inks;
    for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::text))
        inks.push_back(std::get<gui::TextShape>(s->shape).glyphs->quads.front().colour);
    // The order shows that the label is painted before the shortcut. The shortcut uses the same
    // text colour scaled to 0.72.
    EXPECT_EQ(inks, (std::vector<gui::Color32>{t.text, th::scale_bytes(t.text, 0.72f)}));
    // The chevron's strokes end inside [right − 12 − 16, right − 12].
    float right_most = 0;
    // Icons are drawn as paths, so the rightmost point of all paths tells where the chevron ends.
    for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::path))
        for (const gui::Vec2 p : std::get<gui::PathShape>(s->shape).points) right_most = std::max(right_most, p.x);
    EXPECT_LE(right_most, r.rect.max.x - 12.0f);
    // The lower bound rejects an icon that was never painted, which would leave right_most at 0
    // and pass the check above.
    EXPECT_GT(right_most, r.rect.max.x - 12.0f - 16.0f);
}

TEST(IconButtons, CloseIsASmallGhostCross) {
    Harness h;
    use_exact_text(h.ctx());
    bool shown = true;
    int closes = 0;
    Scene scene;
    scene.body = [&](gui::Ui& ui) { closes += IconButton::close(ui, shown, "Close") ? 1 : 0; };
    h.frame(std::ref(scene));
    const gui::AccessNode* node = h.find(gui::AccessRole::Button, "Close");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->rect.size(), (gui::Vec2{24, 24}));
    h.click({12, 12}).frame(std::ref(scene));
    h.frame(std::ref(scene));
    EXPECT_EQ(closes, 1);
    // With the flag clear, close() must leave no node behind, so the button is hidden from
    // assistive tools as well as from sight.
    shown = false;
    h.frame(std::ref(scene));
    EXPECT_EQ(h.find(gui::AccessRole::Button, "Close"), nullptr);
}

}  // namespace
