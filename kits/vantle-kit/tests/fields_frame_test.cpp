// Scripted frames over the search field, the input field frame and the reveal toggle.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "kit_fixture.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/kit/components/input_field.hpp"
#include "velmora/kit/components/search_field.hpp"
#include "velmora/vantle/colour_mix.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using kit::SearchField;
using kit_test::use_exact_text;
using vantle::Theme;
namespace th = vantle::theme;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using Scene = kit_test::CompactScene;

// The width asked for is raised to the minimum and then cut to the region, so the region wins: 40
// wide with a minimum of 72 gives 40. Without a finite desired width a finite region is filled,
// 300 for 300, and an unbounded one falls back to 240, or to the minimum where that is larger, as
// in the last row.
TEST(FieldWidth, HoldsDesiredBetweenMinimumAndAvailable) {
    struct Case {
        float available, desired, minimum, width;
    };
    const Case cases[] = {
        {40, 280, 72, 40},     // a region narrower than the minimum gives its own width
        {300, 280, 72, 280},   {300, 40, 72, 72},  {300, 500, 72, 300},
        {10, 280, 72, 24},     // never below 24 in a finite region
        {300, kNaN, 72, 300},  {300, kInf, 72, 300},
        {kInf, 100, 72, 100},  {kInf, 40, 72, 72}, {kInf, kNaN, 72, 240}, {kInf, kNaN, 300, 300},
    };
    for (const Case& k : cases) {
        Harness h;
        // Starts at a width no case expects, so a body that never ran would fail the comparison.
        float got = -1;
        Scene scene{k.available};
        scene.body = [&](gui::Ui& ui) { got = kit::widgets::field_width(ui, k.desired, k.minimum); };
        // std::ref hands over the scene itself, not a copy; the rig below depends on this too,
        // since its tests change the field between frames.
        h.frame(std::ref(scene));
        EXPECT_FLOAT_EQ(got, k.width) << k.available << " " << k.desired << " " << k.minimum;
    }
}

// One search field over `text`; records its response and ids.
struct FieldRig {
    // The field points at the text member and the scene's body captures this, so a rig must stay
    // where it was built: a copy or a move would leave both pointing into the old object.
    Harness h;
    Scene scene;
    std::string text;
    SearchField field;
    kit::SearchResponse last;
    gui::WidgetId field_id;
    gui::Rect rect;

    // The region is `width` wide; the field asks for its default 280.
    explicit FieldRig(float width, std::string start = {}) : text(std::move(start)) {
        use_exact_text(h.ctx());
        scene.available = width;
        field.id_salt = "find";
        field.text = &text;
        field.placeholder = "Search";
        field.clear_label = "Clear search";
        // Runs once in each frame. The id comes from the Ui it is shown in, so it can only be
        // worked out here, and the response is overwritten each time: last speaks of the latest
        // frame alone.
        scene.body = [this](gui::Ui& ui) {
            field_id = SearchField::field_id(ui, field.id_salt);
            rect = gui::Rect::from_min_size(ui.cursor(), {0, 0});
            last = field.show(ui);
        };
        // One frame is drawn before the constructor returns, so last and field_id hold real values
        // when a test reads them or aims a click. Input queued afterwards takes effect with the
        // next run().
        h.frame(std::ref(scene));
    }
    // Derived from field_id, so it means something only after a frame has run. This is the id that
    // holds focus and names the text input in the accessibility tree.
    gui::WidgetId input() const { return SearchField::input_id(field_id); }
    bool focused() { return gui::interaction(h.ctx()).has_focus(input()); }
    void run() { h.frame(std::ref(scene)); }
};

