// The waveform envelope: the dBFS scale, the column count, the RMS rule and the labels.

#include "paint_fixture.hpp"

#include <gtest/gtest.h>

#include "velmora/waveform_preview/envelope.hpp"

#include <cmath>
#include <limits>

namespace roll_test {
namespace {

using velmora::waveform_preview::level_distance;
using velmora::waveform_preview::WaveformPreview;

TEST(EnvelopeScale, DecibelsLinearToTheFloor) {
    const float u = 50.0f;
    EXPECT_FLOAT_EQ(level_distance(1.0f, u), u);
    EXPECT_FLOAT_EQ(level_distance(2.0f, u), u);  // clamped
    // -36 dB reaching half the height places the floor at -72 dB, which is why -80 dB below gives
    // 0.
    EXPECT_NEAR(level_distance(std::pow(10.0f, -36.0f / 20.0f), u), u / 2.0f, 1e-4f);
    EXPECT_FLOAT_EQ(level_distance(std::pow(10.0f, -80.0f / 20.0f), u), 0.0f);
    // Silence has no finite decibel value and NaN has none at all; both must come out as 0, not as
    // a broken coordinate.
    EXPECT_FLOAT_EQ(level_distance(0.0f, u), 0.0f);
    EXPECT_FLOAT_EQ(level_distance(std::numeric_limits<float>::quiet_NaN(), u), 0.0f);
}

// Paints an envelope into a recording bench, so tests can count and measure the shapes. Each
// instance here is painted once, which keeps the counts to a single drawing.
struct Envelope {
    PaintBench bench;
    gui::Rect widget{{0.0f, 0.0f}, {400.0f, 120.0f}};
    gui::Rect plot{{40.0f, 10.0f}, {390.0f, 110.0f}};  // u = 47, centre 60

    // start and end are fractions of the whole recording, not seconds.
    void paint(const std::vector<float>& peaks, const std::vector<float>& rms, double start = 0.0, double end = 1.0,
               bool dark = true) {
        WaveformPreview::paint_envelope(bench.painter, bench.fonts.get(), widget, plot, peaks, rms, start, end, true,
                                        dark ? Theme::dark_palette() : Theme::light_palette());
    }
    std::vector<const gui::MeshShape*> meshes() const { return bench.all<gui::MeshShape>(); }
    std::size_t labels() const { return bench.all<gui::TextShape>().size(); }
};

TEST(Envelope, OneColumnPerPixelAtMostPeakCount) {
    Envelope e;
    e.plot = gui::Rect{{40.0f, 10.0f}, {10'040.0f, 110.0f}};
    e.widget = gui::Rect{{0.0f, 0.0f}, {10'050.0f, 120.0f}};
    const std::vector<float> peaks(1400, 0.5f);
    e.paint(peaks, {});
    ASSERT_EQ(e.meshes().size(), 1u);
    // Four vertices make one column. The plot is 10,000 px wide, but 1400 peaks cannot fill more
    // than 1400 columns.
    EXPECT_EQ(e.meshes()[0]->vertices.size(), 1400u * 4u);

    // A fifth of the recording over a 350 px plot: 1750 px for the whole, still 1400
    // columns, of which the visible fifth shows 280.
    Envelope z;
    z.paint(std::vector<float>(1400, 0.5f), {}, 0.25, 0.45);
    ASSERT_EQ(z.meshes().size(), 1u);
    EXPECT_EQ(z.meshes()[0]->vertices.size() / 4, 280u);

    // Fewer pixels than peaks: one column per pixel, each the loudest of its peaks.
    Envelope s;
    s.plot = gui::Rect{{40.0f, 10.0f}, {140.0f, 110.0f}};
    std::vector<float> many(1000, 0.001f);
    // Ten peaks share each pixel, so this one falls in the first column and must lift it to full
    // height despite its quiet neighbours.
    many[5] = 1.0f;
    s.paint(many, {});
    const auto& v = s.meshes()[0]->vertices;
    ASSERT_EQ(v.size(), 100u * 4u);
    EXPECT_FLOAT_EQ(v[0].pos.y, 60.0f - 47.0f);
    EXPECT_FLOAT_EQ(v[0].pos.x, 40.0f);
    // The first column runs from x = 40 to 41, exactly one pixel.
    EXPECT_FLOAT_EQ(v[1].pos.x, 41.0f);
}

TEST(Envelope, RmsOnlyWithMatchingLength) {
    Envelope e;
    e.paint(std::vector<float>(100, 1.0f), std::vector<float>(100, 0.0159f));  // about −36 dBFS
    ASSERT_EQ(e.meshes().size(), 2u);
    // The RMS mesh comes second, so it lies over the peaks. At about -36 dB it reaches half of 47
    // px, 23.5 px from the centre.
    const auto& inner = e.meshes()[1]->vertices;
    EXPECT_NEAR(60.0f - inner[0].pos.y, 23.5f, 0.1f);

    Envelope f;
    // One value short, the RMS data is left out as a whole rather than drawn in part; the peaks
    // still show.
    f.paint(std::vector<float>(100, 1.0f), std::vector<float>(99, 0.5f));
    EXPECT_EQ(f.meshes().size(), 1u);
}

TEST(Envelope, SilentAndNonFiniteColumnsDrawNothing) {
    Envelope e;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Four pixels for four peaks give each its own column. Only the 1.0 draws, so infinity is
    // dropped and not clamped to full height as 2.0 is.
    e.plot = gui::Rect{{40.0f, 10.0f}, {44.0f, 110.0f}};
    e.paint({0.0f, nan, 1.0f, std::numeric_limits<float>::infinity()}, {});
    ASSERT_EQ(e.meshes().size(), 1u);
    EXPECT_EQ(e.meshes()[0]->vertices.size(), 4u);

    for (const double end : {0.5, 0.25}) {  // an empty and a reversed range
        Envelope degenerate;
        degenerate.paint({0.5f, 0.5f}, {}, 0.5, end);
        EXPECT_TRUE(degenerate.meshes().empty()) << end;
    }

    Envelope none;
    none.paint({}, {});
    EXPECT_TRUE(none.meshes().empty());
    EXPECT_EQ(none.bench.all<gui::LineShape>().size(), 6u);  // the reference lines still show
}

TEST(Envelope, LabelsBySize) {
    struct Case {
        float width;
        float height;
        std::size_t labels;
    };
    const Case cases[] = {
        {400.0f, 120.0f, 4},  // 0, -24, -48, dBFS
        {400.0f, 104.0f, 2},  // -24 and dBFS
        {179.0f, 120.0f, 0},
        {400.0f, 63.0f, 0},
    };
    for (const Case& c : cases) {
        Envelope e;
        // Only the widget changes while the plot keeps its size, so the labels depend on the
        // widget's width and height.
        e.widget = gui::Rect{{0.0f, 0.0f}, {c.width, c.height}};
        e.paint({0.5f}, {});
        EXPECT_EQ(e.labels(), c.labels) << c.width << " x " << c.height;
    }
}

}  // namespace
}  // namespace roll_test
