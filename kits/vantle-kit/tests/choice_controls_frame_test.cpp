// Scripted frames over the segmented control and the switch: natural widths, keyboard
// wrapping over enabled segments, focus after clicks, the switch's width and tooltip, and
// reduced motion.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kit_fixture.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/segmented.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using kit::Segment;
using kit::SegmentedControl;
using kit_test::CompactScene;
using kit_test::use_exact_text;

// Compact segments: 12-point text, 6 points a character.
struct ChoiceRig {
    Harness h;
    CompactScene scene;
    std::vector<Segment> segments;
    SegmentedControl control = SegmentedControl::create("tools");
    std::size_t selected = 0;
    gui::Response last;
    // Written during each frame, because the control's id depends on the region it is shown in.
    gui::WidgetId id;

    // The first frame already runs here, so nodes, ids and the last response can be read as soon
    // as the rig exists. The body captures this, so a rig must stay where it was built.
    explicit ChoiceRig(std::vector<Segment> s) : segments(std::move(s)) {
        use_exact_text(h.ctx());
        scene.body = [this](gui::Ui& ui) {
            id = control.id(ui);
            last = control.show(ui, selected, segments);
        };
        run();
    }
    // The scene goes by reference, so changes a test makes to it between frames take effect in the
    // next one.
    void run() { h.frame(std::ref(scene)); }
    const gui::AccessNode* node(std::string_view label) { return h.find(gui::AccessRole::RadioButton, label); }
    gui::WidgetId focused() { return gui::interaction(h.ctx()).focused(); }
    gui::WidgetId segment(std::uint32_t i) { return SegmentedControl::segment_id(id, i); }
};

// The control adds 4 points to its segments: 58 + 46 + 4 = 108, or 74 + 62 + 4 = 140 with icons.
// When the width is forced, what remains after those 4 is shared in proportion to the natural
// widths: 56 leaves 52, and the first segment gets 52 * 58 / 104 = 29. A negative width counts as
// zero, leaving just the 4.
TEST(SegmentedControl, NaturalWidthsAndShares) {
    struct Case {
        const char* name;
        bool icons;
        std::optional<float> width;  // through the setter
        float available;
        float control;
        float first_share;
    };
    // "Select" 36 and "Draw" 24 wide: + 22 each without icons (58, 46), + 38 with (74, 62).
    const Case cases[] = {
        {"natural", false, std::nullopt, 300.0f, 108.0f, 58.0f},
        {"natural with icons", true, std::nullopt, 300.0f, 140.0f, 74.0f},
        {"narrow region", false, std::nullopt, 56.0f, 56.0f, 52.0f * 58.0f / 104.0f},
        {"set width", false, 200.0f, 300.0f, 200.0f, 196.0f * 58.0f / 104.0f},
        {"negative width", false, -5.0f, 300.0f, 4.0f, 0.0f},
        {"NaN width ignored", false, NAN, 300.0f, 108.0f, 58.0f},
    };
    for (const Case& c : cases) {
        const vantle::Icon icon = c.icons ? 61 : vantle::icons::kNone;
        ChoiceRig rig({{"Select", icon, true}, {"Draw", icon, true}});
        if (c.width) rig.control.width(*c.width);
        rig.scene.available = c.available;
        // The rig's first frame ran with the default width and region, so another is needed before
        // measuring.
        rig.run();
        EXPECT_FLOAT_EQ(rig.last.rect.width(), c.control) << c.name;
        EXPECT_FLOAT_EQ(rig.last.rect.height(), 24.0f) << c.name;
        const gui::AccessNode* first = rig.node("Select");
        ASSERT_NE(first, nullptr) << c.name;
        EXPECT_NEAR(first->rect.width(), c.first_share, 1e-3) << c.name;
    }
}

