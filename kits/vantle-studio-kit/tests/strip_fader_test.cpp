// The strip fader's builders, drag handling and column rules.

#include "velmora/gui/context.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/strip_fader/strip_fader.hpp"
#include "velmora/vantle/theme.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace gui = velmora::gui;
using velmora::strip_fader::MeterSegment;
using velmora::strip_fader::StripFader;
using velmora::strip_fader::StripFaderResult;

TEST(StripFaderBuilders, SizesAndLevelClamp) {
    StripFader s;
    s.with_min_size(30.0f, 60.0f);
    EXPECT_EQ(s.min_width, 46.0f);
    EXPECT_EQ(s.min_height, 108.0f);
    s.with_min_size(80.0f, 200.0f).with_min_size(NAN, NAN);
    EXPECT_EQ(s.min_width, 80.0f);
    EXPECT_EQ(s.min_height, 200.0f);
    s.meter_level(1.7f).meter_level(NAN);
    EXPECT_EQ(s.level, 1.0f);
    s.minimum = 0.5f;
    s.maximum = NAN;
    EXPECT_FLOAT_EQ(s.effective_maximum(), 0.5001f);
}

// A 200 px track from y = 10; range 0..2, reference 1.
struct Fader {
    float value = 1.0f;
    float reference = 1.0f;
    StripFaderResult result;

    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("mixer"), gui::Rect{{0, 0}, {100, 300}});
        StripFader s;
        s.id = ui.make_id("strip");
        s.value = &value;
        s.maximum = 2.0f;
        s.reference = reference;
        const gui::Rect track{{10, 10}, {50, 210}};
        const gui::Response r = ui.allocate_rect(track, gui::Sense::click_and_drag(), s.id.with("fader"));
        result = {};
        StripFader::drag(s, ui, r, track, s.minimum, s.effective_maximum(), track.height(), result);
    }
};

TEST(StripFaderDrag, ClickDragShiftAndReset) {
    gui::testing::Harness h;
    Fader f;
    h.frame(std::ref(f));
    h.click({30, 10});
    h.frame(std::ref(f));
    EXPECT_EQ(f.value, 2.0f);  // top is the maximum
    EXPECT_TRUE(f.result.value_changed);
    h.frames(20, std::ref(f));  // past the double-click window
    h.click({30, 210});
    h.frame(std::ref(f));
    EXPECT_EQ(f.value, 0.0f);
    h.frames(20, std::ref(f));
    h.click({30, 77});  // 2 × (1 − 67/200) = 1.33
    h.frame(std::ref(f));
    EXPECT_FLOAT_EQ(f.value, 1.33f);

    // A Shift drag over the whole track moves a quarter of the range.
    h.frames(20, std::ref(f));
    f.value = 1.5f;
    h.hold(gui::Modifiers::with_shift()).move_to({30, 10}).press();
    h.frame(std::ref(f));
    bool started = f.result.drag_started;
    for (float y = 30; y <= 210; y += 20) {
        h.move_to({30, y});
        h.frame(std::ref(f));
        started = started || f.result.drag_started;
    }
    EXPECT_TRUE(started);
    EXPECT_NEAR(f.value, 1.0f, 0.011f);
    h.release();
    h.frame(std::ref(f));
    EXPECT_TRUE(f.result.drag_stopped);
    EXPECT_FALSE(h.ctx().memory().contains<float>(gui::WidgetId::from_key("mixer").with("strip").with("strip-fader-acc")));

    // A plain drag follows the pointer, rounded to hundredths.
    h.hold(gui::Modifiers::none()).frames(20, std::ref(f));
    h.move_to({30, 110}).press();
    h.frame(std::ref(f));
    h.move_to({30, 143.3f});
    h.frame(std::ref(f));
    EXPECT_FLOAT_EQ(f.value, 0.67f);
    h.release();
    h.frame(std::ref(f));

    // A double click resets to the reference, clamped to the range, and reports a change.
    h.frames(20, std::ref(f));
    f.reference = 5.0f;
    h.click({30, 150}).click({30, 150});
    h.frame(std::ref(f));
    EXPECT_EQ(f.value, 2.0f);
    EXPECT_TRUE(f.result.value_changed);
}

