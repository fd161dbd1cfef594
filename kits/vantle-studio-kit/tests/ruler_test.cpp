// The ruler's tick labels, their placement, and scripted frames of the units switch, the
// seek and the hover cue.

#include "paint_fixture.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/piano_roll/ruler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace roll_test;
using velmora::kit::i18n::Language;

constexpr gui::Color32 kLines = gui::Color32::from_rgb(10, 20, 30);
constexpr gui::Color32 kAccent = gui::Color32::from_rgb(200, 100, 0);
// The colours all differ, so a test can pick out a painted shape by colour alone: the hover cue by
// kAccent, the playhead marker by kColors.playhead.
const RulerColors kColors{gui::Color32::from_rgb(1, 1, 1), gui::Color32::from_rgb(2, 2, 2), gui::Color32::from_rgb(3, 3, 3),
                          kAccent, gui::Color32::from_rgb(240, 240, 240), kLines, gui::Color32::from_rgb(255, 0, 0)};

// 60 px units area, a 400 px time ruler over 10..12 s.
RulerBand band(double start = 10.0, double span = 2.0, float width = 400.0f) {
    // With the defaults one second is 200 px, so time t lies at x = 60 + (t − 10) × 200. The
    // expected positions and seek times below follow from this.
    return RulerBand{gui::Rect{{0, 0}, {60, 24}}, gui::Rect{{60, 0}, {60 + width, 24}}, start, span, 0.0};
}

TEST(RulerLabels, TimeAndBeatTexts) {
    // The decimals follow the tick step, enough to tell neighbouring ticks apart: a step of 0.05
    // needs two. They stop at six, even for 1e-9.
    EXPECT_EQ(time_decimals(0.5), 1);
    EXPECT_EQ(time_decimals(0.05), 2);
    EXPECT_EQ(time_decimals(5.0), 0);
    EXPECT_EQ(time_decimals(1e-9), 6);
    EXPECT_EQ(time_label(10.0, 1, Language::German), "10,0 s");
    EXPECT_EQ(time_label(10.5, 1, Language::English), "10.5 s");
    EXPECT_EQ(time_label(10.0, 1, Language::Japanese), "10.0 s");
    struct MinuteCase {
        double t;
        const char* text;
    };
    // With no decimals the label turns to minutes and seconds, rounded to the nearest second:
    // 754.6 becomes 755 = 12 × 60 + 35. Negative times read 0:00, and the language makes no
    // difference here.
    for (const MinuteCase c : {MinuteCase{5.0, "0:05"}, {30.0, "0:30"}, {60.0, "1:00"}, {754.6, "12:35"}, {-3.0, "0:00"}}) {
        EXPECT_EQ(time_label(c.t, 0, Language::German), c.text) << c.t;
    }

    // 120 BPM: half a second per beat.
    struct BeatCase {
        double t;
        double origin;
        Snap snap;
        Language language;
        const char* text;
    };
    // Beats count from 1 at the origin: 2.0 s with origin 1.0 is one second, two beats, so "3". A
    // third of a beat is written as a decimal on a straight grid and as a fraction on a triplet
    // grid. Two seconds before the origin would be beat −3, which is shown as 0.
    const BeatCase beats[] = {
        {1.0, 1.0, Snap::Sixteenth, Language::English, "1"},
        {2.0, 1.0, Snap::Sixteenth, Language::English, "3"},
        {1.25, 1.0, Snap::Sixteenth, Language::English, "1.5"},
        {1.25, 1.0, Snap::Sixteenth, Language::French, "1,5"},
        {1.0 + 1.0 / 6.0, 1.0, Snap::Sixteenth, Language::English, "1.33333"},
        {0.0, 0.0, Snap::EighthTriplet, Language::English, "1"},
        {1.0 / 6.0, 0.0, Snap::EighthTriplet, Language::English, "1+1/3"},
        {2.0 / 6.0, 0.0, Snap::EighthTriplet, Language::English, "1+2/3"},
        {0.5, 0.0, Snap::EighthTriplet, Language::English, "2"},
        {0.25, 0.0, Snap::QuarterTriplet, Language::English, "1+1/2"},
        {-2.0, 0.0, Snap::SixteenthTriplet, Language::English, "0"},
    };
    for (const BeatCase& c : beats) {
        EXPECT_EQ(beat_label(c.t, c.origin, 120.0, c.snap, c.language), c.text) << c.t;
    }
}