// Arrow keys step through enabled segments and wrap at both ends, while Home and End jump to the
// outer ones. From 0, Left wraps to 3; later, Right from 1 skips the disabled 2 and lands on 3.
TEST(SegmentedControl, KeysWrapOverEnabledSegmentsAndMoveFocus) {
    ChoiceRig rig({{"One", 230, true}, {"Two", 230, true}, {"Off", 230, false}, {"Four", 230, true}});
    // Keys reach the control only while one of its segments has focus, so the test starts with a
    // click and confirms the focus.
    rig.h.click(rig.node("One")->rect.center());
    rig.run();
    ASSERT_EQ(rig.focused(), rig.segment(0));
    struct Step {
        gui::Key key;
        std::size_t selected;
    };
    // The disabled third segment is never reached.
    const Step steps[] = {{gui::Key::ArrowLeft, 3}, {gui::Key::ArrowRight, 0}, {gui::Key::ArrowRight, 1},
                          {gui::Key::ArrowRight, 3}, {gui::Key::Home, 0},       {gui::Key::End, 3},
                          {gui::Key::ArrowLeft, 1}};
    for (const Step& s : steps) {
        // The old choice is kept so that the changed flag can be compared with a real difference,
        // not just with the key press.
        const std::size_t before = rig.selected;
        rig.h.key(s.key);
        rig.run();
        EXPECT_EQ(rig.selected, s.selected) << gui::key_name(s.key);
        EXPECT_EQ(rig.last.changed, before != s.selected) << gui::key_name(s.key);
        // Focus follows the choice; the GUI did not move it on its own.
        EXPECT_EQ(rig.focused(), rig.segment(static_cast<std::uint32_t>(s.selected))) << gui::key_name(s.key);
    }
    // Held modifiers leave the key to others.
    rig.h.key(gui::Key::ArrowRight, gui::Modifiers::with_ctrl());
    rig.run();
    EXPECT_EQ(rig.selected, 1u);
}

TEST(SegmentedControl, ClickSelectsAndFocusFollowsTheSetting) {
    for (const bool focus_on_click : {true, false}) {
        ChoiceRig rig({{"System", 230, true}, {"Light", 230, true}, {"Dark", 230, true}});
        rig.control.focus_on_click = focus_on_click;
        // The setting was changed after the rig's first frame, so the control is shown once with
        // it before the click.
        rig.run();
        rig.h.click(rig.node("Dark")->rect.center());
        rig.run();
        EXPECT_EQ(rig.selected, 2u) << focus_on_click;
        EXPECT_TRUE(rig.last.changed);
        // The changed flag belongs to the frame that handles the click; focus is checked after one
        // more frame.
        rig.run();
        // With the setting off, the click still selects the segment, but the focus does not move
        // to it.
        EXPECT_EQ(rig.focused() == rig.segment(2), focus_on_click);
        // The ring is a 1.5-wide accent stroke inside the segment.
        bool ring = false;
        for (const gui::ClippedShape* s : rig.h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect)) {
            const auto& r = std::get<gui::RectShape>(s->shape);
            ring = ring || (r.stroke.width == 1.5f && r.stroke.colour == rig.scene.theme.accent);
        }
        EXPECT_EQ(ring, focus_on_click);
        EXPECT_TRUE(rig.node("Dark")->has(gui::access_state::kSelected));
    }
}

TEST(SegmentedControl, DisabledRegionTakesNoKeysOrClicks) {
    ChoiceRig rig({{"One", 230, true}, {"Two", 230, true}});
    // The body is replaced because disabling must come before the control is shown in the same
    // region.
    rig.scene.body = [&rig](gui::Ui& ui) {
        ui.disable();
        rig.id = rig.control.id(ui);
        rig.last = rig.control.show(ui, rig.selected, rig.segments);
    };
    // The rig's first frame drew the control enabled, so this one puts the disabled version on
    // screen before the click arrives.
    rig.run();
    rig.h.click(rig.node("Two")->rect.center());
    rig.run();
    EXPECT_EQ(rig.selected, 0u);
    EXPECT_TRUE(rig.node("Two")->has(gui::access_state::kDisabled));
}

