// The waveform preview's builder clamps, its peak columns and the lit rule, and the seek
// of scripted frames.

#include "velmora/gui/context.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/waveform_preview/preview.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

namespace gui = velmora::gui;
using velmora::waveform_preview::PeakColumn;
using velmora::waveform_preview::SelectionEnd;
using velmora::waveform_preview::WaveformPreview;

// Exercises the preview at three levels: the fields that builder calls leave behind, the columns
// computed from peaks and a plot rectangle without a context, and the result of showing it in
// frames driven by a test harness. The column test uses one set of eleven peaks, first with a
// playhead and then with a selection. The frame test keeps one callable across frames, which
// stores each frame's result for the checks that follow.
TEST(WaveformPreviewBuilder, SettersClamp) {
    WaveformPreview w;
    w.height(300.0f);
    EXPECT_EQ(w.height_px, 220.0f);
    // The NaN call must leave the 28 set just before it.
    w.height(10.0f).height(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(w.height_px, 28.0f);
    w.playhead(1.5f);
    EXPECT_EQ(w.playhead_fraction, std::optional<float>(1.0f));
    w.playhead(std::numeric_limits<float>::infinity());
    EXPECT_EQ(w.playhead_fraction, std::optional<float>(1.0f));
    // Only the first range is taken: an empty range and one starting below 0 leave both ends as
    // they were, so 0.2 and 0.6 survive.
    w.view_range(0.2, 0.6).view_range(0.5, 0.5).view_range(-0.1, 0.4);
    EXPECT_EQ(w.visible_start, 0.2);
    EXPECT_EQ(w.visible_end, 0.6);
    // Reversed bounds are put in order and the outlying one is clamped.
    w.selection(0.8f, -3.0f);
    EXPECT_EQ(w.selection_lower, 0.0f);
    EXPECT_EQ(w.selection_upper, 0.8f);
    EXPECT_EQ(w.selection_end, SelectionEnd::Inclusive);
    w.selection(std::numeric_limits<float>::quiet_NaN(), 0.3f);
    EXPECT_EQ(w.selection_lower, 0.3f);
    w.insets(-4.0f, 6.0f);
    EXPECT_EQ(w.left_inset, 0.0f);
    EXPECT_EQ(w.right_inset, 6.0f);
}

TEST(WaveformPreviewColumns, CountLevelsAndTheLitRule) {
    const std::vector<float> peaks{0.1f, -0.9f, 0.3f, 2.0f, std::nanf(""), 0.2f, 0.0f, 0.4f, 0.5f, -0.6f, 0.7f};
    WaveformPreview w;
    w.peaks = peaks;
    const gui::Rect plot{{100, 0}, {130, 40}};
    std::vector<PeakColumn> cols = WaveformPreview::columns(w, plot);
    ASSERT_EQ(cols.size(), 12u);
    // Twelve columns over 30 px are 2.5 px apart and x is a centre: 100 + 1.25 for the first, 130
    // - 1.25 for the last.
    EXPECT_FLOAT_EQ(cols[0].x, 101.25f);
    EXPECT_FLOAT_EQ(cols[11].x, 128.75f);
    EXPECT_FLOAT_EQ(cols[1].level, 0.1f);  // 12 columns over 11 peaks: the first two share peak 0
    EXPECT_FLOAT_EQ(cols[2].level, 0.9f);  // absolute value
    EXPECT_FLOAT_EQ(cols[4].level, 1.0f);  // clamped
    EXPECT_FLOAT_EQ(cols[5].level, 0.0f);  // NaN skipped
    for (const PeakColumn& c : cols) EXPECT_FALSE(c.lit);

    // The playhead lights every column up to it.
    w.playhead(cols[5].u);
    cols = WaveformPreview::columns(w, plot);
    for (std::size_t k = 0; k < cols.size(); ++k) EXPECT_EQ(cols[k].lit, k <= 5) << k;

    // A selection ending exactly at a column centre lights it only when the end belongs to it.
    WaveformPreview s;
    s.peaks = peaks;
    // Column 7 has its centre at 7.5 / 12 = 0.625. Column 6, at about 0.542, is inside the
    // selection from 0.5; column 5, at about 0.458, lies before it.
    const float centre = (7 + 0.5f) / 12.0f;
    s.selection(0.5f, centre);
    cols = WaveformPreview::columns(s, plot);
    EXPECT_TRUE(cols[7].lit);
    EXPECT_TRUE(cols[6].lit);
    EXPECT_FALSE(cols[5].lit);
    s.selection_end = SelectionEnd::Exclusive;
    cols = WaveformPreview::columns(s, plot);
    EXPECT_FALSE(cols[7].lit);
    EXPECT_TRUE(cols[6].lit);

    EXPECT_TRUE(WaveformPreview::columns(w, gui::Rect{{0, 0}, {4, 40}}).empty());
    WaveformPreview empty;
    EXPECT_TRUE(WaveformPreview::columns(empty, plot).empty());
}

struct PreviewFrame {
    WaveformPreview preview;
    float available = 300.0f;
    std::optional<float> seek;
    gui::Rect rect;
    gui::Rect plot;

    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("page"), gui::Rect{{0, 0}, {available, 200}});
        const auto r = WaveformPreview::show(preview, ui);
        // An absent value keeps "no request" apart from a seek to fraction 0.
        seek = r.seek_requested ? std::optional<float>(r.seek_fraction) : std::nullopt;
        rect = r.response.rect;
        plot = r.plot;
    }
};

TEST(WaveformPreviewFrames, AllocationPlotAndSeek) {
    gui::testing::Harness h;
    PreviewFrame f;
    f.preview.id = gui::WidgetId::from_key("velm-waveform");
    f.preview.label = "Recording";
    f.preview.insets(20.0f, 10.0f);
    const std::vector<float> peaks(100, 0.5f);
    f.preview.peaks = peaks;
    h.frame(std::ref(f));
    EXPECT_EQ(f.rect.width(), 300.0f);
    EXPECT_EQ(f.plot.min.x, 20.0f);
    EXPECT_EQ(f.plot.max.x, 290.0f);
    EXPECT_TRUE(h.has_node(gui::AccessRole::Button, "Recording"));
    EXPECT_EQ(f.seek, std::nullopt);

    // The plot runs from 20 to 290, so x = 155 is (155 - 20) / 270 = 0.5. The seek is expected on
    // the press, before any release.
    h.move_to({155, 30}).press();
    h.frame(std::ref(f));
    EXPECT_EQ(f.seek, std::optional<float>(0.5f));
    // Still pressed: a pointer beyond the plot's right edge keeps seeking, held at 1.
    h.move_to({400, 30});
    h.frame(std::ref(f));
    EXPECT_EQ(f.seek, std::optional<float>(1.0f));
    h.release();
    // The release gets a frame of its own, so that the next move is a plain hover and must not
    // seek.
    h.frame(std::ref(f));
    h.move_to({100, 30});
    h.frame(std::ref(f));
    EXPECT_EQ(f.seek, std::nullopt);

    // Envelope modes keep a scale gutter; a narrow area still takes 80 px.
    f.preview.mode = 0;
    f.preview.height(80.0f);
    h.frame(std::ref(f));
    // The left inset of 20 plus a 37 px gutter.
    EXPECT_EQ(f.plot.min.x, 57.0f);
    f.available = 60.0f;
    h.frame(std::ref(f));
    EXPECT_EQ(f.rect.width(), 80.0f);
    EXPECT_EQ(f.plot.min.x, 20.0f);  // no gutter below 180 px
}

}  // namespace
