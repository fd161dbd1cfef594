#include <gtest/gtest.h>

#include "velmora/score/tie_links.hpp"

namespace velmora::score {
namespace {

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
    part.measures = {measure_of({tied(1, 2880, 960, true, false)}), measure_of({tied(2, 0, 960, false, true)})};
    EXPECT_EQ(staff::collect_tie_links(part, items_of(3840)), (std::vector<TieLink>{{0, 1, 1, 2}}));
    EXPECT_TRUE(staff::collect_tie_links(part, items_of(4000)).empty()) << "a gap between the items";
}

TEST(TieLinks, WithinAMeasureAndAmbiguousPlaces) {
    ScorePart part;
    part.measures = {measure_of({tied(1, 0, 960, true, false), tied(2, 960, 960, false, true)})};
    const std::vector<StaffViewItem> one = {{0, 0, 3840, {4, 1}}};
    EXPECT_EQ(staff::collect_tie_links(part, one), (std::vector<TieLink>{{0, 1, 0, 2}}));

    // Two starts of the same pitch and voice ending at one place: no link.
    part.measures = {measure_of({tied(1, 0, 960, true, false), tied(3, 0, 960, true, false),
                                 tied(2, 960, 960, false, true)})};
    EXPECT_TRUE(staff::collect_tie_links(part, one).empty());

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
    part.measures[1].attributes.transpose_chromatic = -2;
    EXPECT_TRUE(staff::collect_tie_links(part, items_of(3840)).empty());
    part.measures[0].attributes.transpose_octave_change = 1;
    part.measures[1].attributes.transpose_chromatic = 12;
    EXPECT_EQ(staff::collect_tie_links(part, items_of(3840)).size(), 1u);
}

}  // namespace
}  // namespace velmora::score
