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

TEST(FlagSpacing, NoFlagReachesTheNextOnsetsInk) {
    const auto pages = engrave_pages(score_of(flagged_measures()), {});
    ASSERT_TRUE(pages.has_value()) << pages.error();
    std::size_t flags_seen = 0;
    for (const auto& ops : pages->pages) {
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
    EXPECT_EQ(flags_seen, 16u + 8u + 15u) << "every note is flagged, none beamed";
}

TEST(FlagSpacing, MeasuresWithoutFlagsKeepTheirNaturalWidth) {
    using L = StaffLetter;
    const ScoreMeasure quarters = measure("1", {note({0, 4, L::C, 5}), note({4, 4, L::D, 5}), note({8, 8, L::E, 5})});
    EXPECT_EQ(flag_room(quarters), 0.0f);
    // Sixteenths one space of ink apart need the room of their flags; eighths half as much.
    const ScoreMeasure sixteenths = flagged_measures()[0];
    const ScoreMeasure eighths = flagged_measures()[1];
    EXPECT_GT(flag_room(sixteenths), 16.0f * 15.0f);
    EXPECT_GT(flag_room(eighths), 8.0f * 14.0f);
    EXPECT_LT(flag_room(eighths), flag_room(sixteenths) / 2.0f);
}

}  // namespace
}  // namespace velmora::engrave
