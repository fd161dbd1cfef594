/*
 * Checks the conversion between ticks and seconds, the clean-up of tempo and meter lists, and the
 * division of a tick range into bars. Clocks come either from with_tempo, which replaces bad input
 * with usable values, or from create, which reports it as an error. Many expected numbers follow
 * from 960 ticks per quarter at 500000 microseconds, which is 1920 ticks per second and 3840 ticks
 * per 4/4 bar.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/project/clock_data.hpp"

namespace velmora::project {
namespace {

// For lists that create is expected to accept, since the result is unwrapped even after the check
// has recorded a failure. ASSERT macros cannot be used here because the function returns a value.
ClockData clock_ok(std::uint16_t ppq, std::vector<Tempo> tempos, std::vector<Meter> meters = {}) {
    auto clock = ClockData::create(ppq, tempos, meters);
    EXPECT_TRUE(clock.has_value()) << (clock ? "" : message(clock.error()));
    return std::move(*clock);
}

TEST(ClockDataWithTempo, ClampsTheTempoToMicros) {
    const float inf = std::numeric_limits<float>::infinity();
    // Micros are 60000000 / bpm, rounded: 90 gives 666667. Finite tempos are held between 200000
    // and 2500000, that is 300 and 24 bpm, so -5 ends up at the slow limit. NaN and both
    // infinities give 500000 instead, which means they are caught before the clamp.
    const std::vector<std::pair<float, std::uint32_t>> cases = {
        {120.0f, 500'000}, {90.0f, 666'667},  {10.0f, 2'500'000}, {24.0f, 2'500'000}, {1000.0f, 200'000},
        {300.0f, 200'000}, {std::nanf(""), 500'000}, {inf, 500'000}, {-inf, 500'000}, {-5.0f, 2'500'000},
    };
    for (const auto& [bpm, micros] : cases) {
        const ClockData clock = ClockData::with_tempo(bpm, 4, 4);
        ASSERT_EQ(clock.tempos().size(), 1u) << bpm;
        EXPECT_EQ(clock.tempos()[0].micros, micros) << bpm;
        EXPECT_EQ(clock.ppq(), 960);
    }
}

TEST(ClockDataWithTempo, BadMeterGivesTheDefaultClock) {
    // Zero beats, a unit that is not a power of two, and a zero unit. The valid 90 bpm is dropped
    // along with the meter, so the tempo is 500000 and not 666667.
    for (auto [beats, unit] : {std::pair<std::uint8_t, std::uint8_t>{0, 4}, {3, 6}, {4, 0}}) {
        const ClockData clock = ClockData::with_tempo(90.0f, beats, unit);
        EXPECT_EQ(clock, ClockData());
        EXPECT_EQ(clock.ppq(), 960);
        EXPECT_EQ(clock.tempos()[0].micros, 500'000u);
        EXPECT_EQ(clock.meter_points(), (std::vector<Meter>{{0, 4, 4}}));
    }
    EXPECT_EQ(ClockData::with_tempo(100.0f, 3, 8).meter_points(), (std::vector<Meter>{{0, 3, 8}}));
}

TEST(ClockDataEntries, EqualityLooksAtOneListOnly) {
    const ClockData base = ClockData::with_tempo(120.0f, 4, 4);
    const ClockData faster = ClockData::with_tempo(90.0f, 4, 4);
    const ClockData waltz = ClockData::with_tempo(120.0f, 3, 4);
    EXPECT_TRUE(ClockData::tempo_entries_equal(base, ClockData::with_tempo(120.0f, 4, 4)));
    EXPECT_FALSE(ClockData::tempo_entries_equal(base, faster));
    EXPECT_TRUE(ClockData::meter_entries_equal(base, faster));
    EXPECT_TRUE(ClockData::tempo_entries_equal(base, waltz));
    EXPECT_FALSE(ClockData::meter_entries_equal(base, waltz));
    // Shares its first tempo with base, so a comparison that stopped at the first entry would
    // wrongly call them equal.
    const ClockData two_tempos = clock_ok(960, {{0, 500'000}, {1920, 400'000}});
    EXPECT_FALSE(ClockData::tempo_entries_equal(base, two_tempos));
}

TEST(ClockDataCreate, FailureTextCarriesThePrefix) {
    // Covers both ends of the ticks-per-quarter range, ticks that go backwards, a tempo of zero
    // micros, and a meter unit of 3, which is not a power of two.
    const std::vector<std::tuple<std::uint16_t, std::vector<Tempo>, std::vector<Meter>, std::string>> cases = {
        {0, {}, {}, "midi parse failed: MIDI ticks per quarter must be in 1..=32767"},
        {40000, {}, {}, "midi parse failed: MIDI ticks per quarter must be in 1..=32767"},
        {960, {{960, 500'000}, {480, 500'000}}, {},
         "midi parse failed: MIDI tempo points need ordered ticks and a representable tempo"},
        {960, {{0, 0}}, {}, "midi parse failed: MIDI tempo points need ordered ticks and a representable tempo"},
        {960, {}, {{0, 4, 3}}, "midi parse failed: MIDI meters need ordered ticks and a representable signature"},
    };
    for (const auto& [ppq, tempos, meters, text] : cases) {
        auto clock = ClockData::create(ppq, tempos, meters);
        ASSERT_FALSE(clock.has_value()) << text;
        EXPECT_EQ(message(clock.error()), text);
    }
}

TEST(ClockDataCreate, WritesTheValidatedEntries) {
    const ClockData two = clock_ok(960, {{1920, 400'000}});
    // No tempo was given for tick 0, so the default of 500000 is put there.
    EXPECT_EQ(two.tempo_points(), (std::vector<Tempo>{{0, 500'000}, {1920, 400'000}}));
    // Of two meters on the same tick the later one wins.
    EXPECT_EQ(clock_ok(960, {}, {{0, 3, 4}, {0, 6, 8}}).meter_points(), (std::vector<Meter>{{0, 6, 8}}));
    // A meter that repeats the one already in force adds nothing and is dropped.
    EXPECT_EQ(clock_ok(960, {}, {{0, 3, 4}, {2880, 3, 4}}).meter_points(), (std::vector<Meter>{{0, 3, 4}}));
    // Reading back what was written gives the same clock.
    const ClockData mixed = clock_ok(480, {{0, 600'000}, {0, 450'000}, {700, 450'000}}, {{0, 3, 4}, {1440, 5, 8}});
    // The input has two tempos on tick 0 and a repeated tempo at 700, so this checks that cleaning
    // an already cleaned list changes nothing.
    EXPECT_EQ(clock_ok(480, mixed.tempo_points(), mixed.meter_points()), mixed);
}

TEST(ClockDataConversion, DefaultClock) {
    const ClockData clock;
    EXPECT_EQ(clock.seconds_at_tick(960), 0.5);
    EXPECT_EQ(clock.tick_at_seconds(0.5), 960u);
    // 0.0003 s is 0.576 ticks, which rounds to the nearest tick instead of down to 0.
    EXPECT_EQ(clock.tick_at_seconds(0.0003), 1u);
    EXPECT_EQ(clock.tick_at_seconds(-1.0), 0u);
    EXPECT_EQ(clock.tick_at_seconds(std::nan("")), 0u);
    // A time too large for a tick gives 0 here, the same as negative or NaN input. Callers that
    // must tell these from a real tick 0 can use try_tick_at_seconds, which returns nullopt for
    // it.
    EXPECT_EQ(clock.tick_at_seconds(1e30), 0u);
    EXPECT_EQ(clock.try_tick_at_seconds(1e30), std::nullopt);
    EXPECT_EQ(clock.try_tick_at_seconds(2.0), 3840u);
}

TEST(ClockDataConversion, TempoChange) {
    const ClockData clock = clock_ok(960, {{0, 500'000}, {960, 250'000}});
    // The first 960 ticks take 0.5 s and the next 960, at twice the tempo, take 0.25 s.
    EXPECT_EQ(clock.seconds_at_tick(1920), 0.75);
    EXPECT_EQ(clock.tick_at_seconds(0.75), 1920u);
    EXPECT_EQ(clock.bpm_at(0), 120.0f);
    EXPECT_EQ(clock.bpm_at(959), 120.0f);
    // A tempo applies from its own tick onwards, so 959 still has the old one.
    EXPECT_EQ(clock.bpm_at(960), 240.0f);
    // About 89.99996 bpm: the value comes from the stored micros and is not rounded back to 90.
    EXPECT_EQ(clock_ok(960, {{0, 666'667}}).bpm_at(5), 60'000'000.0f / 666'667.0f);
}

std::vector<Measure> expect_measures(const ClockData& clock, std::uint64_t from, std::uint64_t to,
                                     std::vector<Measure> expected) {
    const std::vector<Measure> got = clock.measures(from, to);
    EXPECT_EQ(got, expected);
    return got;
}

TEST(ClockDataMeasures, LaysOutBarsAndMeterChanges) {
    const ClockData plain;
    std::vector<Measure> eight;
    // 30720 is exactly 8 * 3840, so a bar starting at the end of the range must not appear.
    for (std::uint64_t i = 0; i < 8; ++i) eight.push_back({i * 3840, (i + 1) * 3840, {0, 4, 4}, false});
    expect_measures(plain, 0, 30720, eight);
    // An empty range still yields one full bar.
    expect_measures(plain, 0, 0, {{0, 3840, {0, 4, 4}, false}});
    // The anchor is `from`, not the meter's own tick.
    expect_measures(plain, 100, 4000, {{100, 3940, {0, 4, 4}, false}, {3940, 7780, {0, 4, 4}, false}});

    const ClockData change = clock_ok(960, {}, {{0, 3, 4}, {3600, 4, 4}});
    // The 3/4 bar at 2880 would run to 5760, but the meter change at 3600 cuts it short, which the
    // last field marks. The final bar starts before 12000 and keeps its full length beyond it.
    expect_measures(change, 0, 12000,
                    {{0, 2880, {0, 3, 4}, false},
                     {2880, 3600, {0, 3, 4}, true},
                     {3600, 7440, {3600, 4, 4}, false},
                     {7440, 11280, {3600, 4, 4}, false},
                     {11280, 15120, {3600, 4, 4}, false}});
    // A change exactly at a bar line cuts nothing short.
    const ClockData on_bar = clock_ok(960, {}, {{0, 3, 4}, {2880, 4, 4}});
    expect_measures(on_bar, 0, 3000, {{0, 2880, {0, 3, 4}, false}, {2880, 6720, {2880, 4, 4}, false}});
    // Starting inside a later meter.
    expect_measures(change, 4000, 5000, {{4000, 7840, {3600, 4, 4}, false}});
}

TEST(ClockDataMeasures, OddLengthsDoNotDrift) {
    // 7/8 at ppq 3: a bar of 10.5 ticks, so bars end at 10, 21, 31, 42.
    const ClockData clock = clock_ok(3, {}, {{0, 7, 8}});
    // Bar ends are taken from the exact position: 21 is 2 * 10.5 and 31 is 31.5 rounded down.
    // Adding up bars of 10 ticks would give 20 and 30 instead.
    const auto got = clock.measures(0, 42);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].end, 10u);
    EXPECT_EQ(got[1].end, 21u);
    EXPECT_EQ(got[2].end, 31u);
    EXPECT_EQ(got[3].end, 42u);
    // A bar shorter than a tick still advances one tick per measure.
    const auto tiny = clock_ok(1, {}, {{0, 1, 128}}).measures(0, 3);
    // A 1/128 bar at one tick per quarter is 1/32 of a tick, so without a minimum step the layout
    // would not move forward.
    ASSERT_EQ(tiny.size(), 3u);
    EXPECT_EQ(tiny[2].start, 2u);
    EXPECT_EQ(tiny[2].end, 3u);
}

TEST(ClockDataMeasures, StopsAfterTheCap) {
    const ClockData plain;
    const auto got = plain.measures(0, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(got.size(), max_measures);
    // The cap of 4096 bars bounds the work and the memory for a huge range, and the result simply
    // stops there.
    EXPECT_EQ(got.back().end, 4096u * 3840u);
    // Near the top of the range ends saturate instead of wrapping.
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    const auto last = plain.measures(top - 10, top);
    ASSERT_EQ(last.size(), 1u);
    // A full bar from top - 10 would pass the 64-bit limit by thousands of ticks.
    EXPECT_EQ(last[0].end, top);
}

TEST(ClockDataEndClamp, KeepsTheEndWithinTheTimeLimit) {
    const ClockData clock;  // 1920 ticks per second
    EXPECT_EQ(last_tick_within(clock, 1800.0), 1800u * 1920u);
    EXPECT_EQ(clamp_end_tick(clock, 1800u * 1920u + 1, 1800.0), 1800u * 1920u);
    // An end already within the limit is left alone.
    EXPECT_EQ(clamp_end_tick(clock, 1000, 1800.0), 1000u);
    EXPECT_EQ(last_tick_within(clock, -1.0), 0u);
    // A duration just under the limit can round to a tick past it; the clamp brings it back.
    const ClockData odd = ClockData::with_tempo(97.0f, 4, 4);
    // 97 bpm is stored as 618557 micros, which puts 1800 s at about tick 2793598.65. Rounding
    // gives 2793599, just past the limit, and the clamp should return 2793598.
    const std::uint64_t rounded = odd.tick_at_seconds(1799.9999999);
    const std::uint64_t clamped = clamp_end_tick(odd, rounded, 1800.0);
    EXPECT_LE(odd.seconds_at_tick(clamped), 1800.0);
    // Together with the line above, this shows that the clamp picks the last tick that fits and
    // not merely some earlier one.
    EXPECT_GT(odd.seconds_at_tick(clamped + 1), 1800.0);
    EXPECT_LE(clamped, rounded);
}

}  // namespace
}  // namespace velmora::project