TEST(SearchField, NarrowFieldKeepsClearButtonAndDropsIcon) {
    FieldRig rig(60, "abc");
    // The text gets 60 - 4 - 28 = 28 points: a margin of 4 on the left, where the icon's space
    // would be, and 28 on the right for the clear button. The wide field below starts its text at
    // 28 instead, behind the icon.
    EXPECT_FLOAT_EQ(rig.last.response.rect.width(), 60 - 4 - 28) << "text spans 4 .. 60 - 28";
    EXPECT_FLOAT_EQ(rig.last.response.rect.min.x, 4.0f);
    EXPECT_TRUE(rig.h.has_node(gui::AccessRole::Button, "Clear search"));

    // The placeholder serves as the accessible name until accessible_label is set, which then
    // takes its place.
    EXPECT_TRUE(rig.h.has_node(gui::AccessRole::TextInput, "Search"));
    rig.field.accessible_label = "Search pieces";
    rig.run();
    EXPECT_TRUE(rig.h.has_node(gui::AccessRole::TextInput, "Search pieces"));

    FieldRig wide(200, "abc");
    EXPECT_FLOAT_EQ(wide.last.response.rect.min.x, 28.0f);
    FieldRig tiny(40, "abc");
    EXPECT_FALSE(tiny.h.find(gui::AccessRole::Button, "Clear search")) << "below 52 there is no clear button";
}

TEST(SearchField, KeyHintShowsFrom96WhenIdleAndEmpty) {
    // The keycap is the only rectangle filled with the light keycap base colour.
    const Theme t = Scene{}.theme;
    // Worked out with the same mix as the keycap; if the keycap's colour changes, this line has to
    // follow, or the count drops to 0 in the first case.
    const gui::Color32 base = th::mix(t.border, t.muted_text, 0.32f);
    const auto keycaps = [&](FieldRig& rig) {
        int n = 0;
        for (const gui::ClippedShape* s : rig.h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect))
            if (std::get<gui::RectShape>(s->shape).fill == base) ++n;
        return n;
    };
    struct Case {
        float width;
        const char* text;
        bool focus;
        int keycaps;
    };
    // 96 and 95 stand on either side of the width limit. The other two rows are wide enough and
    // lose the hint to a single condition each: text in the field, or focus.
    const Case cases[] = {{96, "", false, 1}, {95, "", false, 0}, {200, "a", false, 0}, {200, "", true, 0}};
    for (const Case& k : cases) {
        FieldRig rig(k.width, k.text);
        rig.field.key_hint = "Ctrl+F";
        // The rig's first frame was drawn without the hint and without focus, so both reach the
        // screen only through the frames run below.
        if (k.focus) gui::interaction(rig.h.ctx()).request_focus(rig.input());
        rig.run();
        rig.run();
        EXPECT_EQ(keycaps(rig), k.keycaps) << k.width << " '" << k.text << "' focus " << k.focus;
    }
}

TEST(SearchField, EscapeClearsThenGivesUpFocus) {
    FieldRig rig(200);
    // x 60 lies in the text area, right of the icon's 28 points and left of the clear button that
    // begins at 172; y 12 is the middle of the 24-point height.
    rig.h.click({60, 12});
    rig.run();
    ASSERT_TRUE(rig.focused());
    rig.h.type("abc");
    rig.run();
    EXPECT_EQ(rig.text, "abc");
    // With text in the field, Escape empties it and keeps the focus. Only the second Escape,
    // finding nothing to clear, lets the focus go, and it doesn't report cleared again.
    rig.h.key(gui::Key::Escape);
    rig.run();
    EXPECT_EQ(rig.text, "");
    EXPECT_TRUE(rig.last.cleared);
    // Clearing sets changed as well as cleared, so a caller that watches only changed still learns
    // of the empty text.
    EXPECT_TRUE(rig.last.response.changed);
    EXPECT_TRUE(rig.focused());
    rig.h.key(gui::Key::Escape);
    rig.run();
    EXPECT_FALSE(rig.last.cleared);
    EXPECT_FALSE(rig.focused());
}

