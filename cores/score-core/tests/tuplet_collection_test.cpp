#include <gtest/gtest.h>

#include "velmora/score/tuplets.hpp"

namespace velmora::score::staff {
namespace {

constexpr std::uint16_t tpq = 480;
constexpr std::uint32_t triplet_eighth = 160;

// `n` events in voice 1 of staff 1 laid end to end from `start`, ids from `first_id`.
std::vector<TupletEvent> run_of(std::size_t n, std::uint32_t duration, std::uint32_t start = 0, std::uint64_t first_id = 1) {
    std::vector<TupletEvent> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({first_id + i, start + static_cast<std::uint32_t>(i) * duration, duration, 1, 1});
    return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> spans(const std::vector<TupletBracket>& brackets) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& b : brackets) out.emplace_back(b.first_start, b.last_start);
    return out;
}

TEST(InferredTuplets, RunsByCountRatioAndContinuity) {
    struct Case {
        const char* name;
        std::vector<TupletEvent> events;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> brackets;
    };
    auto interrupted = run_of(2, triplet_eighth);
    interrupted.push_back({3, 320, 240, 1, 1});  // a plain eighth rest
    interrupted.push_back({4, 560, triplet_eighth, 1, 1});
    auto chord = run_of(3, triplet_eighth);
    chord.insert(chord.begin() + 1, {9, triplet_eighth, triplet_eighth, 1, 1});
    chord.insert(chord.begin() + 1, {8, triplet_eighth, triplet_eighth, 1, 1});
    auto gap = run_of(2, triplet_eighth);
    gap.push_back({3, 330, triplet_eighth, 1, 1});  // starts 10 ticks late
    auto mixed = run_of(2, triplet_eighth);
    mixed.push_back({3, 320, 96, 1, 1});  // a quintuplet sixteenth
    auto lanes = run_of(3, triplet_eighth);
    for (auto e : run_of(3, triplet_eighth, 0, 10)) {
        e.voice = 2;
        lanes.push_back(e);
    }
    auto shuffled = run_of(3, triplet_eighth);
    std::swap(shuffled[0], shuffled[2]);
    const Case cases[] = {
        {"three eighth triplets", run_of(3, triplet_eighth), {{0, 320}}},
        {"six eighth triplets", run_of(6, triplet_eighth), {{0, 320}, {480, 800}}},
        {"four: the fourth alone gives none", run_of(4, triplet_eighth), {{0, 320}}},
        {"a lone triplet eighth", run_of(1, triplet_eighth), {}},
        {"plain eighths", run_of(4, 240), {}},
        {"interrupted by a plain rest", interrupted, {{0, 160}}},
        {"a chord member passed over", chord, {{0, 320}}},
        {"not end to end", gap, {{0, 160}}},
        {"another ratio ends the run", mixed, {{0, 160}}},
        {"voices apart", lanes, {{0, 320}, {0, 320}}},
        {"sorted by start", shuffled, {{0, 320}}},
    };
    for (const Case& c : cases) {
        const auto got = collect_tuplets(c.events, {}, tpq);
        EXPECT_EQ(spans(got), c.brackets) << c.name;
        for (const auto& b : got) {
            EXPECT_EQ(b.source, TupletSource::Inferred) << c.name;
            EXPECT_EQ(b.actual, std::optional<std::uint16_t>{c.events.front().duration == 96 ? 5 : 3}) << c.name;
        }
    }
    const auto lanes_got = collect_tuplets(lanes, {}, tpq);
    ASSERT_EQ(lanes_got.size(), 2u);
    EXPECT_EQ(lanes_got[1].voice, 2u);
}

TEST(InferredTuplets, NotationDataDecides) {
    auto events = run_of(3, 240);  // plain eighths, written as a 3:2 ratio
    std::map<std::uint64_t, NotationEntry> notation;
    for (std::uint64_t id = 1; id <= 3; ++id) notation[id] = NotationEntry{.duration = 240, .actual_notes = 3, .normal_notes = 2};
    EXPECT_EQ(spans(collect_tuplets(events, notation, tpq)), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 480}}));
    notation[2].no_inferred_tuplet = true;
    EXPECT_TRUE(collect_tuplets(events, notation, tpq).empty()) << "an excluded event breaks the run";
    // Data written for another duration is ignored: the duration is fitted.
    auto triplets = run_of(3, triplet_eighth);
    std::map<std::uint64_t, NotationEntry> stale;
    stale[2] = NotationEntry{.duration = 999, .no_inferred_tuplet = true};
    EXPECT_EQ(collect_tuplets(triplets, stale, tpq).size(), 1u);
    EXPECT_EQ(collect_tuplets(triplets, {}, 0).size(), 0u) << "0 ticks per quarter counts as 1";
}

