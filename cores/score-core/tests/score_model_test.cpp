/*
 * Checks the score model's arithmetic, from element ids and tick rescaling to measure lengths and
 * the timeline built from them. A measure's length is an unreduced fraction of quarters taken
 * across all staves; the timeline scales it to ticks and lays the measures end to end, and locate
 * turns a tick back into a segment and an offset. Many cases sit at zero or at the top of the
 * integer range, where results clamp instead of wrapping.
 */
#include <limits>

#include <gtest/gtest.h>

#include "velmora/score/score_model.hpp"
#include "velmora/score/written_score.hpp"

namespace velmora::score {
namespace {

// Each pair is a rest's start and duration in the measure's own divisions; an empty list leaves
// the meter alone to give the length.
ScoreMeasure measure_with(std::uint16_t divisions, std::uint8_t beats, std::uint8_t beat_type,
                          std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> rests) {
    ScoreMeasure m;
    m.attributes.divisions = divisions;
    m.attributes.beats = beats;
    m.attributes.beat_type = beat_type;
    for (const auto& [start, duration] : rests) m.items.push_back(ScoreRest{0, start, duration, 1, 1});
    return m;
}

TEST(Score, StartsEmptyAndHandsOutIdsFromOne) {
    auto score = Score::create(7);
    EXPECT_FALSE(score.title);
    EXPECT_FALSE(score.composer);
    EXPECT_TRUE(score.parts.empty());
    EXPECT_EQ(score.tag, 7);
    EXPECT_EQ(score.take_element_id(), 1u);
    EXPECT_EQ(score.take_element_id(), 2u);
    EXPECT_EQ(score.next_element_id, 3u);

    score.next_element_id = std::numeric_limits<std::uint64_t>::max() - 1;
    EXPECT_EQ(score.take_element_id(), std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(score.take_element_id(), std::numeric_limits<std::uint64_t>::max());
    // At the top the same id comes out again, so ids stop being unique there, but the counter
    // never wraps round to 0 or to ids already handed out.
    EXPECT_EQ(score.take_element_id(), std::numeric_limits<std::uint64_t>::max()) << "the counter saturates";
}

TEST(Ticks, RescaleRoundsHalfUpWithRemainder) {
    struct Case {
        std::uint32_t a;
        std::uint16_t d;
        std::uint32_t c;
        ticks::Rescaled expected;
    };
    // The result is (a * c + d / 2) / d with the remainder of that division: for {1, 4, 3}, (3 +
    // 2) / 4 is 1 remainder 1. A divisor of 0 counts as 1. The last row needs 64 bits for both the
    // product and the quotient.
    const Case cases[] = {
        {3, 2, 5, {8, 0}},
        {3, 0, 5, {15, 0}},
        {3, 1, 5, {15, 0}},
        {1, 4, 3, {1, 1}},
        {1, 4, 1, {0, 3}},
        {0xFFFFFFFFu, 65535, 0xFFFFFFFFu, {281479271612415u, 32767u}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ticks::rescale_rounded(c.a, c.d, c.c), c.expected) << c.a << " " << c.d << " " << c.c;
    }
}

TEST(ScoreMeasure, StaffCountAndContentEnd) {
    ScoreMeasure m;
    EXPECT_EQ(staff_count(m), 1);
    EXPECT_EQ(content_end(m), 0u);
    m.attributes.clefs = {{ClefSign::G, 2, 0}, {ClefSign::F, 4, 0}};
    EXPECT_EQ(staff_count(m), 2);
    m.attributes.clefs.resize(12);
    // Twelve clefs still give eight staves, and no clefs give one, so the count stays within 1..8.
    EXPECT_EQ(staff_count(m), 8);

    EXPECT_EQ(engrave::first_entry_count({}), 1);
    const ScoreMeasure list[] = {m, ScoreMeasure{}};
    EXPECT_EQ(engrave::first_entry_count(list), 8);

    m.items.push_back(ScoreRest{1, 100, 50, 1, 1});
    ScoreNote note;
    note.start = 4294967290u;
    note.duration = 10;
    m.items.push_back(note);
    // 4294967290 + 10 would wrap to 4 in 32 bits, and the rest ending at 150 would then wrongly be
    // the last item.
    EXPECT_EQ(content_end(m), 4294967295u) << "ends saturate";
}

TEST(MeasureLength, LongestContentOrTheMeter) {
    auto part_of = [](std::vector<ScoreMeasure> measures) {
        ScorePart p;
        p.measures = std::move(measures);
        return p;
    };
    // Staff A: 2 quarters of content at 960; staff B: 3 quarters at 480.
    const ScorePart staves[] = {part_of({measure_with(960, 4, 4, {{0, 1920}})}),
                                part_of({measure_with(480, 4, 4, {{0, 1440}}), measure_with(480, 3, 4, {})})};
    // Staff A holds 1920 / 960 = 2 quarters and staff B 1440 / 480 = 3, so B's pair is returned as
    // it stands. Content decides even when it is shorter than the 4/4 meter.
    EXPECT_EQ(measure_length(staves, 0, 960), (MeasureLength{1440, 480}));
    // Only the second staff has measure 1, which is empty: its meter.
    EXPECT_EQ(measure_length(staves, 1, 960), (MeasureLength{12, 4}));
    // No staff has a measure 2, and the zero length still has a denominator of 1, so it can be
    // divided by.
    EXPECT_EQ(measure_length(staves, 2, 960), (MeasureLength{0, 1}));

    // Equal fractions: the later staff's pair is kept.
    const ScorePart equal[] = {part_of({measure_with(960, 4, 4, {{0, 960}})}),
                               part_of({measure_with(480, 2, 4, {{0, 480}})})};
    EXPECT_EQ(measure_length(equal, 0, 960), (MeasureLength{480, 480}));

    // Content of 1 division at 960 divisions rounds to no tick at 1 tick per quarter.
    const ScorePart tiny[] = {part_of({measure_with(960, 3, 8, {{0, 1}})})};
    // The third argument decides whether content counts at all: 1 / 960 of a quarter rounds to 0
    // ticks here, so the 3/8 meter gives 3 * 4 / 8. At 960 ticks per quarter the same content is
    // one tick and wins.
    EXPECT_EQ(measure_length(tiny, 0, 1), (MeasureLength{12, 8}));
    EXPECT_EQ(measure_length(tiny, 0, 960), (MeasureLength{1, 960}));

    // Divisions and beat type of 0 count as 1.
    const ScorePart zeros[] = {part_of({measure_with(0, 2, 0, {})})};
    EXPECT_EQ(measure_length(zeros, 0, 960), (MeasureLength{8, 1}));
}

TEST(Timeline, SegmentsFollowTheMeasuresAndLocateFindsThem) {
    Score score = Score::create(0);
    ScorePart part;
    part.measures = {measure_with(960, 4, 4, {{0, 3840}}), measure_with(960, 3, 4, {{0, 1920}}),
                     measure_with(960, 2, 4, {})};
    score.parts.push_back(part);
    const auto timeline = score.timeline(960);
    // The second measure is in 3/4 but holds two quarters, so it takes 1920 ticks; the empty third
    // one takes its 2/4 meter, also 1920.
    const std::vector<TimelineSegment> expected = {{0, 3840}, {3840, 5760}, {5760, 7680}};
    EXPECT_EQ(timeline.segments, expected);
    // Half the ticks per quarter halves every segment.
    EXPECT_EQ(score.timeline(480).segments.back(), (TimelineSegment{2880, 3840}));
    EXPECT_TRUE(Score::create(0).timeline(960).segments.empty());

    EXPECT_EQ(timeline.locate(0), (TimelinePlace{0, 0}));
    EXPECT_EQ(timeline.locate(3839), (TimelinePlace{0, 3839}));
    EXPECT_EQ(timeline.locate(3840), (TimelinePlace{1, 0}));
    EXPECT_EQ(timeline.locate(7679), (TimelinePlace{2, 1919}));
    // Segments exclude their end, so tick 3840 belongs to the second measure and the final end
    // belongs to none.
    EXPECT_EQ(timeline.locate(7680), std::nullopt);

    Timeline shifted{{{1000, 2000}}};
    EXPECT_EQ(shifted.locate(10), (TimelinePlace{0, 0})) << "a tick before the first segment has offset 0";
}

TEST(ScoreItems, NoteIdsByElement) {
    // The position is the element and the value its note id, with 0 for an element that has no
    // note. Looking up an id gives the first element that carries it, so 5 is found at 1 and not
    // at 2, while 0 is never found.
    const ScoreItems items{{0, 5, 5, 0, 9}};
    EXPECT_EQ(items.index_of_note(5), 1u);
    EXPECT_EQ(items.index_of_note(9), 4u);
    EXPECT_EQ(items.index_of_note(7), std::nullopt);
    EXPECT_EQ(items.index_of_note(0), std::nullopt);
    EXPECT_EQ(items.note_of(2), 5u);
    EXPECT_EQ(items.note_of(3), std::nullopt);
    EXPECT_EQ(items.note_of(0), std::nullopt);
    EXPECT_EQ(items.note_of(5), std::nullopt);
}

}  // namespace
}  // namespace velmora::score