// Clearing by Escape or by the clear button reports the text change to the accessibility
// layer with the text before and after.
TEST(SearchField, ClearingReportsTheOldAndTheNewText) {
    for (const bool by_escape : {true, false}) {
        FieldRig rig(200, "abc");
        rig.h.click({60, 12});
        rig.run();
        ASSERT_TRUE(rig.focused());
        if (by_escape) {
            rig.h.key(gui::Key::Escape);
        } else {
            // The clear button takes the last 28 points of the field, so its middle is 14 in from
            // the right edge, at x 186.
            rig.h.click({200 - 14, 12});
        }
        rig.run();
        ASSERT_TRUE(rig.last.cleared) << by_escape;
        const auto changes = rig.h.tree().text_changes();
        // Exactly one report for each clearing: a second one, or none, would fail here before the
        // entry is read.
        ASSERT_EQ(changes.size(), 1u) << by_escape;
        EXPECT_EQ(changes[0].id, rig.input());
        EXPECT_EQ(changes[0].text, "");
        // The old text has to be the one from before the clearing; reading it from the buffer
        // afterwards would give an empty string.
        EXPECT_EQ(changes[0].old_text, std::optional<std::string>("abc")) << by_escape;
    }
}

// Fields without a caller's buffer keep one each, under their own input ids.
TEST(SearchField, FieldsWithoutABufferKeepTheirOwnTexts) {
    Harness h;
    use_exact_text(h.ctx());
    Scene scene{300};
    gui::WidgetId inputs[2];
    scene.body = [&](gui::Ui& ui) {
        for (int i = 0; i < 2; ++i) {
            // The field object is new in each frame and has no text pointer, so what was typed
            // can't live in it. It is kept in the context's memory under an id derived from the
            // input id, and distinct salts keep the two fields apart.
            SearchField f;
            f.id_salt = i == 0 ? "first" : "second";
            f.width = 200;
            f.placeholder = "Search";
            inputs[i] = SearchField::input_id(SearchField::field_id(ui, f.id_salt));
            f.show(ui);
        }
    };
    h.frame(std::ref(scene));
    // Reads the stored text directly from memory, past the widget; a field that has stored nothing
    // yet reads as the empty string.
    const auto own = [&](int i) { return h.ctx().memory().get_or_default<std::string>(SearchField::own_text_id(inputs[i])); };
    // The second field sits below the first (24 high, then the item spacing).
    h.click({100, 12});
    // The click needs a frame of its own to move the focus before the typed letters arrive.
    h.frame(std::ref(scene));
    h.type("abc").frame(std::ref(scene));
    EXPECT_EQ(own(0), "abc");
    EXPECT_EQ(own(1), "");
    // The second field's place is looked up in the accessibility tree by its id, so the test needs
    // no figure for the item spacing.
    const gui::AccessNode* second = nullptr;
    for (const gui::AccessNode& n : h.tree().nodes())
        if (n.id == inputs[1]) second = &n;
    ASSERT_NE(second, nullptr);
    h.click(second->rect.center());
    h.frame(std::ref(scene));
    h.type("x").frame(std::ref(scene));
    // Checked again after typing into the second field: the first text must be neither lost nor
    // extended.
    EXPECT_EQ(own(0), "abc");
    EXPECT_EQ(own(1), "x");
}

TEST(SearchField, EscapeDuringCompositionKeepsTextAndFocus) {
    FieldRig rig(200, "ab");
    rig.h.click({60, 12});
    rig.run();
    ASSERT_TRUE(rig.focused());
    // An open composition takes Escape for itself. The field must neither clear its text nor drop
    // focus, and the "ka" still being composed isn't part of the buffer, so the text stays "ab".
    rig.h.ime_preedit("ka");
    rig.run();
    rig.h.key(gui::Key::Escape);
    rig.run();
    EXPECT_EQ(rig.text, "ab");
    EXPECT_FALSE(rig.last.cleared);
    EXPECT_TRUE(rig.focused());
}

