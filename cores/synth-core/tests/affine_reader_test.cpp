/*
 * Checks four small steps of the affine reader against numbers worked by hand: reducing a panel's
 * start phase, turning a start and an advance into a run of cells, placing a piece inside a cell,
 * and accepting a panel of moments. The steps are called directly with literal inputs, so no table
 * is bound and nothing is rendered. Refusal is reported as an empty optional, so presence is
 * checked before a result's fields are read.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "velmora/synth/wavetable/affine_carrier.hpp"
#include "velmora/synth/wavetable/affine_reader.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

bool contains(Enclosure e, double v) { return e.lower <= v && v <= e.upper; }

TEST(AffineReader, PanelPhaseReducesTheStartAndBoundsTheDeviation) {
    const AffinePhase phase{{3.25, 3.25}, 0.5, 1.0, 0.0, 440.0};
    const auto p = AffineReader::panel_phase(phase, 16);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->start, 0.5);  // 3.25 + 0.5·16/32, reduced
    EXPECT_EQ(p->advance, 0.5 / 32.0);
    EXPECT_GT(p->radius, 0.0);
    EXPECT_LT(p->radius, 1e-14);
    const auto still = AffineReader::panel_phase({{0.75, 0.75}, 0.0, 1.0, 0.0, 0.0}, 31);
    ASSERT_TRUE(still.has_value());
    EXPECT_EQ(still->start, 0.75);
    EXPECT_LT(still->radius, 1e-320);  // only the outward steps of d/32 = 0
    // A NaN increment or a start enclosure without a finite upper end must give no phase at all.
    EXPECT_FALSE(AffineReader::panel_phase({{0.0, 0.0}, std::nan(""), 1.0, 0.0, 0.0}, 3).has_value());
    EXPECT_FALSE(AffineReader::panel_phase({{0.0, std::numeric_limits<double>::infinity()}, 0.1, 1, 0, 0}, 3));
}

TEST(MomentGrid, SampleIndexSpans) {
    struct Case {
        const char* name;
        double start, advance;
        std::int64_t cells;
        bool present;
        std::int64_t first;
        int direction;
        std::uint32_t count;
    };
    // The start times the grid size gives the first cell: 0.3·64 = 19.2 is cell 19. Going
    // backwards from the edge at 0.5·64 = 32, the first cell entered is 31, and 3.5 cells down to
    // 28.5 touches 31, 30, 29 and 28.
    const Case cases[] = {
        {"zero increment: one cell", 0.3, 0.0, 64, true, 19, 1, 1},
        {"grid of 4 cells", 0.3, 0.001, 4, false, 0, 0, 0},
        {"grid of 131072 cells", 0.3, 0.001, 131072, false, 0, 0, 0},
        {"grid that is not a power of two", 0.3, 0.001, 96, false, 0, 0, 0},
        {"forwards within a cell", 0.5, 0.001, 8, true, 4, 1, 1},
        {"forwards over 128 cells", 0.25 / 1024, 127.5 / 1024, 1024, true, 0, 1, 128},
        {"forwards over 129 cells", 0.5 / 1024, 128.0 / 1024, 1024, false, 0, 0, 0},
        {"backwards from a cell edge", 0.5, -0.5 / 64, 64, true, 31, -1, 1},
        {"backwards across cells", 0.5, -3.5 / 64, 64, true, 31, -1, 4},
        {"speed above 128 cells", 0.0, 0.5, 512, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto span = moment_grid::sample_index_span({c.start, c.advance, 0.0}, c.cells);
        ASSERT_EQ(span.has_value(), c.present) << c.name;
        if (!span) continue;
        EXPECT_EQ(span->first, c.first) << c.name;
        EXPECT_EQ(span->direction, c.direction) << c.name;
        EXPECT_EQ(span->count, c.count) << c.name;
    }
}

TEST(AffineReader, CellPositionsAndPanelAcceptance) {
    // 19.2 + 2·t − 19 runs from 0.2 to 0.7 as t goes from 0 to 0.25.
    const auto x = AffineReader::cell_position(19.2, 2.0, {0.0, 0.25}, 19);
    ASSERT_TRUE(x.has_value());
    EXPECT_TRUE(contains(*x, 0.2) && contains(*x, 0.7));
    EXPECT_EQ(*AffineReader::cell_position(5.5, 0.0, {0.0, 1.0}, 0), (Enclosure{1.0, 1.0}));  // clamped
    EXPECT_EQ(*AffineReader::cell_position(std::nan(""), 1.0, {0.0, 1.0}, 0), (Enclosure{0.0, 1.0}));  // the whole cell

    BernsteinMoments8 m;
    m.fill(Enclosure{0.1, 0.1});
    const auto reading = AffineReader::accept_panel(m, 1e-10, 1e-9);
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->pieces, 1u);
    // The input moment is the single point 0.1, so this holds only if the accepted moment was
    // widened by the given radius.
    EXPECT_TRUE(contains(reading->moments[3], 0.1 + 1e-10));
    EXPECT_NEAR(reading->midpoints[3], 0.1, 1e-16);
    EXPECT_FALSE(AffineReader::accept_panel(m, 2e-9, 1e-9).has_value());  // radius above the target
    EXPECT_FALSE(AffineReader::accept_panel(m, -1.0, 1e-9).has_value());
    EXPECT_FALSE(AffineReader::accept_panel(m, std::numeric_limits<double>::infinity(), 1e-9).has_value());
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
