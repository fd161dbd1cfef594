/*
 * Checks rules that hold for whole engravings instead of exact coordinates. One test sends a long,
 * well-formed score through engrave_view inside a harness frame at each zoom and then walks the
 * returned layout's notes, beams, ties and time maps. The other passes a deliberately malformed
 * part straight to layout_systems and layout_view, and asks that each measure still gets a spacing
 * entry and that coordinates stay finite.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engraving_fixture.hpp"
#include "staff_fixture.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/staff/engrave_view.hpp"
#include "velmora/staff/spacing.hpp"
#include "velmora/written/build_score.hpp"

namespace velmora::staff {
namespace {

using L = score::StaffLetter;

// Searches by view_measure because a measure's index within its system starts again at zero on
// every line. The pointer refers into the layout, so it is valid only while that layout lives;
// null means no system holds the measure.
const PlacedMeasure* placed_measure(const StaffLayout& l, std::uint64_t view_measure) {
    for (const StaffSystem& s : l.systems) {
        for (const PlacedMeasure& m : s.measures) {
            if (m.view_measure == view_measure) return &m;
        }
    }
    return nullptr;
}

// The 64-measure piece (chords, seconds, ledger lines, ties, rests, chromatic notes) at three
// sizes: every head lies inside its measure after the measure's content start, every stem is
// at least 3.2 sp long, beams are no steeper than 1 sp, time maps only move right.
TEST(EngravingInvariants, SixtyFourMeasurePiece) {
    const auto project = written::test::sixty_four_measure_piece();
    const auto written = written::build_score(project);
    const auto chords = written::chord_placements(project, written);
    const auto measures = score::timeline_measures(written, project.clock.ppq());
    StaffInput input;
    // The input keeps the address of the score, so written has to outlive the engrave_view calls
    // below.
    input.score = &written;
    input.measures = measures;
    input.chords = chords;
    input.ticks_per_quarter = project.clock.ppq();
    const score::ScorePart& part = written.score.parts.at(0);

    for (const float zoom : {0.55f, 1.0f, 2.4f}) {
        SCOPED_TRACE(zoom);
        // A fresh harness for each zoom keeps state stored under the "staff" id from one size out
        // of the next.
        gui::testing::Harness h;
        std::shared_ptr<const StaffLayout> l;
        h.frame([&](gui::Context& ctx) {
            l = engrave_view(ctx, gui::WidgetId::from_key("staff"), input, &part, 1100.0f, 700.0f, true, zoom).layout;
        });
        const float s = l->staff_space;
        const auto& p = l->placements;
        // Without these three checks the loops over ties and beams would pass on empty lists.
        EXPECT_FALSE(p.ties.empty());
        EXPECT_FALSE(p.beams.empty());
        EXPECT_FALSE(p.rests.empty());
        for (const MeasureSpacing& m : p.spacing) {
            ASSERT_GE(m.points.size(), 2u);
            for (std::size_t i = 1; i < m.points.size(); ++i) {
                // Equal neighbours are allowed: two points may share a time and differ in x, which
                // is a jump in the map.
                EXPECT_GE(m.points[i].first, m.points[i - 1].first);
                EXPECT_GE(m.points[i].second, m.points[i - 1].second);
            }
        }
        for (const PlacedNote& n : p.notes) {
            const PlacedMeasure* m = placed_measure(*l, n.view_measure);
            ASSERT_NE(m, nullptr);
            // Tests the column and not the head, since a head displaced by a second stands left of
            // its column and could fall before the content start.
            EXPECT_GE(n.column_x, p.spacing[n.view_measure].points.front().second - 1e-3f) << n.note_id;
            EXPECT_LT(n.head_x, m->right_x) << n.note_id;
            EXPECT_TRUE(std::isfinite(n.head_y) && std::isfinite(n.stem_end_y));
            if (n.head_style.stem) {
                EXPECT_GE(std::fabs(n.stem_end_y - n.head_y), 3.2f * s - 1e-3f) << n.note_id;
            }
        }
        for (const BeamPlacement& b : p.beams) {
            EXPECT_LE(std::fabs(b.end_y - b.start_y), s * 1.0001f);
            EXPECT_GT(b.end_x, b.start_x);
        }
        for (const NotePair& t : p.ties) {
            // The pair holds indices into the notes; the strict order also rules out a note tied
            // to itself.
            EXPECT_LT(t.first, t.second);
            EXPECT_EQ(p.notes[t.first].letter, p.notes[t.second].letter);
        }
    }
}

// Input the score model does not promise to avoid: no divisions, notes past the measure's
// end, staves the system does not have, durations of no value, a zero-length measure.
TEST(EngravingInvariants, OddMeasuresEngraveWithoutFault) {
    auto part = test::part_of(3, 2);
    part.measures[0].attributes.divisions = 0;
    part.measures[0].attributes.beat_type = 0;
    test::add_note(part.measures[0], 0, 1, L::C, 0, 4);
    // Out of range in several ways at once: it starts at 99999, lasts 7 and asks for staff 7 of a
    // part with two.
    test::add_note(part.measures[0], 99999, 7, L::B, 2, 9, 3, 7);
    test::add_note(part.measures[1], 5000, 4000, L::F, -2, -1, 1, 2);
    test::add_rest(part.measures[1], 0, 13, 2);
    test::add_rest(part.measures[1], 0, 1920, 9);
    part.measures[2].attributes.clefs.clear();
    for (std::uint32_t i = 0; i < 40; ++i) test::add_note(part.measures[2], 0, 480, L::C, 0, 4);  // one big unison
    auto measures = test::timeline_of(part);
    // Done after timeline_of, which works out the ticks from the part, and before input_of takes
    // the measures.
    measures[2].end_tick = measures[2].start_tick;  // no length
    const auto input = test::input_of(measures);
    for (const float width : {0.0f, 120.0f, std::numeric_limits<float>::quiet_NaN()}) {
        const auto systems = layout_systems(input, &part, width, 8.5f);
        const auto placed = layout_view(input, &part, systems, 8.5f, 2);
        ASSERT_EQ(placed.spacing.size(), 3u);
        for (const PlacedNote& n : placed.notes) {
            EXPECT_TRUE(std::isfinite(n.head_x) && std::isfinite(n.head_y) && std::isfinite(n.stem_end_y)) << n.note_id;
        }
        for (const PlacedRest& r : placed.rests) EXPECT_TRUE(std::isfinite(r.x));
    }
}

}  // namespace
}  // namespace velmora::staff
