/*
 * Checks how tie starts and stops are paired into links between notes. Each view item names a
 * measure and the ticks it covers, so a tie can join two measures when their items touch. An end
 * is matched by its place in time, its voice and its sounding pitch, and then preferably by staff.
 * A TieLink holds the item and note id of the start, followed by those of the stop.
 */
#include <gtest/gtest.h>

#include "velmora/score/tie_links.hpp"

namespace velmora::score {
namespace {

// The pitch is always C4 and the staff 1, so cases differ in nothing but what they set explicitly.
ScoreNote tied(std::uint64_t id, std::uint32_t start, std::uint32_t duration, bool tie_start, bool tie_stop,
               std::uint16_t voice = 1) {
    ScoreNote n;
    n.id = id;
    n.start = start;
    n.duration = duration;
    n.voice = voice;
    n.tie_start = tie_start;
    n.tie_stop = tie_stop;
    n.pitch = {StaffLetter::C, 0, 4};
    n.staff = 1;
    return n;
}

ScoreMeasure measure_of(std::initializer_list<ScoreNote> notes) {
    ScoreMeasure m;
    m.attributes.divisions = 960;
    for (const auto& n : notes) m.items.push_back(n);
    return m;
}

// Two 4/4 measures shown by two items of 4 quarters each.
std::vector<StaffViewItem> items_of(std::uint64_t second_start) {
    return {{0, 0, 3840, {4, 1}}, {1, second_start, second_start + 3840, {4, 1}}};
}

TEST(TieLinks, AcrossContiguousItemsOnly) {
    ScorePart part;
    // The first note ends at 2880 + 960 = 3840, exactly where its item ends, and the second starts
    // at 0 in the next item. With that item at 4000 instead, 160 ticks lie between them and no
    // link is made.
    part.measures = {measure_of({tied(1, 2880, 960, true, false)}), measure_of({tied(2, 0, 960, false, true)})};
    EXPECT_EQ(staff::collect_tie_links(part, items_of(3840)), (std::vector<TieLink>{{0, 1, 1, 2}}));
    EXPECT_TRUE(staff::collect_tie_links(part, items_of(4000)).empty()) << "a gap between the items";
}

TEST(TieLinks, WithinAMeasureAndAmbiguousPlaces) {
    ScorePart part;
    part.measures = {measure_of({tied(1, 0, 960, true, false), tied(2, 960, 960, false, true)})};
    const std::vector<StaffViewItem> one = {{0, 0, 3840, {4, 1}}};
    EXPECT_EQ(staff::collect_tie_links(part, one), (std::vector<TieLink>{{0, 1, 0, 2}}));

    // Several ends at one place pair by staff, in order; one start and one stop left over on
    // different staves pair across them; other leftovers link nothing.
    const auto on = [](ScoreNote n, std::uint8_t staff) {
        n.staff = staff;
        return n;
    };
    struct Case {
        const char* what;
        ScoreMeasure measure;
        std::vector<TieLink> links;
    };
    // In the first case note 1 takes the stop because it comes first, and note 3 stays open. In
    // the third, staff decides over order: 1 goes to 4 although stop 2 is listed earlier. In the
    // last, both starts are left over on staff 1 for a stop on staff 2, so the choice would be
    // arbitrary and none is made.
    const Case cases[] = {
        {"two starts, one stop", measure_of({tied(1, 0, 960, true, false), tied(3, 0, 960, true, false), tied(2, 960, 960, false, true)}),
         {{0, 1, 0, 2}}},
        {"across staves", measure_of({tied(1, 0, 960, true, false), on(tied(2, 960, 960, false, true), 2)}), {{0, 1, 0, 2}}},
        {"each start to its staff's stop",
         measure_of({tied(1, 0, 960, true, false), on(tied(3, 0, 960, true, false), 2),
                     on(tied(2, 960, 960, false, true), 2), tied(4, 960, 960, false, true)}),
         {{0, 1, 0, 4}, {0, 3, 0, 2}}},
        {"two starts left for one stop",
         measure_of({tied(1, 0, 960, true, false), tied(3, 0, 960, true, false), on(tied(2, 960, 960, false, true), 2)}),
         {}},
    };
    for (const Case& c : cases) {
        part.measures = {c.measure};
        EXPECT_EQ(staff::collect_tie_links(part, one), c.links) << c.what;
    }

    // Another voice is another place.
    part.measures = {measure_of({tied(1, 0, 960, true, false), tied(2, 960, 960, false, true, 3)})};
    EXPECT_TRUE(staff::collect_tie_links(part, one).empty());

    // An item without a measure is skipped.
    const std::vector<StaffViewItem> missing = {{std::nullopt, 0, 3840, {4, 1}}, {7, 0, 3840, {4, 1}}};
    EXPECT_TRUE(staff::collect_tie_links(part, missing).empty());
}

TEST(TieLinks, TranspositionMovesTheSoundingPitch) {
    ScorePart part;
    part.measures = {measure_of({tied(1, 2880, 960, true, false)}), measure_of({tied(2, 0, 960, false, true)})};
    // Both notes are still written as C4, but the second now sounds two semitones lower.
    part.measures[1].attributes.transpose_chromatic = -2;
    EXPECT_TRUE(staff::collect_tie_links(part, items_of(3840)).empty());
    // One octave up and twelve semitones up both sound as key 72, so the notes match again despite
    // the different attributes.
    part.measures[0].attributes.transpose_octave_change = 1;
    part.measures[1].attributes.transpose_chromatic = 12;
    EXPECT_EQ(staff::collect_tie_links(part, items_of(3840)).size(), 1u);
}

}  // namespace
}  // namespace velmora::score
