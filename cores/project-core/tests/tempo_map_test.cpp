/*
 * Pins down the tempo map with hand-calculated cases: which inputs build refuses and in what
 * order, which segments and meter entries it derives, and how ticks and seconds convert. Most
 * tests go through build_ok and then compare stored entries or conversions exactly, doubles
 * included. Two scaled units run through the numbers: elapsed is ticks × microseconds, not yet
 * divided by ppq, and beat_span is in 1/32 ticks. A short last test covers the error texts.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/project/tempo_map.hpp"

namespace velmora::project {
namespace {

// For input that should be valid: a refusal is reported together with the error's own text.
TempoMap build_ok(std::uint16_t ppq, std::vector<Tempo> tempos, std::vector<Meter> meters = {}) {
    auto map = TempoMap::build(ppq, tempos, meters);
    EXPECT_TRUE(map.has_value()) << (map ? "" : message(map.error()));
    return std::move(*map);
}

struct BuildFailure {
    const char* name;
    std::uint16_t ppq;
    std::vector<Tempo> tempos;
    std::vector<Meter> meters;
    // The rule text expected back; where a case breaks several rules, it names the one that is
    // checked first.
    std::string_view text;
};

// The order is ppq, then tempo points, then meter points. The "beats" and "before" cases break two
// or more rules at once to hold that order in place.
TEST(TempoMapBuild, RejectsWithTheFirstFailingRule) {
    const std::vector<BuildFailure> cases = {
        {"ppq 0", 0, {}, {}, ppq_out_of_range_text},
        {"ppq 32768", 32768, {}, {}, ppq_out_of_range_text},
        {"ppq 65535", 65535, {}, {}, ppq_out_of_range_text},
        {"ppq beats tempo", 0, {{0, 0}}, {{0, 0, 3}}, ppq_out_of_range_text},
        {"tempo 0", 960, {{0, 0}}, {}, bad_tempo_points_text},
        {"tempo 2^24", 960, {{0, 16'777'216}}, {}, bad_tempo_points_text},
        {"tempo ticks 10 then 5", 960, {{10, 500'000}, {5, 500'000}}, {}, bad_tempo_points_text},
        {"order beats micros", 960, {{10, 1}, {5, 1}, {20, 0}}, {}, bad_tempo_points_text},
        {"tempo before meter", 960, {{0, 0}}, {{0, 0, 4}}, bad_tempo_points_text},
        {"meter beats 0", 960, {}, {{0, 0, 4}}, bad_meter_points_text},
        {"meter unit 0", 960, {}, {{0, 4, 0}}, bad_meter_points_text},
        {"meter unit 3", 960, {}, {{0, 4, 3}}, bad_meter_points_text},
        {"meter unit 6", 960, {}, {{0, 4, 6}}, bad_meter_points_text},
        {"meter ticks 100 then 50", 960, {}, {{100, 4, 4}, {50, 3, 4}}, bad_meter_points_text},
    };
    for (const auto& c : cases) {
        auto map = TempoMap::build(c.ppq, c.tempos, c.meters);
        ASSERT_FALSE(map.has_value()) << c.name;
        EXPECT_EQ(map.error(), MidiError::parse(c.text)) << c.name;
        EXPECT_EQ(message(map.error()), "midi parse failed: " + std::string(c.text)) << c.name;
    }
}

TEST(TempoMapBuild, AcceptsTheEdgesOfTheRanges) {
    for (std::uint16_t ppq : {std::uint16_t{1}, std::uint16_t{32767}}) {
        EXPECT_TRUE(TempoMap::build(ppq, {}, {}).has_value()) << ppq;
    }
    EXPECT_TRUE(TempoMap::build(960, std::vector<Tempo>{{0, 1}, {5, max_micros}}, {}).has_value());
    // Units are the powers of two up to 128, so 128 × ppq / unit divides without remainder for any
    // ppq.
    for (int unit : {1, 2, 4, 8, 16, 32, 64, 128}) {
        EXPECT_TRUE(TempoMap::build(960, {}, std::vector<Meter>{{0, 1, static_cast<std::uint8_t>(unit)}}).has_value()) << unit;
    }
}

TEST(TempoMapBuild, EmptyListsGiveTheDefaults) {
    const TempoMap map = build_ok(960, {});
    ASSERT_EQ(map.segments().size(), 1u);
    EXPECT_EQ(map.segments()[0], (TempoSegment{0, 500'000, 0}));
    ASSERT_EQ(map.meter_entries().size(), 1u);
    // A quarter beat is 960 ticks, or 32 × 960 in 1/32 ticks, the same as 128 × 960 / 4.
    EXPECT_EQ(map.meter_entries()[0], (MeterEntry{0, 4, 4, 1, 32 * 960}));
    EXPECT_EQ(map.seconds_at_tick(960), 0.5);
    EXPECT_EQ(map.tick_at_seconds(1.0).value(), 1920u);
}

TEST(TempoMapBuild, SegmentsFollowThePoints) {
    {
        // Among points at one tick the last wins, also over the default.
        const TempoMap map = build_ok(960, {{0, 400'000}, {0, 600'000}});
        ASSERT_EQ(map.segments().size(), 1u);
        EXPECT_EQ(map.segments()[0], (TempoSegment{0, 600'000, 0}));
    }
    {
        const TempoMap map = build_ok(960, {{960, 1'000'000}});
        ASSERT_EQ(map.segments().size(), 2u);
        EXPECT_EQ(map.segments()[0], (TempoSegment{0, 500'000, 0}));
        // 960 ticks at 500'000 give an elapsed value of 480'000'000; divided by 960 × 1e6 that is
        // 0.5 s. Tick 1920 then lies one more quarter of a full second later, at 1.5 s.
        EXPECT_EQ(map.segments()[1], (TempoSegment{960, 1'000'000, 480'000'000}));
        EXPECT_EQ(map.seconds_at_tick(1920), 1.5);
    }
    {
        // An unchanged tempo still starts a segment.
        const TempoMap map = build_ok(960, {{0, 500'000}, {960, 500'000}, {960, 250'000}});
        ASSERT_EQ(map.segments().size(), 2u);
        // The last point at tick 960 sets the new tempo, but elapsed still counts the ticks before
        // it at the old 500'000.
        EXPECT_EQ(map.segments()[1], (TempoSegment{960, 250'000, 480'000'000}));
    }
}

struct MeterCase {
    const char* name;
    std::uint16_t ppq;
    std::vector<Meter> meters;
    std::vector<MeterEntry> expected;
};

// A new entry's bar is the previous bar plus the bars between them, rounded up. In 4/4 at 960 ppq
// a bar has 3840 ticks, so a change at 2000 starts bar 2 and one at 5000 starts bar 3. A run at
// one tick is first reduced to its last point, which is then dropped if it repeats the signature
// in force.
TEST(MeterMapValidate, DerivesBarsAndDropsRepeats) {
    const std::vector<MeterCase> cases = {
        {"unchanged signature adds nothing", 480, {{0, 3, 4}, {1440, 3, 4}}, {{0, 3, 4, 1, 128 * 480 / 4}}},
        {"short first bar counts whole", 960, {{0, 4, 4}, {2000, 3, 4}},
         {{0, 4, 4, 1, 32 * 960}, {2000, 3, 4, 2, 32 * 960}}},
        {"later change", 960, {{0, 4, 4}, {5000, 3, 4}}, {{0, 4, 4, 1, 32 * 960}, {5000, 3, 4, 3, 32 * 960}}},
        {"exact bar boundary", 960, {{3840, 6, 8}}, {{0, 4, 4, 1, 32 * 960}, {3840, 6, 8, 2, 16 * 960}}},
        {"last of a run counts", 960, {{0, 3, 4}, {0, 6, 8}}, {{0, 6, 8, 1, 16 * 960}}},
        {"run at a later tick", 960, {{1920, 3, 4}, {1920, 4, 4}}, {{0, 4, 4, 1, 32 * 960}}},
        {"eighths", 960, {{0, 6, 8}, {5760, 2, 2}}, {{0, 6, 8, 1, 16 * 960}, {5760, 2, 2, 3, 64 * 960}}},
    };
    for (const auto& c : cases) {
        auto map = TempoMap::build(c.ppq, {}, c.meters);
        ASSERT_TRUE(map.has_value()) << c.name;
        const auto entries = map->meter_entries();
        ASSERT_EQ(entries.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i], c.expected[i]) << c.name << " entry " << i;
        }
    }
}

TEST(TempoMapTickAtSeconds, RejectsPositionsOutsideTheRange) {
    const TempoMap map = build_ok(960, {});
    // Even the smallest step below zero is refused rather than rounded to tick 0, while negative
    // zero further down is accepted.
    for (double s : {-1.0, -1e-300, std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), std::nan("")}) {
        auto tick = map.tick_at_seconds(s);
        ASSERT_FALSE(tick.has_value()) << s;
        EXPECT_EQ(tick.error().detail, bad_position_text) << s;
    }
    EXPECT_EQ(map.tick_at_seconds(-0.0).value(), 0u);
    EXPECT_EQ(map.tick_at_seconds(std::numeric_limits<double>::denorm_min()).value(), 0u);
    // Finite positions too large for a 64-bit tick get a different error from those that are no
    // valid position at all.
    for (double s : {1e30, std::numeric_limits<double>::max()}) {
        auto tick = map.tick_at_seconds(s);
        ASSERT_FALSE(tick.has_value()) << s;
        EXPECT_EQ(tick.error().detail, tick_out_of_range_text) << s;
    }
}

TEST(TempoMapTickAtSeconds, RoundsHalvesAwayFromZero) {
    // At ppq 1 and the default tempo a tick lasts half a second. The 0.5 tick case tells this rule
    // from rounding to even, which would give 0.
    const TempoMap map = build_ok(1, {});
    EXPECT_EQ(map.tick_at_seconds(0.25).value(), 1u);  // 0.5 tick
    EXPECT_EQ(map.tick_at_seconds(0.2499).value(), 0u);
    EXPECT_EQ(map.tick_at_seconds(0.75).value(), 2u);  // 1.5 ticks
}

TEST(TempoMapTickAtSeconds, SegmentStartFallsIntoThatSegment) {
    // The points lie at 0.5 s and 1.5 s. From the second on a quarter takes 0.25 s, so 1.75 s is
    // tick 1920 + 960; 1.0 s is halfway through the middle segment, at 960 + 480.
    const TempoMap map = build_ok(960, {{960, 1'000'000}, {1920, 250'000}});
    EXPECT_EQ(map.tick_at_seconds(0.5).value(), 960u);
    EXPECT_EQ(map.tick_at_seconds(1.5).value(), 1920u);
    EXPECT_EQ(map.tick_at_seconds(1.75).value(), 2880u);
    EXPECT_EQ(map.tick_at_seconds(1.0).value(), 1440u);
}

TEST(TempoMapTickAtSeconds, OverflowOfTheSegmentTickFails) {
    // The last segment starts near the top of the range; a few more seconds leave it.
    const std::uint64_t near_top = std::numeric_limits<std::uint64_t>::max() - 100;
    const TempoMap map = build_ok(1, {{near_top, 1}});
    const double start = map.seconds_at_tick(near_top);
    // The start is about 2^63 seconds, where neighbouring doubles are 1024 or more apart, so
    // adding a few seconds could vanish in rounding. Doubling moves the position clearly past the
    // end.
    auto tick = map.tick_at_seconds(start * 2.0);
    ASSERT_FALSE(tick.has_value());
    EXPECT_EQ(tick.error().detail, tick_out_of_range_text);
}

TEST(TempoMapSecondsAtTick, ExtremesStayExact) {
    // Full 64-bit ticks at the slowest tempo: the product needs 88 bits.
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    const TempoMap slow = build_ok(1, {{0, max_micros}});
    // The product is formed in 128 bits and turned into a double just once, so exact equality can
    // be asked for.
    const double expected = static_cast<double>(Uint128(top) * max_micros) / 1e6;
    EXPECT_EQ(slow.seconds_at_tick(top), expected);
    // Neighbouring ticks may share a double up here; a gap of 10^12 is wide enough that the
    // results must differ.
    EXPECT_GT(slow.seconds_at_tick(top), slow.seconds_at_tick(top - 1'000'000'000'000ull));

    // Many slow segments spread over the whole range keep an exact elapsed sum.
    std::vector<Tempo> points;
    const std::uint64_t step = top / 64;
    for (std::uint64_t i = 1; i < 64; ++i) points.push_back({i * step, i % 2 ? max_micros : 1u});
    const TempoMap many = build_ok(32767, points);
    // Recomputes the running sum independently. It starts from the default tempo at tick 0, since
    // the first point lies at step, and charges each span to the tempo before the change.
    Uint128 elapsed = 0;
    std::uint32_t micros = default_micros;
    std::uint64_t tick = 0;
    for (std::size_t i = 1; i < many.segments().size(); ++i) {
        elapsed += Uint128(many.segments()[i].tick - tick) * micros;
        EXPECT_EQ(many.segments()[i].elapsed, elapsed) << i;
        tick = many.segments()[i].tick;
        micros = many.segments()[i].micros;
    }
    const Uint128 last = elapsed + Uint128(top - tick) * micros;
    EXPECT_EQ(many.seconds_at_tick(top), static_cast<double>(last) / (32767.0 * 1e6));
}

TEST(MeterMapValidate, BarCountAtTheTopOfTheRange) {
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    const TempoMap map = build_ok(32767, {}, {{0, 255, 1}, {top, 1, 128}});
    const auto entries = map.meter_entries();
    ASSERT_EQ(entries.size(), 2u);
    // A 255/1 bar in 1/32 ticks: 255 beats of 128 × 32767 each. The tick is multiplied by 32 to
    // match, which no longer fits in 64 bits, and adding bar_span - 1 makes the division round up.
    const Uint128 bar_span = Uint128(255) * 128 * 32767;
    const Uint128 bars = (Uint128(top) * 32 + bar_span - 1) / bar_span;
    EXPECT_EQ(entries[1].bar, 1 + bars);
    EXPECT_EQ(entries[1].beat_span, Uint128(32767));
    const TempoMap fine = build_ok(1, {}, {{0, 1, 128}, {top, 2, 128}});
    EXPECT_EQ(fine.meter_entries()[1].bar, 1 + Uint128(top) * 32);  // a bar of 1/128 is 1/32 tick here
}

TEST(TempoMapSecondsAtTick, TicksBeyondTheLastSegmentExtrapolate) {
    const TempoMap map = build_ok(960, {{960, 250'000}});
    // 100 quarters at 0.25 s after a start at 0.5 s.
    EXPECT_EQ(map.seconds_at_tick(960 + 960 * 100), 0.5 + 25.0);
}

TEST(TempoMapLookups, SegmentSearches) {
    const TempoMap map = build_ok(960, {{960, 1'000'000}, {1920, 250'000}});
    const auto segs = map.segments();
    // Gives the index of the last segment that starts at or before the tick.
    EXPECT_EQ(TempoMap::segment_for_tick(segs, 0), 0u);
    EXPECT_EQ(TempoMap::segment_for_tick(segs, 959), 0u);
    EXPECT_EQ(TempoMap::segment_for_tick(segs, 960), 1u);
    EXPECT_EQ(TempoMap::segment_for_tick(segs, 1u << 30), 2u);
    // Unlike the tick search, this counts the segments whose elapsed value is at or below the
    // argument, so the result is one past the matching index and 0 when there is none. The
    // argument is on the elapsed scale, not in plain seconds: the starts here are 0, 480'000'000
    // and 1'440'000'000.
    EXPECT_EQ(TempoMap::segment_for_seconds({}, 5.0), 0u);
    EXPECT_EQ(TempoMap::segment_for_seconds(segs, -1.0), 0u);
    EXPECT_EQ(TempoMap::segment_for_seconds(segs, 0.0), 1u);
    EXPECT_EQ(TempoMap::segment_for_seconds(segs, 480'000'000.0), 2u);
    EXPECT_EQ(TempoMap::segment_for_seconds(segs, 1e30), 3u);
}

TEST(MidiErrorText, NamesTheVariant) {
    // The part after the prefix is the standard library's own message for the error code.
    EXPECT_EQ(message(MidiError::io(std::make_error_code(std::errc::no_such_file_or_directory))),
              "io error: No such file or directory");
    EXPECT_EQ(message(MidiError::parse("x")), "midi parse failed: x");
}

}  // namespace
}  // namespace velmora::project