TEST(SearchField, ClearButtonAndLeadArea) {
    FieldRig rig(200, "abc");
    rig.h.click({200 - 14, 12});
    rig.run();
    EXPECT_EQ(rig.text, "");
    EXPECT_TRUE(rig.last.cleared);
    EXPECT_TRUE(rig.focused()) << "the clear button hands focus to the text";
    rig.run();
    // The focus is taken away first, so that the click on the icon is what brings it back and not
    // the clear button's earlier hand-over.
    gui::interaction(rig.h.ctx()).surrender_focus(rig.input());
    rig.run();
    ASSERT_FALSE(rig.focused());
    // x 10 is left of 28, where the text begins: a click in the lead area has to focus the input
    // although it misses the text itself.
    rig.h.click({10, 12});  // the search icon
    rig.run();
    EXPECT_TRUE(rig.focused());
}

TEST(SearchField, FrameLiesBehindTheText) {
    FieldRig rig(200, "abc");
    rig.run();
    const auto shapes = rig.h.shapes_on(gui::layer_order::kMiddle);
    // The list size serves as "not found": both indices keep it until a first match and aren't
    // moved by later ones. The assertions below rule it out before the two are compared.
    std::size_t fill_at = shapes.size(), text_at = shapes.size();
    const gui::Color32 fill = Scene{}.theme.raised_surface;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (const auto* r = std::get_if<gui::RectShape>(&shapes[i]->shape); r && r->fill == fill && fill_at == shapes.size())
            fill_at = i;
        if (std::holds_alternative<gui::TextShape>(shapes[i]->shape) && text_at == shapes.size()) text_at = i;
    }
    ASSERT_LT(fill_at, shapes.size());
    ASSERT_LT(text_at, shapes.size());
    // Shapes on one layer are painted in list order, so the lower index lies behind. A fill after
    // the text would cover it.
    EXPECT_LT(fill_at, text_at);
}

// Each state is checked against the whole look: fill, border colour, border width and glow. State
// 3 takes the danger colour, 2 the warning colour and 1 a border tinted with the success colour,
// but that tint shows only with focus: idle, states 0 and 1 look the same.
TEST(InputFieldFrame, StatesPickBorderWidthAndGlow) {
    const Theme t = Theme::light_palette();
    const gui::Color32 fill = t.raised_surface;
    const gui::Color32 plain = th::mix(fill, t.border, 0.55f);
    struct Case {
        kit::FieldState state;
        bool focused;
        float amount;
        gui::Color32 border;
        float width;
        std::uint8_t glow;
    };
    // Idle warnings and errors get the wide border and a faint glow of 17; focus raises the glow
    // with its amount, up to 38. The last row shows that focus doesn't repaint an error border: it
    // stays danger at amount 1, where state 1 has gone over to the accent mix.
    const Case cases[] = {
        {0, false, 0, plain, 1.0f, 0},
        {1, false, 0, plain, 1.0f, 0},
        {3, false, 0, t.danger, 1.5f, 17},
        {2, false, 0, t.warning, 1.5f, 17},
        {0, true, 0.5f, th::mix(t.border, t.accent, 0.5f), 1.5f, 32},  // round(38 × 0.85)
        {1, true, 1.0f, th::mix(th::mix(t.border, t.success, 0.55f), t.accent, 1.0f), 1.5f, 38},
        {3, true, 1.0f, t.danger, 1.5f, 38},
    };
    for (const Case& k : cases) {
        const kit::FieldFrameLook look = kit::InputField::frame_look(t, k.state, true, k.focused, k.amount);
        EXPECT_EQ(look.fill, fill);
        EXPECT_EQ(look.border, k.border) << int{k.state} << " " << k.focused;
        EXPECT_FLOAT_EQ(look.border_width, k.width);
        EXPECT_EQ(look.glow_alpha, k.glow) << int{k.state} << " " << k.focused;
    }
    EXPECT_EQ(kit::InputField::frame_look(t, 3, false, false, 0).glow_alpha, 0) << "no glow while disabled";
    // A disabled field takes the panel's surface as its fill instead of the raised one.
    EXPECT_EQ(kit::InputField::frame_look(t, 0, false, false, 0).fill, t.panel_surface);
    const Theme d = Theme::dark_palette();
    // The dark palette has a fill of its own, a mix of window and panel colours, not
    // raised_surface.
    EXPECT_EQ(kit::InputField::frame_look(d, 0, true, false, 0).fill, th::mix(d.window_background, d.panel_surface, 0.34f));
}