TEST(MarkedTuplets, StartAndStopMarks) {
    const auto start = [](std::uint8_t number, std::optional<std::uint16_t> actual = 3) {
        TupletMark m{actual, 2, TupletType::Start, true, true, ShowNumber::Both, number};
        return m;
    };
    const auto stop = [](std::uint8_t number) { return TupletMark{{}, {}, TupletType::Stop, false, false, ShowNumber::Actual, number}; };
    {
        // Marks on the first and third of six triplet eighths: the marked bracket alone covers
        // them, the inferred run starts after it.
        auto events = run_of(6, triplet_eighth);
        std::map<std::uint64_t, NotationEntry> notation;
        notation[1] = NotationEntry{.duration = triplet_eighth, .tuplets = {start(1)}};
        notation[3] = NotationEntry{.duration = triplet_eighth, .tuplets = {stop(1)}};
        const auto got = collect_tuplets(events, notation, tpq);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].source, TupletSource::Marked);
        EXPECT_EQ(spans(got), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 320}, {480, 800}}));
        EXPECT_TRUE(got[0].placed_below);
        EXPECT_EQ(got[0].show_number, ShowNumber::Both);
        EXPECT_EQ(got[1].source, TupletSource::Inferred);
        EXPECT_FALSE(got[1].placed_below);
    }
    {
        // An explicit bracket over part of what would be an inferred run: the events inside it
        // are not inferred again, the remaining two make their own run.
        auto events = run_of(3, triplet_eighth);
        std::map<std::uint64_t, NotationEntry> notation;
        notation[1] = NotationEntry{.duration = triplet_eighth, .tuplets = {start(1), stop(1)}};
        const auto got = collect_tuplets(events, notation, tpq);
        EXPECT_EQ(spans(got), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {160, 320}}));
    }
    {
        // A stop on an event before the start drops the bracket; the numbers keep nested
        // brackets apart; a start without its own numbers takes the event's written ratio.
        std::vector<TupletEvent> events = {{1, 500, 100, 1, 1}, {2, 100, 100, 1, 1}, {3, 600, 100, 1, 1}, {4, 700, 100, 1, 1}};
        std::map<std::uint64_t, NotationEntry> notation;
        notation[1] = NotationEntry{.duration = 100, .actual_notes = 5, .normal_notes = 4, .tuplets = {start(1), start(2, std::nullopt)}};
        notation[2] = NotationEntry{.duration = 100, .tuplets = {stop(1)}};
        notation[4] = NotationEntry{.duration = 100, .tuplets = {stop(2)}};
        const auto got = collect_tuplets(events, notation, tpq);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].first_start, 500u);
        EXPECT_EQ(got[0].last_start, 700u);
        EXPECT_EQ(got[0].actual, std::optional<std::uint16_t>{5});
        EXPECT_EQ(got[0].normal, std::optional<std::uint16_t>{2});
    }
}

TEST(TupletRun, FlushNeedsTwoEvents) {
    std::vector<TupletBracket> out;
    TupletRun run{3, 2, 1, 0, 0, 160, 1, 1};
    run.flush(out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(run.count, 0u) << "cleared";
    run = {3, 2, 2, 0, 160, 320, 2, 4};
    run.flush(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].staff, 2u);
    EXPECT_EQ(out[0].voice, 4u);
}

ScoreNote eighth_triplet(std::uint64_t id, std::uint32_t start, std::uint8_t staff = 1, std::uint16_t voice = 1) {
    ScoreNote n;
    n.id = id;
    n.start = start;
    n.duration = triplet_eighth;
    n.staff = staff;
    n.voice = voice;
    return n;
}

// A measure's tuplets run from their first event's start to their last event's end: marked
// ones, inferred ones, and the halves of a marked tuplet that crosses the barline.
TEST(MeasureTuplets, FromTheFirstStartToTheLastEnd) {
    ScoreMeasure m;
    m.attributes.divisions = tpq;
    // A bracketed triplet of eighths in voice 1, an unbracketed one below in voice 2 of staff 2,
    // a run with no marks at all, and a start whose stop is in the next measure.
    for (std::uint64_t i = 0; i < 3; ++i) m.items.push_back(eighth_triplet(1 + i, 160 * static_cast<std::uint32_t>(i)));
    for (std::uint64_t i = 0; i < 3; ++i) {
        m.items.push_back(eighth_triplet(11 + i, 960 + 160 * static_cast<std::uint32_t>(i), 2, 2));
    }
    for (std::uint64_t i = 0; i < 3; ++i) m.items.push_back(eighth_triplet(31 + i, 480 + 160 * static_cast<std::uint32_t>(i)));
    m.items.push_back(eighth_triplet(21, 1440));
    const TupletMark start{.actual = 3, .normal = 2, .type = TupletType::Start, .bracket = true};
    const TupletMark stop{.type = TupletType::Stop};
    m.notation[1] = {.duration = 160, .tuplets = {start}};
    m.notation[3] = {.duration = 160, .tuplets = {stop}};
    const TupletMark below{.type = TupletType::Start, .placed_below = true, .show_number = ShowNumber::Both};
    m.notation[11] = {.duration = 160, .actual_notes = 3, .normal_notes = 2, .tuplets = {below}};
    m.notation[13] = {.duration = 160, .tuplets = {stop}};
    m.notation[21] = {.duration = 160, .tuplets = {start}};

    const std::vector<MeasureTuplet> expected = {
        {0, 480, 320, 1, 1, 3, 2, true, false, ShowNumber::Actual, false, false},
        {960, 1440, 1280, 2, 2, 3, 2, false, true, ShowNumber::Both, false, false},
        {480, 960, 800, 1, 1, 3, 2, true, false, ShowNumber::Actual, false, false},  // inferred
        {1440, 1600, 1440, 1, 1, 3, 2, true, false, ShowNumber::Actual, false, true},  // on into the next measure
    };
    EXPECT_EQ(tuplets(m), expected);

    // The next measure: its first two events finish the tuplet.
    ScoreMeasure next;
    next.attributes.divisions = tpq;
    next.items = {eighth_triplet(41, 0), eighth_triplet(42, 160)};
    next.notation[42] = {.duration = 160, .tuplets = {stop}};
    const auto continued = tuplets(next);
    ASSERT_EQ(continued.size(), 1u);
    EXPECT_EQ(continued[0].start, 0u);
    EXPECT_EQ(continued[0].end, 320u);
    EXPECT_TRUE(continued[0].open_start);
    EXPECT_FALSE(continued[0].open_end);
}

}  // namespace
}  // namespace velmora::score::staff
