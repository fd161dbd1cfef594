#include <algorithm>
#include <array>

#include "engrave_test_support.hpp"

// Triplet numbers and rests beside another voice on the engraved page, the glyphs' ink boxes
// read back from the page canvas.
namespace velmora::engrave {
namespace {

using namespace test;
using L = StaffLetter;

constexpr float S = staff_space;
constexpr char32_t black_head = 0xE0A4, quarter_rest = 0xE4E5, tuplet_three = 0xE883;

std::vector<Box> stem_boxes(std::span<const ContentOp> ops) {
    std::vector<Box> out;
    for (const Line& l : lines_of_width(ops, 0.82f)) {
        out.push_back({l.x1 - 0.41f, std::min(l.y1, l.y2), l.x1 + 0.41f, std::max(l.y1, l.y2)});
    }
    return out;
}

// A 3/4 bar of nine triplet eighths (three runs) and one of triplet quarters and a quarter,
// with nothing marked: the durations alone make the runs.
TEST(PageTuplets, EachTripletRunOfAThreeFourBarHasOneThree) {
    std::vector<ScoreMeasure> bars;
    std::uint64_t id = 1;
    const std::array<L, 5> line = {L::G, L::A, L::B, L::C, L::D};
    for (const std::uint32_t value : {4u, 8u}) {
        std::vector<score::ScoreItem> items;
        std::uint32_t t = 0;
        for (std::size_t k = 0; k < (value == 4 ? 9u : 3u); ++k, t += value) {
            items.push_back(note({t, value, line[k % 5], static_cast<std::int8_t>(k % 5 < 3 ? 4 : 5), 0, 1, 1, false, false, id++}));
        }
        if (t < 36) items.push_back(note({t, 36 - t, L::E, 5, 0, 1, 1, false, false, id++}));
        items.push_back(rest(0, 36, 2, 2));
        ScoreMeasure m = measure(std::to_string(bars.size() + 1), std::move(items));
        m.attributes.divisions = 12;
        m.attributes.beats = 3;
        bars.push_back(std::move(m));
    }
    const auto pages = engrave_pages(score_of(bars), {});
    ASSERT_TRUE(pages.has_value()) << pages.error();
    const auto& ops = pages->pages.at(0);
    auto heads = glyph_boxes(ops, black_head, S);
    std::sort(heads.begin(), heads.end(), [](const Box& a, const Box& b) { return a.x0 < b.x0; });
    ASSERT_EQ(heads.size(), 9u + 3u + 1u);
    const auto threes = glyph_boxes(ops, tuplet_three, S);
    ASSERT_EQ(threes.size(), 3u + 1u) << "one 3 per run";
    const auto stems = stem_boxes(ops);
    // Runs: heads 0-2, 3-5, 6-8, then 9-11 (the quarter at 12 is no triplet).
    for (std::size_t run = 0; run < 4; ++run) {
        const Box& first = heads[3 * run];
        const Box& last = heads[3 * run + 2];
        const auto over = std::count_if(threes.begin(), threes.end(), [&](const Box& t) {
            return t.centre_x() > first.centre_x() && t.centre_x() < last.centre_x();
        });
        EXPECT_EQ(over, 1) << "run " << run;
        for (const Box& t : threes) {
            if (!(t.centre_x() > first.centre_x() && t.centre_x() < last.centre_x())) continue;
            for (std::size_t k = 3 * run; k < 3 * run + 3; ++k) {
                EXPECT_LT(t.y1, heads[k].y0) << "above its notes' heads, run " << run;
            }
            for (const Box& s : stems) EXPECT_FALSE(t.meets(s)) << "clear of the stems, run " << run;
        }
    }
}

// Voice 1 plays quarter chords B4-D5-F5 while voice 2 rests on beat 1 and then plays G4s. On the
// middle line the rest would sit on the chord's B4; it moves down, voice 2's side, until it
// clears every head and stem of voice 1.
TEST(PageRests, AQuarterRestUnderAChordClearsTheOtherVoice) {
    std::vector<score::ScoreItem> items;
    std::uint64_t id = 1;
    for (std::uint32_t beat = 0; beat < 4; ++beat) {
        for (const auto& [letter, octave] : {std::pair{L::B, 4}, std::pair{L::D, 5}, std::pair{L::F, 5}}) {
            items.push_back(note({4 * beat, 4, letter, static_cast<std::int8_t>(octave), 0, 1, 1, false, false, id++}));
        }
    }
    std::vector<score::ScoreItem> items_of_voice_2 = {rest(0, 4, 1, 2)};
    for (std::uint32_t beat = 1; beat < 4; ++beat) {
        items_of_voice_2.push_back(note({4 * beat, 4, L::G, 4, 0, 1, 2, false, false, id++}));
    }
    items_of_voice_2.push_back(rest(0, 16, 2, 3));
    items.insert(items.end(), items_of_voice_2.begin(), items_of_voice_2.end());
    const auto pages = engrave_pages(score_of({measure("1", std::move(items))}), {});
    ASSERT_TRUE(pages.has_value()) << pages.error();
    const auto& ops = pages->pages.at(0);
    const auto rests = glyph_boxes(ops, quarter_rest, S);
    ASSERT_EQ(rests.size(), 1u);
    const Box& rest_box = rests[0];
    const auto heads = glyph_boxes(ops, black_head, S);
    ASSERT_EQ(heads.size(), 12u + 3u);
    std::size_t beside = 0;
    for (const Box& h : heads) {
        if (!(h.x0 < rest_box.x1 && rest_box.x0 < h.x1)) continue;
        ++beside;
        EXPECT_FALSE(rest_box.meets(h)) << "rest on the head at " << h.x0 << "," << h.y0;
    }
    EXPECT_EQ(beside, 3u) << "the chord of beat 1 stands over the rest";
    for (const Box& s : stem_boxes(ops)) EXPECT_FALSE(rest_box.meets(s)) << "rest on the stem at " << s.x0;

    // Where the rest stands on the middle line, as it does without voice 1: on the chord's B4.
    std::vector<score::ScoreItem> alone;
    for (const auto& item : items_of_voice_2) alone.push_back(item);
    const auto without = engrave_pages(score_of({measure("1", std::move(alone))}), {});
    ASSERT_TRUE(without.has_value()) << without.error();
    const auto on_line = glyph_boxes(without->pages.at(0), quarter_rest, S);
    ASSERT_EQ(on_line.size(), 1u);
    EXPECT_NEAR(on_line[0].x0, rest_box.x0, 1e-3f);
    EXPECT_TRUE(std::any_of(heads.begin(), heads.end(), [&](const Box& h) { return on_line[0].meets(h); }))
        << "on the middle line it meets a head";
    EXPECT_GT(rest_box.y0, on_line[0].y0) << "moved down, the lower voice's side";
}

}  // namespace
}  // namespace velmora::engrave