TEST(StripFaderColumn, FaderHeightMeterAndToggles) {
    EXPECT_EQ(StripFader::fader_height(40.0f, true, false), 20.0f);
    EXPECT_EQ(StripFader::fader_height(140.0f, true, false), 112.0f);
    EXPECT_EQ(StripFader::fader_height(140.0f, true, true), 116.0f);
    EXPECT_EQ(StripFader::fader_height(400.0f, false, false), 210.0f);

    const auto lit = StripFader::meter_segments(0.9f, true);
    for (int i = 0; i < 12; ++i) {
        const MeterSegment want = i < 10 ? MeterSegment::Lit : i == 10 ? MeterSegment::Danger : MeterSegment::Unlit;
        EXPECT_EQ(lit[i], want) << i;
    }
    for (const MeterSegment s : StripFader::meter_segments(1.0f, false)) EXPECT_EQ(s, MeterSegment::Unlit);

    const gui::Color32 white = gui::Color32::from_rgb(255, 255, 255);
    EXPECT_EQ(StripFader::toggle_label_colour(gui::Color32::from_rgb(0x20, 0x30, 0x90)), white);
    EXPECT_EQ(StripFader::toggle_label_colour(gui::Color32::from_rgb(0xF0, 0xD0, 0x20)),
              gui::Color32::from_rgb(0x10, 0x12, 0x18));
    EXPECT_EQ(StripFader::toggle_width(60.0f, 1), 60.0f);  // a mute-only strip
    EXPECT_EQ(StripFader::toggle_width(60.0f, 2), 28.0f);
    EXPECT_EQ(StripFader::toggle_width(30.0f, 2), 18.0f);
}

}  // namespace

namespace {

// A whole strip in a frame: the soloed outline and a fader click through `show`.
TEST(StripFaderShow, SoloOutlineAndFaderClick) {
    gui::testing::Harness h;
    float value = 0.5f;
    StripFaderResult result;
    std::uint8_t solo = 1;
    const auto frame = [&](gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("mixer"), gui::Rect{{0, 0}, {200, 400}});
        StripFader s;
        s.id = ui.make_id("piano");
        s.name = "Piano";
        s.value = &value;
        s.solo = solo;
        s.with_min_size(60.0f, 300.0f);
        result = StripFader::show(s, ui);
    };
    h.frame(frame);
    const velmora::vantle::Theme t = velmora::vantle::theme::current_for_ctx(h.ctx());
    const auto outlines = [&h](gui::Color32 colour) {
        int n = 0;
        for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect)) {
            const auto& r = std::get<gui::RectShape>(s->shape);
            if (r.stroke.colour == colour && r.rect.width() == 60.0f) ++n;
        }
        return n;
    };
    EXPECT_EQ(outlines(t.warning), 1);
    solo = 0;
    h.frame(frame);
    EXPECT_EQ(outlines(t.warning), 0);
    EXPECT_EQ(outlines(t.border), 1);

    // The fader sits below the bar, name and value; a click high on it raises the value.
    h.click({20, 90});
    h.frame(frame);
    EXPECT_TRUE(result.value_changed);
    EXPECT_GT(value, 0.5f);
}

}  // namespace

namespace {

// A muted strip is dimmed but its toggles stay live, so it can be unmuted; a strip that is
// not interactive takes no toggle clicks.
TEST(StripFaderShow, MutedStripCanBeUnmuted) {
    for (const bool interactive : {true, false}) {
        gui::testing::Harness h;
        float value = 0.5f;
        StripFaderResult result;
        const auto frame = [&](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("mixer"), gui::Rect{{0, 0}, {200, 400}});
            StripFader s;
            s.id = ui.make_id("piano");
            s.name = "Piano";
            s.value = &value;
            s.mute = 1;
            s.interactive = interactive;
            s.with_min_size(60.0f, 300.0f);
            result = StripFader::show(s, ui);
        };
        h.frame(frame);
        // The mute button is the right half of the bottom row; walk down its column.
        bool mute_clicked = false;
        for (float y = 60.0f; y < 300.0f && !mute_clicked; y += 3.0f) {
            h.click({42.0f, y});
            h.frame(frame);
            mute_clicked = result.mute_clicked;
        }
        EXPECT_EQ(mute_clicked, interactive) << "interactive " << interactive;
    }
}

}  // namespace