TEST(InputFieldFrame, ErrorFrameIsPaintedIntoTheSlots) {
    Harness h;
    Scene scene;
    scene.body = [&](gui::Ui& ui) {
        kit::FieldFrame f;
        f.state = 3;
        f.rect = ui.allocate_exact_space({160, 24});
        f.field_id = ui.make_id("secret");
        f.theme = scene.theme;
        // The slots are reserved before anything else is painted, which fixes the frame's place in
        // the paint order; paint_frame then fills them in.
        f.slots = kit::FieldSlots::reserve(ui.painter());
        kit::InputField::paint_frame(ui, f);
    };
    h.frame(std::ref(scene));
    const auto rects = h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect);
    // The indices used below depend on this order: glow at 0, fill at 1, border at 2. A shape
    // added in front would shift them.
    ASSERT_EQ(rects.size(), 3u) << "glow, fill, border";
    const auto& glow = std::get<gui::RectShape>(rects[0]->shape);
    // The glow is a stroke 3 points wide in the danger colour, with the alpha of 17 that
    // frame_look gives an unfocused error.
    EXPECT_FLOAT_EQ(glow.stroke.width, 3.0f);
    EXPECT_EQ(glow.stroke.colour, th::with_alpha(scene.theme.danger, 17));
    const auto& border = std::get<gui::RectShape>(rects[2]->shape);
    EXPECT_FLOAT_EQ(border.stroke.width, 1.5f);
    EXPECT_EQ(border.stroke.colour, scene.theme.danger);
}

TEST(InputFieldFrame, RevealToggleFlipsAndRemembers) {
    Harness h;
    bool revealed = false;
    gui::WidgetId field;
    Scene scene;
    scene.body = [&](gui::Ui& ui) {
        const gui::Rect rect = ui.allocate_exact_space({160, 24});
        // The id is kept outside the body because the memory key of the toggle is derived from it
        // after the frame.
        field = ui.make_id("password");
        // The flag is passed by reference and flipped by the click; the same value is also stored
        // under reveal_key(field), and both are checked after each click.
        kit::InputField::reveal_toggle(ui, rect, field, scene.theme, "Show password", "Hide password", revealed);
    };
    // The eye's path count tells 135 from 136: the struck-through eye adds its stroke.
    const auto icon_shapes = [](vantle::Icon icon) {
        gui::ShapeList list;
        gui::Painter p(list, gui::Rect::everything());
        vantle::icons::paint(icon, p, gui::Rect::from_min_size({0, 0}, {14.5f, 14.5f}), gui::Color32::black());
        return list.size();
    };
    h.frame(std::ref(scene));
    EXPECT_TRUE(h.has_node(gui::AccessRole::ToggleButton, "Show password"));
    EXPECT_EQ(h.shapes_on(gui::layer_order::kMiddle).size(), icon_shapes(135));
    // 14 in from the right edge of the 160-point field and half way down its 24 points.
    h.click({146, 12}).frame(std::ref(scene));
    EXPECT_TRUE(revealed);
    EXPECT_TRUE(h.memory_is(kit::InputField::reveal_key(field), true));
    // The flag flips in the frame that handles the click; the new label is looked for after one
    // more frame.
    h.frame(std::ref(scene));
    EXPECT_TRUE(h.has_node(gui::AccessRole::ToggleButton, "Hide password"));
    h.pointer_gone().frame(std::ref(scene));
    EXPECT_EQ(h.shapes_on(gui::layer_order::kMiddle).size(), icon_shapes(136));
    h.click({146, 12}).frame(std::ref(scene));
    EXPECT_FALSE(revealed);
    EXPECT_TRUE(h.memory_is(kit::InputField::reveal_key(field), false));
}

}  // namespace