// Shows one switch bound to the rig's own flag. The switch holds a pointer to that flag and the
// body captures this, so a rig must not be moved or copied once built.
struct SwitchRig {
    Harness h;
    CompactScene scene;
    kit::Switch sw;
    bool on = false;
    gui::Response last;

    explicit SwitchRig(std::string_view label, bool show_label, bool reduce_motion = false) {
        use_exact_text(h.ctx());
        sw.label = label;
        sw.value = &on;
        sw.show_label = show_label;
        // Set before the first frame, so the switch never starts out with the other motion
        // setting.
        scene.theme.reduce_motion = reduce_motion;
        scene.body = [this](gui::Ui& ui) { last = sw.show(ui); };
        run();
    }
    void run() { h.frame(std::ref(scene)); }
    // The knob: the opaque white circle.
    float knob_x() {
        for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::circle)) {
            const auto& c = std::get<gui::CircleShape>(s->shape);
            if (c.fill == gui::Color32::white()) return c.centre.x;
        }
        // Comparisons with NaN fail, so a missing knob shows up as a failed position check.
        return NAN;
    }
};

TEST(Switch, WidthLabelAndTooltip) {
    // "Metronome" at 12 points is 54 wide: 54 + 49.
    struct Case {
        const char* label;
        bool show_label;
        float width;
    };
    // An empty label counts as no label even when labels are switched on: the width stays 38 and
    // no text is drawn.
    const Case cases[] = {{"Metronome", true, 103.0f}, {"Metronome", false, 38.0f}, {"", true, 38.0f}};
    for (const Case& c : cases) {
        SwitchRig rig(c.label, c.show_label);
        EXPECT_FLOAT_EQ(rig.last.rect.width(), c.width) << c.label << c.show_label;
        EXPECT_FLOAT_EQ(rig.last.rect.height(), 24.0f);
        EXPECT_EQ(rig.h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::text).size(),
                  c.show_label && *c.label ? 1u : 0u);
    }
    // Hidden, the label shows as a tooltip after a hover.
    SwitchRig rig("Metronome", false);
    rig.h.move_to(rig.last.rect.center());
    rig.run();
    // Time is moved on while the pointer rests on the switch, so that the tooltip's delay passes
    // before the next frames.
    rig.h.step(1.0);
    rig.run();
    rig.run();
    EXPECT_FALSE(rig.h.shapes_on(gui::layer_order::kTooltip, gui::ShapeKind::text).empty());
}

// The same flag is flipped on by a click and off again by the Space key. The changed flag is true
// only in the frame of the flip, which the extra frame after the click shows.
TEST(Switch, ClickAndKeysFlipTheValue) {
    SwitchRig rig("Metronome", true);
    rig.h.click(rig.last.rect.center());
    rig.run();
    EXPECT_TRUE(rig.on);
    EXPECT_TRUE(rig.last.changed);
    rig.run();
    EXPECT_FALSE(rig.last.changed);
    // Space acts on the focused widget, so focus is requested and a frame is run before the key is
    // sent.
    gui::interaction(rig.h.ctx()).request_focus(rig.last.id);
    rig.run();
    rig.h.key(gui::Key::Space);
    rig.run();
    EXPECT_FALSE(rig.on);
    EXPECT_TRUE(rig.last.changed);
    const gui::AccessNode* n = rig.h.find(gui::AccessRole::CheckBox, "Metronome");
    ASSERT_NE(n, nullptr);
    // The access node reports the state as text, and it must follow the value after the flip.
    EXPECT_EQ(n->value, "off");
}

