// The roll's tool strip: zoom and row-height texts, the pan slider's thumb, dividers and the
// hint by the room left, and the row-height buttons' clamps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "roll_fixture.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/piano_roll/toolbar.hpp"

namespace {

namespace gui = velmora::gui;
using namespace velmora::piano_roll;
using gui::testing::Harness;
using velmora::kit::i18n::Language;

TEST(RollToolbar, ZoomAndRowTexts) {
    struct Case {
        double zoom;
        Language language;
        const char* text;
    };
    // Below 10 the text keeps one decimal, so 9.99 rounds up to "10.0×", while 10.0 itself is
    // written whole. The change from Fit to a number lies between 1.02 and 1.03, and NaN reads as
    // Fit. German and French write a decimal comma, Japanese a point.
    const Case cases[] = {{9.99, Language::English, "10.0\u00d7"}, {10.0, Language::English, "10\u00d7"},
                          {1.02, Language::English, "Time: Fit"},  {1.03, Language::English, "1.0\u00d7"},
                          {2.5, Language::German, "2,5\u00d7"},     {2.5, Language::Japanese, "2.5\u00d7"},
                          {12.0, Language::French, "12\u00d7"},     {NAN, Language::English, "Time: Fit"}};
    for (const Case& c : cases) EXPECT_EQ(RollToolbar::zoom_text(c.zoom, c.language), c.text) << c.zoom;
    EXPECT_EQ(RollToolbar::row_height_text(16.0f), "16px");
    // The height is rounded to the nearest pixel, not cut off, and NaN becomes 0.
    EXPECT_EQ(RollToolbar::row_height_text(15.6f), "16px");
    EXPECT_EQ(RollToolbar::row_height_text(NAN), "0px");
    // A 0.05 s timeline counts as 0.1 s: the zoom text reads Fit whatever the zoom.
    PianoRollView v;
    // The visible span does not go below 0.1 s, so a timeline counted as 0.1 s leaves room for a
    // zoom of 0.1 / 0.1 = 1 at most, and the stored 50 has no effect.
    v.zoom = 50.0f;
    EXPECT_EQ(RollToolbar::zoom_text(effective_zoom(v, 0.05), Language::English), "Time: Fit");
}

// The thumb is the 64 px slider divided by the zoom, with a floor of 12 px: zoom 2 gives 32, but
// zoom 16 would give 4 and is raised to 12.
TEST(RollToolbar, PanThumbWidth) {
    EXPECT_FLOAT_EQ(RollToolbar::pan_thumb_width(1.0), 64.0f);
    EXPECT_FLOAT_EQ(RollToolbar::pan_thumb_width(2.0), 32.0f);
    EXPECT_FLOAT_EQ(RollToolbar::pan_thumb_width(16.0), 12.0f);
    EXPECT_FLOAT_EQ(RollToolbar::pan_thumb_width(1000.0), 12.0f);
}

// Keeps the strip's inputs and results alive between frames. Tests change the fields directly and
// must call run() before the strip shows the change.
struct StripRig {
    Harness h;
    PianoRollView view;
    RollSelection selection;
    float width = 1200.0f;
    bool editable = true;
    // Overwritten by each run, so it tells only what the last frame returned.
    bool framed = false;

    // The fixed fonts go in before the first frame, so the measured widths rest on them from the
    // start. That first frame also gives find() controls to look up before a test has run one
    // itself.
    StripRig() {
        roll_test::use_fixed_fonts(h.ctx());
        run();
    }
    void run() {
        h.frame([this](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {width, 200}));
            framed = RollToolbar::strip(ui, view, {gui::WidgetId::from_key("roll"), 100.0, editable, &selection, false});
        });
    }
    // Looks the button up in the last frame run, so the label must be the one shown there. A
    // failed ASSERT leaves only this helper, and the calling test carries on.
    void click(std::string_view label) {
        const gui::AccessNode* n = h.find(gui::AccessRole::Button, label);
        ASSERT_NE(n, nullptr) << label;
        h.click(n->rect.center());
        run();
        run();  // the texts show the change from the next frame on
    }
};

TEST(RollToolbar, RowHeightButtonsClamp) {
    StripRig rig;
    struct Case {
        float from;
        const char* button;
        float to;
    };
    // A click moves the height by 2 px and clamps it to 10..30: 29 would reach 31 and stops at 30,
    // 11 would reach 9 and stops at 10.
    const Case cases[] = {{29.0f, "Taller pitch rows (Alt+Scroll)", 30.0f},
                          {11.0f, "Shorter pitch rows (Alt+Scroll)", 10.0f},
                          {10.0f, "Shorter pitch rows (Alt+Scroll)", 10.0f},
                          {16.0f, "Taller pitch rows (Alt+Scroll)", 18.0f}};
    for (const Case& c : cases) {
        rig.view.row_height = c.from;
        rig.run();
        rig.click(c.button);
        EXPECT_FLOAT_EQ(rig.view.row_height, c.to) << c.from << " " << c.button;
    }
    // Relies on the last case above, which leaves the height at 18.
    EXPECT_NE(rig.h.find(gui::AccessRole::Label, "18px"), nullptr);
}

