/*
 * Checks pointer hits on notes, hits on velocity stems and the ids caught by a marquee, using
 * points placed just inside and just outside each limit. Each test builds a small index and the
 * default geometry, where the content starts at x 100 and one second is 100 px, then passes both
 * to the function under test with a selection and, for some cases, a PixelSnap. The tables state
 * the expected winner and zone, so together they fix the slack, the ranking of overlapping notes
 * and the treatment of very thin notes.
 */
#include "roll_fixture.hpp"
#include "velmora/piano_roll/hit_test.hpp"

#include <gtest/gtest.h>

namespace {

using namespace roll_test;

// 100 px per second: a note from 2 s to 3 s spans x 300..400.
struct HitCase {
    const char* what;
    HitTool tool;
    bool selected;
    float x;
    bool hits;
    // Compared only when hits is true; in the rows that expect a miss it is a filler.
    NoteZone zone;
};

// Select reaches 5 px beyond a note with the limit included, so 295 hits and 294.5 misses. Draw
// has slack only beside a selected note, at 1 px but not at 2, and NoEditing has none. A hit in
// the slack takes the zone of the nearer edge.
TEST(HitAt, SlackByToolAndNearSelected) {
    const RollGeometry g = geometry();
    const RollNoteIndex index = index_of({{1, 2.0, 3.0, 60}});
    const float y = y_of(g, 60);
    // RollSelection::set refers to the caller's set instead of copying it, so the set has to
    // outlive each selection made from it.
    const RollSelection::IdSet ids{1};
    const HitCase cases[] = {
        {"select 5 px left", HitTool::Select, false, 295.0f, true, NoteZone::StartEdge},
        {"select 5.5 px left", HitTool::Select, false, 294.5f, false, NoteZone::Body},
        {"select 4 px right", HitTool::Select, false, 404.0f, true, NoteZone::EndEdge},
        {"draw 1 px beside unselected", HitTool::Draw, false, 299.0f, false, NoteZone::Body},
        {"draw 1 px beside selected", HitTool::Draw, true, 299.0f, true, NoteZone::StartEdge},
        {"draw 2 px beside selected", HitTool::Draw, true, 298.0f, false, NoteZone::Body},
        {"view inside", HitTool::NoEditing, false, 350.0f, true, NoteZone::Body},
        {"view 0.5 px outside", HitTool::NoEditing, true, 400.5f, false, NoteZone::Body},
        {"view on the edge", HitTool::NoEditing, false, 400.0f, true, NoteZone::EndEdge},
    };
    for (const HitCase& c : cases) {
        const RollSelection sel = c.selected ? RollSelection::set(ids) : RollSelection{};
        const auto hit = hit_at(RollNotes::indexed(index), sel, g, std::nullopt, c.x, y, c.tool);
        ASSERT_EQ(hit.has_value(), c.hits) << c.what;
        if (hit) {
            EXPECT_EQ(hit->zone, c.zone) << c.what;
            EXPECT_EQ(hit->note.id, 1u) << c.what;
        }
    }
    // Outside the content rect, or off the row: no hit.
    EXPECT_FALSE(hit_at(RollNotes::indexed(index), {}, g, std::nullopt, 99.0f, y, HitTool::Select));
    // The row of pitch 61 is empty, and the slack beside a note does not reach vertically into it.
    EXPECT_FALSE(hit_at(RollNotes::indexed(index), {}, g, std::nullopt, 350.0f, y_of(g, 61), HitTool::Select));
}

TEST(HitAt, EdgeZonesAreAThirdUpToSixPixels) {
    const RollGeometry g = geometry();
    // 9 px wide (3 px zones), 30 px wide (6 px zones), 4 px wide (4/3 px zones).
    const RollNoteIndex index = index_of({{1, 2.0, 2.09, 60}, {2, 4.0, 4.3, 61}, {3, 6.0, 6.04, 62}});
    // The zone borders belong to the edges. The 30 px note spans 500 to 530, so its zones end at
    // 506 and start at 524, and both of those points count as edges. On the 4 px note the zones
    // end at 701.33 and start at 702.67, which leaves 702 as body.
    const struct {
        std::uint8_t pitch;
        float x;
        NoteZone zone;
    } cases[] = {
        {60, 303.0f, NoteZone::StartEdge}, {60, 303.5f, NoteZone::Body},    {60, 306.0f, NoteZone::EndEdge},
        {61, 506.0f, NoteZone::StartEdge}, {61, 507.0f, NoteZone::Body},    {61, 524.0f, NoteZone::EndEdge},
        {62, 701.0f, NoteZone::StartEdge}, {62, 702.0f, NoteZone::Body},    {62, 703.0f, NoteZone::EndEdge},
    };
    for (const auto& c : cases) {
        const auto hit = hit_at(RollNotes::indexed(index), {}, g, std::nullopt, c.x, y_of(g, c.pitch),
                                HitTool::NoEditing);
        ASSERT_TRUE(hit.has_value()) << c.x;
        EXPECT_EQ(hit->zone, c.zone) << c.x;
    }
}

TEST(HitAt, OverlapOrder) {
    const RollGeometry g = geometry();
    const float y = y_of(g, 60);
    using Notes = std::vector<TestNote>;
    // The cases give the ranking from weakest to strongest. Slot order decides between equals;
    // outside, 2 px from note 1 beats 4 px from note 2 at x 402; inside beats any distance
    // outside; and 1 px beside a selected note beats being inside an unselected one.
    const struct {
        const char* what;
        Notes notes;
        RollSelection::IdSet selected;
        float x;
        NoteId winner;
    } cases[] = {
        {"later wins among equals", Notes{{1, 2.0, 3.0, 60}, {2, 2.5, 3.5, 60}}, {}, 280.0f + 70.0f, 2},
        {"inside beats a later outside", Notes{{1, 3.03, 4.0, 60}, {2, 2.0, 3.0, 60}}, {}, 403.5f, 1},
        {"nearer wins outside", Notes{{1, 2.0, 3.0, 60}, {2, 3.06, 4.0, 60}}, {}, 402.0f, 1},
        {"near-selected beats inside", Notes{{1, 2.0, 3.0, 60}, {2, 3.01, 4.0, 60}}, {1}, 401.0f, 1},
    };
    for (const auto& c : cases) {
        const RollNoteIndex index = index_of(c.notes);
        const auto hit = hit_at(RollNotes::indexed(index), RollSelection::set(c.selected), g, std::nullopt, c.x, y,
                                HitTool::Select);
        ASSERT_TRUE(hit.has_value()) << c.what;
        EXPECT_EQ(hit->note.id, c.winner) << c.what;
    }

    // Two thin notes at the same column: the selected one wins over the later one.
    const PixelSnap snap{0.0, 200.0, 2.0f};  // 2 physical px per logical px
    // 0.005 s at 200 physical px per second is one physical column, logical 300 to 300.5, so x
    // 300.2 falls in the column of both notes.
    const RollNoteIndex thin = index_of({{1, 2.0, 2.005, 60}, {2, 2.0, 2.005, 60}});
    const RollSelection::IdSet first{1};
    const auto hit = hit_at(RollNotes::indexed(thin), RollSelection::set(first), g, snap, 300.2f, y, HitTool::Select);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->note.id, 1u);
}

