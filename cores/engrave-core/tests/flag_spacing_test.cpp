#include <algorithm>
#include <array>

#include "engrave_test_support.hpp"

// Unbeamed flags keep clear of their neighbours on the page: a measure of flagged notes is as
// wide as its flags need, so no flag reaches the next onset's head, accidental or rest (the
// glyphs' ink boxes read back from the page).
namespace velmora::engrave {
namespace {

using namespace test;

constexpr float S = staff_space;
constexpr std::array<char32_t, 8> flags = {0xE240, 0xE241, 0xE242, 0xE243, 0xE244, 0xE245, 0xE246, 0xE247};
constexpr std::array<char32_t, 10> neighbours = {0xE0A4, 0xE0A3, 0xE260, 0xE261, 0xE262,
                                                 0xE4E5, 0xE4E6, 0xE4E7, 0xE4E8, 0xE4E9};

float glyph_size(char32_t cp) { return cp >= 0xE260 && cp <= 0xE264 ? 0.88f * S : S; }

// Sixteen sixteenths down a chromatic line (every other one with an accidental), eighths
// leaping, thirty-seconds and sixteenths up a scale with a sixteenth rest, a bass whole rest.
std::vector<ScoreMeasure> flagged_measures() {
    using L = StaffLetter;
    const std::array<std::pair<L, std::int8_t>, 16> chromatic = {{{L::C, 0}, {L::B, 0}, {L::B, -1}, {L::A, 0},
                                                                  {L::A, -1}, {L::G, 0}, {L::F, 1}, {L::F, 0},
                                                                  {L::E, 0}, {L::E, -1}, {L::D, 0}, {L::C, 1},
                                                                  {L::C, 0}, {L::B, 0}, {L::B, -1}, {L::A, 0}}};
    std::vector<score::ScoreItem> a, b, c;
    std::uint64_t id = 1;
    for (std::uint32_t k = 0; k < 16; ++k) {
        const auto [letter, accidental] = chromatic[k];
        const std::int8_t octave = static_cast<std::int8_t>(k == 0 ? 6 : k < 13 ? 5 : 4);
        a.push_back(note({k, 1, letter, octave, accidental, 1, 1, false, false, id++}));
    }
    for (std::uint32_t k = 0; k < 8; ++k) {
        b.push_back(note({2 * k, 2, k % 2 ? L::G : L::D, static_cast<std::int8_t>(k % 2 ? 4 : 6), 0, 1, 1, false, false, id++}));
    }
    const std::array<L, 8> scale = {L::C, L::D, L::E, L::F, L::G, L::A, L::B, L::C};
    for (std::uint32_t k = 0; k < 8; ++k) {
        c.push_back(note({k, 1, scale[k], static_cast<std::int8_t>(k < 7 ? 4 : 5), 0, 1, 1, false, false, id++}));
    }
    c.push_back(rest(8, 1));
    for (std::uint32_t k = 9; k < 16; ++k) c.push_back(note({k, 1, L::E, 5, 0, 1, 1, false, false, id++}));
    std::vector<ScoreMeasure> out;
    for (auto* items : {&a, &b, &c}) {
        items->push_back(rest(0, 16, 2, 2));
        out.push_back(measure(std::to_string(out.size() + 1), std::move(*items)));
    }
    return out;
}

// Checks that no flag on the pages meets another onset's head, accidental or rest; returns the
// flags seen.
std::size_t expect_flags_clear(const EngravedPages& pages) {
    std::size_t flags_seen = 0;
    for (const auto& ops : pages.pages) {
        std::vector<Box> others;
        for (const char32_t cp : neighbours) {
            const auto boxes = glyph_boxes(ops, cp, glyph_size(cp));
            others.insert(others.end(), boxes.begin(), boxes.end());
        }
        for (const char32_t cp : flags) {
            for (const Box& flag : glyph_boxes(ops, cp, S)) {
                ++flags_seen;
                // The flag's own head stands 0.52 spaces left (stem up) or right (stem down) of
                // the stem the flag hangs from; its accidental 8 pt left of that head.
                const float own[2] = {flag.x0 - 0.52f * S, flag.x0 + 0.52f * S};
                for (const Box& o : others) {
                    const bool mine = std::any_of(std::begin(own), std::end(own), [&](float head) {
                        return std::abs(o.centre_x() - head) < 1.0f || std::abs(o.centre_x() - (head - 8.0f)) < 1.0f;
                    });
                    if (mine) continue;
                    EXPECT_FALSE(flag.meets(o)) << "flag " << std::hex << unsigned{cp} << std::dec << " at " << flag.x0
                                                << "," << flag.y0 << " meets ink at " << o.x0 << "," << o.y0;
                }
            }
        }
    }
    return flags_seen;
}

TEST(FlagSpacing, NoFlagReachesTheNextOnsetsInk) {
    const auto pages = engrave_pages(score_of(flagged_measures()), {});
    ASSERT_TRUE(pages.has_value()) << pages.error();
    EXPECT_EQ(expect_flags_clear(*pages), 16u + 8u + 15u) << "every note is flagged, none beamed";
}

// Four bars of a played melody: quarters and eighths with a pair of sixteenths in each, and a
// thirty-second in the last. Their natural widths fit one system, and so do their flags' rooms.
TEST(FlagSpacing, BarsWithSomeShortNotesShareASystem) {
    using L = StaffLetter;
    std::vector<ScoreMeasure> bars;
    std::uint64_t id = 1;
    const std::array<L, 7> line = {L::C, L::D, L::E, L::F, L::G, L::A, L::B};
    for (int b = 0; b < 4; ++b) {
        // Divisions 8: quarter 8, eighth 4, sixteenth 2, thirty-second 1.
        const std::vector<std::pair<std::uint32_t, std::uint32_t>> values =
            b < 3 ? std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 8}, {8, 4}, {12, 2}, {14, 2}, {16, 8}, {24, 4}, {28, 4}}
                  : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 8}, {8, 2}, {10, 2}, {12, 3}, {15, 1}, {16, 16}};
        std::vector<score::ScoreItem> items;
        for (std::size_t k = 0; k < values.size(); ++k) {
            items.push_back(note({values[k].first, values[k].second, line[(k + static_cast<std::size_t>(b)) % 7], 5, 0, 1, 1,
                                  false, false, id++}));
        }
        items.push_back(rest(0, 32, 2, 2));
        ScoreMeasure m = measure(std::to_string(b + 1), std::move(items));
        m.attributes.divisions = 8;
        bars.push_back(std::move(m));
    }
    const auto pages = engrave_pages(score_of(bars), {});
    ASSERT_TRUE(pages.has_value()) << pages.error();
    ASSERT_EQ(pages->pages.size(), 1u);
    EXPECT_EQ(lines_of_width(pages->pages[0], 0.7f).size(), 1u) << "one system";
    EXPECT_EQ(lines_of_width(pages->pages[0], 0.65f).size() + lines_of_width(pages->pages[0], 1.45f).size(), 4u);
    EXPECT_EQ(expect_flags_clear(*pages), 3u * 5u + 4u) << "the eighths, sixteenths and the thirty-second";
}