// Two switches with one label in one region, and two icon buttons with one tooltip, keep
// apart: each has its own id, and a click on one flips or clicks that one only.
TEST(Switch, EqualLabelsInOneRegionDoNotCollide) {
    Harness h;
    use_exact_text(h.ctx());
    bool first = false, second = false;
    gui::Response responses[2];
    kit_test::CompactScene scene{300};
    scene.body = [&](gui::Ui& ui) {
        responses[0] = kit::Switch{"Loop", &first, 1, true}.show(ui);
        responses[1] = kit::Switch{"Loop", &second, 1, true}.show(ui);
    };
    // The ids are compared after a second frame, once both switches have already been through a
    // full one.
    h.frames(2, std::ref(scene));
    EXPECT_NE(responses[0].id, responses[1].id);
    h.click(responses[1].rect.center()).frame(std::ref(scene));
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    // A switch that names its key keeps that id wherever it stands.
    kit::Switch named{"Loop", &first, 1, true};
    // With a named source the id is the region's id combined with that name. The label and the
    // position among its neighbours play no part, which keeps the id stable when the layout
    // changes.
    named.id_source = "loop";
    gui::WidgetId named_id;
    gui::WidgetId region;
    scene.body = [&](gui::Ui& ui) {
        region = ui.id();
        named_id = named.show(ui).id;
    };
    h.frame(std::ref(scene));
    EXPECT_EQ(named_id, region.with("loop"));
}

TEST(IconButtons, EqualTooltipsInOneRegionDoNotCollide) {
    Harness h;
    use_exact_text(h.ctx());
    gui::Response responses[2];
    kit_test::CompactScene scene{300};
    scene.body = [&](gui::Ui& ui) {
        ui.horizontal([&](gui::Ui& row) {
            // Both buttons are built from identical values, so nothing but their place in the row
            // can tell them apart.
            for (gui::Response& r : responses) r = kit::IconButton{"Zoom", 44, kit::kNoTone, 2, 1, false}.show(row);
        });
    };
    h.frames(2, std::ref(scene));
    EXPECT_NE(responses[0].id, responses[1].id);
    h.click(responses[1].rect.center()).frame(std::ref(scene));
    EXPECT_FALSE(responses[0].clicked);
    EXPECT_TRUE(responses[1].clicked);
}

// The knob's centre travels from 3 + 9 = 12 points right of the switch's left edge to 35 - 9 = 26.
// With reduced motion it is at the end by the second frame after the click and no repaint is
// requested. Otherwise it is still strictly between the two and asks for more frames.
TEST(Switch, ReducedMotionJumps) {
    for (const bool reduce : {false, true}) {
        SwitchRig rig("Metronome", true, reduce);
        const float left = rig.knob_x();
        EXPECT_FLOAT_EQ(left, rig.last.rect.min.x + 3.0f + 9.0f);
        rig.h.click(rig.last.rect.center());
        rig.run();
        // The result is dropped here; the answer that counts is the one taken after the next
        // frame.
        kit_test::repaint_asked(rig.h);
        rig.run();
        const float right = rig.last.rect.min.x + 35.0f - 9.0f;
        if (reduce) {
            EXPECT_FLOAT_EQ(rig.knob_x(), right);
            EXPECT_FALSE(kit_test::repaint_asked(rig.h));
        } else {
            EXPECT_GT(rig.knob_x(), left);
            EXPECT_LT(rig.knob_x(), right);
            EXPECT_TRUE(kit_test::repaint_asked(rig.h));
        }
    }
}

// The thumb's motion is judged by repaint requests alone: an animation still running must ask for
// another frame, and a jump must not.
TEST(SegmentedControl, ReducedMotionThumbJumps) {
    for (const bool reduce : {false, true}) {
        ChoiceRig rig({{"One", 230, true}, {"Two", 230, true}});
        rig.scene.theme.reduce_motion = reduce;
        rig.run();
        rig.h.click(rig.node("Two")->rect.center());
        rig.run();
        kit_test::repaint_asked(rig.h);
        rig.run();
        EXPECT_EQ(kit_test::repaint_asked(rig.h), !reduce) << reduce;
    }
}

}  // namespace