TEST(HitAt, ThinNotesUseWholePhysicalColumns) {
    const RollGeometry g = geometry();
    const float y = y_of(g, 60);
    // 200 physical px per second, 2 physical per logical: 0.01 s is 2 physical px, columns
    // 400..402 = logical 200..201 from the content left.
    const PixelSnap snap{0.0, 200.0, 2.0f};
    const RollNoteIndex two = index_of({{1, 2.0, 2.01, 60}});
    // The columns are half open: 300.0 hits and 301.0 misses. The miss at 303 shows that a thin
    // note gets no Select slack, since 2 px beside an ordinary note would hit.
    const struct {
        float x;
        bool hits;
    } cases[] = {{299.9f, false}, {300.0f, true}, {300.9f, true}, {301.0f, false}, {303.0f, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(hit_at(RollNotes::indexed(two), {}, g, snap, c.x, y, HitTool::Select).has_value(), c.hits) << c.x;
    }
    // Exactly 3 physical px takes the ordinary path with its 5 px slack.
    const PixelSnap exact{0.0, 192.0, 2.0f};
    const RollNoteIndex three = index_of({{1, 2.0, 2.015625, 60}});
    EXPECT_TRUE(hit_at(RollNotes::indexed(three), {}, g, exact, 306.0f, y, HitTool::Select).has_value());
    EXPECT_FALSE(hit_at(RollNotes::indexed(two), {}, g, snap, 306.0f, y, HitTool::Select).has_value());
    // Without a PixelSnap the same short note is ordinary, spanning 300 to 301: 310 is 9 px out
    // and misses, while 303 is 2 px out and hits.
    EXPECT_FALSE(hit_at(RollNotes::indexed(two), {}, g, std::nullopt, 310.0f, y, HitTool::Select).has_value());
    EXPECT_TRUE(hit_at(RollNotes::indexed(two), {}, g, std::nullopt, 303.0f, y, HitTool::Select).has_value());
}

TEST(StemHit, HeightsAndOrder) {
    // The lane is 126 px high, one pixel for each step from velocity 1 to 127. Velocity 64
    // therefore rises 63 px, to 563. Velocity 0 is treated as 1 and 200 as 127, so a stem stays
    // within the lane.
    const Rect lane{100.0f, 500.0f, 1100.0f, 626.0f};
    EXPECT_EQ(stem_top(lane, 0), 626.0f);
    EXPECT_EQ(stem_top(lane, 1), 626.0f);
    EXPECT_EQ(stem_top(lane, 127), 500.0f);
    EXPECT_EQ(stem_top(lane, 200), 500.0f);
    EXPECT_EQ(stem_top(lane, 64), 563.0f);

    const RollGeometry g = geometry();
    const RollNoteIndex index =
        index_of({{1, 2.0, 3.0, 60, 127}, {2, 2.02, 3.0, 61, 127}, {3, 2.0, 3.0, 62, 127}, {4, 5.0, 6.0, 60, 1}});
    const RollSelection::IdSet sel{3};
    const RollSelection selection = RollSelection::set(sel);
    const auto at = [&](float x, float y) {
        return best_stem_hit(RollNotes::indexed(index), StemProbe{&g, &selection, lane, x, y});
    };
    // Notes 1 and 3 tie at x 300; the selected one wins.
    EXPECT_EQ(at(300.0f, 500.0f)->note.id, 3u);
    // Stems stand at note starts, so note 2 at 2.02 s is exactly under x 302 and beats the
    // selected note 3, which is 2 px away. Selection only breaks ties.
    EXPECT_EQ(at(302.0f, 500.0f)->note.id, 2u);
    EXPECT_EQ(at(300.0f, 500.0f)->distance_sq, 0.0f);
    EXPECT_FALSE(at(310.0f, 500.0f).has_value());  // more than 6 px beside every stem
    EXPECT_FALSE(at(600.0f, 619.0f).has_value());  // stem top 626 is more than 6 px below
    // Note 4 has velocity 1, so its top lies on the lane bottom at 626. A distance of 6 px is
    // still a hit, reported squared as 36.
    EXPECT_EQ(at(600.0f, 620.0f)->note.id, 4u);
    EXPECT_EQ(at(600.0f, 620.0f)->distance_sq, 36.0f);
}

TEST(MarqueeIds, RectsMeetInSourceOrder) {
    const RollGeometry g = geometry();
    const RollNoteIndex index = index_of({{3, 2.0, 3.0, 60}, {1, 4.0, 5.0, 60}, {2, 2.0, 3.0, 70}});
    // The right side at 500 only touches note 1, which starts there, and that is enough to include
    // it. Note 2 has the right time for the marquee but sits on pitch 70.
    const Rect marquee{350.0f, y_of(g, 60) - 1.0f, 500.0f, y_of(g, 60) + 1.0f};
    const MarqueeIds out = marquee_ids(RollNotes::indexed(index), g, std::nullopt, marquee, true);
    // The ids keep slot order and are not sorted, hence 3 before 1.
    EXPECT_EQ(out.ids, (std::vector<NoteId>{3, 1}));
    EXPECT_TRUE(out.additive);
}

}  // namespace