// Each onset keeps the room of its ink (its heads, dots or flag), the clearance and the next
// onset's ink to its left (its head, or its accidental); the last one keeps its flag clear of
// the barline.
TEST(FlagSpacing, EachOnsetKeepsTheRoomOfItsInk) {
    using L = StaffLetter;
    const float head = 0.59f * S, clear = 0.25f * S, flag = 1.72f * S;
    const ScoreMeasure quarters = measure("1", {note({0, 4, L::C, 5}), note({4, 4, L::D, 5}), note({8, 8, L::E, 5})});
    EXPECT_EQ(onset_rooms(quarters),
              (std::vector<OnsetRoom>{{0, head + clear + head}, {4, head + clear + head}, {8, 0.0f}}));

    const auto eighths = onset_rooms(flagged_measures()[1]);
    ASSERT_EQ(eighths.size(), 8u);
    for (std::size_t k = 0; k + 1 < eighths.size(); ++k) EXPECT_FLOAT_EQ(eighths[k].room, flag + clear + head) << k;
    EXPECT_FLOAT_EQ(eighths.back().room, flag + clear - 10.0f) << "the music ends 10 pt before the barline";

    const ScoreMeasure chromatic = flagged_measures()[0];
    const auto sixteenths = onset_rooms(chromatic);
    ASSERT_EQ(sixteenths.size(), 16u);
    float sum = 0.0f;
    for (std::size_t k = 0; k < sixteenths.size(); ++k) {
        sum += sixteenths[k].room;
        if (k + 1 == sixteenths.size()) continue;
        const auto& next = std::get<ScoreNote>(chromatic.items[k + 1]);
        const bool accidental = next.pitch.accidental != 0;
        EXPECT_FLOAT_EQ(sixteenths[k].room, flag + clear + (accidental ? 8.0f + 0.44f * S : head)) << k;
    }
    EXPECT_FLOAT_EQ(least_music_width(chromatic), sum);

    // A dotted quarter's dot, then a sixteenth rest: dot and rest keep their room.
    const ScoreMeasure dotted = measure("1", {note({0, 6, L::C, 5}), rest(6, 1), note({7, 9, L::D, 5})});
    const auto rooms = onset_rooms(dotted);
    ASSERT_EQ(rooms.size(), 3u);
    EXPECT_FLOAT_EQ(rooms[0].room, (0.87f + 0.4f) * S + clear + 0.7f * S);
    EXPECT_FLOAT_EQ(rooms[1].room, 0.7f * S + clear + head);
}