TEST(RollToolbar, ZoomButtonsResetAndFrame) {
    StripRig rig;
    rig.click("Zoom in time (Ctrl+Scroll)");
    EXPECT_FLOAT_EQ(rig.view.zoom, 1.5f);
    // The zoom text is itself the reset button, so it is found by the text it currently shows.
    rig.click("1.5\u00d7");
    EXPECT_FLOAT_EQ(rig.view.zoom, 1.0f);
    // Clearing this flag makes the roll place its pitch viewport afresh, so the reset covers pitch
    // as well as time.
    EXPECT_FALSE(rig.view.viewport_ready);
    // The frame button is disabled without a selection.
    const gui::AccessNode* frame = rig.h.find(gui::AccessRole::Button, "Zoom to selected notes (F)");
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->has(gui::access_state::kDisabled));
    rig.selection = RollSelection::one(7);
    // The button was last laid out as disabled; this frame lays it out with the selection before
    // the click.
    rig.run();
    // Clicks by hand because rig.click() runs two frames, and the second would overwrite `framed`.
    rig.h.click(rig.h.find(gui::AccessRole::Button, "Zoom to selected notes (F)")->rect.center());
    rig.run();
    EXPECT_TRUE(rig.framed);
}

TEST(RollToolbar, DividerNeedsItsWidthAndTen) {
    // Each pair straddles a limit: 238 + 10 = 248 and 100 + 10 = 110. One pixel less leaves the
    // divider out.
    for (const float room : {247.0f, 248.0f, 109.0f, 110.0f}) {
        Harness h;
        bool drawn = false;
        h.frame([&](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {room, 40}));
            gui::Ui row = ui.child_in_rect("row", ui.max_rect(), gui::Layout::wrapping_row());
            drawn = RollToolbar::divider_if_room(row, room > 200.0f ? 238.0f : 100.0f);
        });
        EXPECT_EQ(drawn, room == 248.0f || room == 110.0f) << room;
    }
}

TEST(RollToolbar, HintOnlyWhenItFitsWhole) {
    for (const float width : {900.0f, 800.0f}) {
        StripRig rig;
        rig.width = width;
        // The constructor already ran a frame at 1200 px, so the new width needs its own.
        rig.run();
        const bool shown = rig.h.find(gui::AccessRole::Label, "Ctrl+Scroll zoom \u00b7 Dbl-click add \u00b7 Alt free") != nullptr;
        const gui::AccessNode* last = rig.h.find(gui::AccessRole::Button, "Taller pitch rows (Alt+Scroll)");
        std::printf("width %.0f: hint %s, row controls end at %.1f, %.1f\n", width, shown ? "shown" : "left out",
                    last ? last->rect.max.x : -1.0f, last ? last->rect.min.y : -1.0f);
        EXPECT_EQ(shown, width > 850.0f);
    }
    StripRig viewer;
    viewer.editable = false;
    viewer.run();
    EXPECT_EQ(viewer.h.find(gui::AccessRole::RadioButton, "Draw"), nullptr);
    EXPECT_NE(viewer.h.find(gui::AccessRole::Label, "Ctrl+Scroll zoom \u00b7 Drag to pan \u00b7 Dbl-click seek"), nullptr);
}

TEST(RollToolbar, PanSliderDragsTheScroll) {
    StripRig rig;
    rig.view.zoom = 4.0f;
    rig.run();
    const gui::AccessNode* zoom_in = rig.h.find(gui::AccessRole::Button, "Zoom to selected notes (F)");
    ASSERT_NE(zoom_in, nullptr);
    // The slider follows the frame button: 64 wide, thumb 16 wide at scroll 0.
    const float left = zoom_in->rect.max.x + 4.0f;
    // Presses the middle of the 16 px thumb, so the moves below are plain offsets from the grab
    // point.
    rig.h.move_to({left + 8.0f, 8.0f + zoom_in->rect.min.y}).press();
    rig.run();
    rig.h.move_to({left + 8.0f + 24.0f, 8.0f + zoom_in->rect.min.y});
    rig.run();
    rig.h.move_to({left + 8.0f + 48.0f, 8.0f + zoom_in->rect.min.y});
    rig.run();
    rig.h.release();
    rig.run();
    // The thumb can travel 64 − 16 = 48 px, so the 48 px drag covers the whole scroll range, 0 to
    // 1.
    EXPECT_FLOAT_EQ(rig.view.scroll, 1.0f);
}

}  // namespace