TEST(RulerLabels, PlacementClampsAndDropsCrowdedLabels) {
    // A row remembers where its last placed label ended, so labels must be offered from left to
    // right and each independent case needs a new row.
    LabelRow row(0.0f, 400.0f);
    // A 60 px label 10 px from the right edge ends 4 px inside it.
    ASSERT_EQ(row.place(390.0f, 60.0f), std::optional<float>(336.0f));
    // Centred on 395 it would be pushed back to 336 as well, right on top of the label just
    // placed, so it is dropped.
    EXPECT_EQ(row.place(395.0f, 60.0f), std::nullopt);

    LabelRow left(0.0f, 400.0f);
    EXPECT_EQ(left.place(0.0f, 20.0f), std::optional<float>(4.0f));
    EXPECT_EQ(left.place(30.0f, 20.0f), std::nullopt);                // 20 < 24 + 8
    // The label dropped at 30 left no trace: the gap is still measured from the first label's end
    // at 24, so 42 − 10 = 32 is just far enough.
    EXPECT_EQ(left.place(42.0f, 20.0f), std::optional<float>(32.0f));  // exactly 8 px after
    // With 4 px kept free at each side, a 20 px row has 12 px for text, and 13 cannot fit.
    LabelRow narrow(0.0f, 20.0f);
    EXPECT_EQ(narrow.place(10.0f, 13.0f), std::nullopt);
}

// Text shapes' left edges and the ticks painted by one ruler pass.
struct Painted {
    std::vector<float> labels;
    std::vector<float> ticks;
};

// Paints into a bench of its own and copies out plain x positions, because the shapes belong to
// the bench, which is gone on return.
Painted paint_once(const RulerBand& b, const PianoRollView& view, Language language = Language::English) {
    PaintBench bench;
    paint_ruler(bench.painter, bench.fonts.get(), RulerPaint{kColors, b, 11.0, std::nullopt, false, language}, view);
    Painted out;
    for (const gui::TextShape* t : bench.all<gui::TextShape>()) out.labels.push_back(t->origin.x);
    for (const gui::LineShape* l : bench.all<gui::LineShape>()) {
        // Ticks are told from other lines by their top, 4.5 px above the ruler's lower edge. If
        // the tick height changes, this must change with it or no ticks are found.
        if (l->from.y == 24.0f - 4.5f) out.ticks.push_back(l->from.x);
    }
    return out;
}

TEST(RulerPaint, LabelsKeepTheirSpacing) {
    PianoRollView view;
    // 10..12 s over 400 px: half-second ticks, "10.0 s" labels 30 px wide in the test face.
    const Painted wide = paint_once(band(), view);
    EXPECT_EQ(wide.ticks.size(), 5u);
    EXPECT_EQ(wide.labels.size(), 6u);  // five ticks and the units label
    // "100.010 s" labels are 45 px wide and ticks 74 px apart: the labels pushed inward at
    // both ends crowd their neighbours, so the second and the last are dropped.
    Painted tight = paint_once(band(100.0, 0.02, 296.0f), view);
    ASSERT_EQ(tight.ticks.size(), 5u);
    tight.labels.pop_back();  // the units label
    // Ticks lie at 60, 134, 208, 282 and 356. The first label is pushed to 64 and ends at 109, so
    // the second, at 111.5, is nearer than 8 px. The fourth ends at 304.5, and the last, pushed
    // back to 307, is too near as well.
    EXPECT_EQ(tight.labels, (std::vector<float>{64.0f, 185.5f, 259.5f}));
}

// The ruler at the top of a 500 px window; every frame's seek is recorded.
struct RulerFrame {
    // The member shares its name with the helper function, so the call needs the leading :: to
    // reach the function.
    RulerBand band = ::band();
    PianoRollView view;
    double playhead = 11.0;
    std::vector<std::optional<double>> seeks;

    // Frames are passed through std::ref so that each call works on this same object; the view and
    // the recorded seeks then carry over from frame to frame.
    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("roll"), gui::Rect{{0, 0}, {500, 100}});
        // One entry per frame, absent when the frame did not seek, so back() speaks for the latest
        // frame only.
        seeks.push_back(Ruler::show(ui, ui.id(), kColors, band, playhead, view));
    }
};

// Describes each text by its left edge and width instead of its characters, in paint order.
std::vector<std::pair<float, float>> text_boxes(gui::testing::Harness& h) {
    std::vector<std::pair<float, float>> out;
    for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::text)) {
        const auto& t = std::get<gui::TextShape>(s->shape);
        out.emplace_back(t.origin.x, t.glyphs->bounds.width());
    }
    return out;
}