// x follows time where every stretch between onsets has its room; a stretch that would be
// short of it gets its room and the others share the rest by time.
TEST(FlagSpacing, MusicSpacingGivesShortStretchesTheirRoom) {
    using L = StaffLetter;
    const ScoreMeasure quarters = measure("1", {note({0, 4, L::C, 5}), note({4, 4, L::D, 5}), note({8, 8, L::E, 5})});
    const MusicSpacing plain(quarters, 100.0f, 160.0f);
    for (const std::uint32_t t : {0u, 3u, 4u, 12u, 16u}) EXPECT_FLOAT_EQ(plain.x_of(t), 100.0f + 10.0f * static_cast<float>(t));

    // A quarter, two sixteenths and a dotted half: by time the sixteenths would stand 10 pt
    // apart, less than their flags' room.
    const ScoreMeasure mixed = measure("1", {note({0, 4, L::C, 5}), note({4, 1, L::D, 5}), note({5, 1, L::E, 5}),
                                             note({6, 10, L::F, 5})});
    const float room = (1.72f + 0.25f + 0.59f) * S;
    ASSERT_GT(room, 10.0f);
    const MusicSpacing spaced(mixed, 100.0f, 160.0f);
    const float per_tick = (160.0f - 2.0f * room) / 14.0f;
    EXPECT_NEAR(spaced.x_of(4), 100.0f + 4.0f * per_tick, 1e-3f);
    EXPECT_NEAR(spaced.x_of(5) - spaced.x_of(4), room, 1e-3f);
    EXPECT_NEAR(spaced.x_of(6) - spaced.x_of(5), room, 1e-3f);
    EXPECT_NEAR(spaced.x_of(16), 260.0f, 1e-3f);

    // Narrower than the rooms: they shrink together, nothing left to share.
    const MusicSpacing tight(mixed, 100.0f, room);
    EXPECT_NEAR(tight.x_of(5) - tight.x_of(4), tight.x_of(6) - tight.x_of(5), 1e-3f);
    EXPECT_NEAR(tight.x_of(16), 100.0f + room, 1e-3f);
}

}  // namespace
}  // namespace velmora::engrave