TEST(RulerFrames, UnitsSwitchFlipsTheLabelsInTheClickFrame) {
    // What a beats ruler paints, for comparison.
    gui::testing::Harness reference;
    RulerFrame beats;
    beats.view.ruler_units = RulerUnits::Beats;
    reference.frame(std::ref(beats));
    const auto beat_labels = text_boxes(reference);

    gui::testing::Harness h;
    RulerFrame roll;
    h.frame(std::ref(roll));
    const auto time_labels = text_boxes(h);
    // Without this difference, the comparison after the click would prove nothing.
    ASSERT_NE(time_labels, beat_labels);
    // The button is named after the units a click would switch to, not those on show.
    ASSERT_TRUE(h.has_node(gui::AccessRole::Button, "Show quarter-note beats"));

    h.click({30, 12});
    h.frame(std::ref(roll));
    EXPECT_EQ(roll.view.ruler_units, RulerUnits::Beats);
    // Tick labels are the beat ones already (the units label sits at the same spot).
    const auto after = text_boxes(h);
    ASSERT_EQ(after.size(), beat_labels.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], beat_labels[i]) << i;
    // The click landed in the units area, which must not move the playhead.
    EXPECT_EQ(roll.seeks.back(), std::nullopt);

    h.frame(std::ref(roll));
    EXPECT_TRUE(h.has_node(gui::AccessRole::Button, "Show elapsed time"));
    h.click({30, 12});
    h.frame(std::ref(roll));
    EXPECT_EQ(roll.view.ruler_units, RulerUnits::Time);
}

TEST(RulerFrames, ClickAndDragSeekAndTheHoverCueFollows) {
    gui::testing::Harness h;
    RulerFrame roll;
    h.move_to({160, 12});
    h.frame(std::ref(roll));
    // Finds the cue by its colour and its top, 7.5 px above the lower edge, and gives no value
    // when none was painted.
    const auto cue_at = [&h] {
        std::optional<float> x;
        for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::line)) {
            const auto& l = std::get<gui::LineShape>(s->shape);
            if (l.stroke.colour == kAccent && l.from.y == 24.0f - 7.5f) x = l.from.x;
        }
        return x;
    };
    h.frame(std::ref(roll));
    EXPECT_EQ(cue_at(), std::optional<float>(160.0f));
    EXPECT_EQ(roll.seeks.back(), std::nullopt);  // hovering does not seek
    h.move_to({210, 12});
    h.frame(std::ref(roll));
    EXPECT_EQ(cue_at(), std::optional<float>(210.0f));

    h.click({160, 12});
    h.frame(std::ref(roll));
    ASSERT_TRUE(roll.seeks.back().has_value());
    // (160 − 60) / 200 = 0.5 s after the start at 10.
    EXPECT_DOUBLE_EQ(*roll.seeks.back(), 10.5);

    // A drag seeks every frame and clamps past the ends.
    h.move_to({260, 12}).press();
    h.frame(std::ref(roll));
    std::vector<double> dragged;
    // 300 maps to 10 + 240 / 200 = 11.2. 560 lies beyond the window and −40 left of the units
    // area, yet the held drag goes on seeking, clamped to the band's ends at 12 and 10.
    for (const float x : {300.0f, 560.0f, -40.0f}) {
        h.move_to({x, 12});
        h.frame(std::ref(roll));
        ASSERT_TRUE(roll.seeks.back().has_value()) << x;
        dragged.push_back(*roll.seeks.back());
    }
    EXPECT_DOUBLE_EQ(dragged[0], 11.2);
    EXPECT_DOUBLE_EQ(dragged[1], 12.0);
    EXPECT_DOUBLE_EQ(dragged[2], 10.0);
    h.release();
    h.frame(std::ref(roll));
    // Leaves the 24 px high ruler, so both the seek and the cue must be gone.
    h.move_to({300, 80});
    h.frame(std::ref(roll));
    EXPECT_EQ(roll.seeks.back(), std::nullopt);
    EXPECT_EQ(cue_at(), std::nullopt);
}

TEST(RulerFrames, GermanLabelsAndThePlayheadMarker) {
    gui::testing::Harness h;
    // Stored before the first frame, so that the button's name is already German in it.
    velmora::kit::i18n::store_active_language(h.ctx(), Language::German);
    RulerFrame roll;
    roll.playhead = 10.0;  // at the left edge
    h.frame(std::ref(roll));
    const auto paths = h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::path);
    bool marker = false;
    for (const gui::ClippedShape* s : paths) {
        const auto& p = std::get<gui::PathShape>(s->shape);
        if (p.fill == kColors.playhead) {
            marker = true;
            // The marker is still drawn with the playhead exactly on the band's first moment, and
            // its third point lies on that moment's x, 60.
            EXPECT_FLOAT_EQ(p.points[2].x, 60.0f);
        }
    }
    EXPECT_TRUE(marker);
    EXPECT_TRUE(h.has_node(gui::AccessRole::Button, "Viertelschläge anzeigen"));

    RulerFrame outside;
    // Just past the band's end at 12, where the marker must be left out, not clamped to the edge.
    outside.playhead = 12.001;
    h.frame(std::ref(outside));
    for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::path)) {
        EXPECT_NE(std::get<gui::PathShape>(s->shape).fill, kColors.playhead);
    }
}

}  // namespace
