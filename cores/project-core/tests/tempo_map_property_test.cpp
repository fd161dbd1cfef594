/*
 * Checks tempo map conversions against seeded random maps instead of fixed examples. Two tests
 * draw maps from random_map, whose limits keep double arithmetic precise enough, and check that
 * ticks survive the round trip and that both directions keep their order. The third builds its own
 * maps across the full 64-bit tick range, where only order and finiteness are checked.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/project/tempo_map.hpp"

namespace velmora::project {
namespace {

// A random map whose microsecond-tick counts stay below 2^50 up to `limit_tick`, where double
// arithmetic is exact enough for a tick to survive the trip through seconds.
struct RandomMap {
    TempoMap map;
    std::uint64_t limit_tick;
};

RandomMap random_map(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> ppq_dist(1, 32767);
    std::uniform_int_distribution<int> count_dist(0, 63);
    // Steps of at least 1 keep the ticks strictly rising, so no point replaces another, and the
    // first point lies after tick 0, which leaves the default tempo in front of it.
    std::uniform_int_distribution<std::uint64_t> step_dist(1, 1u << 19);
    std::uniform_int_distribution<std::uint32_t> micros_dist(1, max_micros);
    std::vector<Tempo> tempos;
    std::uint64_t tick = 0;
    const int count = count_dist(rng);
    for (int i = 0; i < count; ++i) {
        tick += step_dist(rng);
        tempos.push_back({tick, micros_dist(rng)});
    }
    const auto ppq = static_cast<std::uint16_t>(ppq_dist(rng));
    auto map = TempoMap::build(ppq, tempos, {});
    EXPECT_TRUE(map.has_value());
    // The extra 2^19 ticks let the tests reach past the last tempo point. With 63 points at most,
    // the limit is 64 × 2^19 = 2^25 ticks; times a tempo below 2^24 that stays under 2^49.
    return {std::move(*map), tick + (1u << 19)};
}

TEST(TempoMapProperty, TickSurvivesTheTripThroughSeconds) {
    // A fixed seed repeats the same maps on each run with the same standard library, so the map
    // number in a failure message is enough to find the case again.
    std::mt19937_64 rng(20261215);
    for (int m = 0; m < 200; ++m) {
        const RandomMap r = random_map(rng);
        std::uniform_int_distribution<std::uint64_t> tick_dist(0, r.limit_tick);
        for (int i = 0; i < 500; ++i) {
            const std::uint64_t tick = tick_dist(rng);
            const auto back = r.map.tick_at_seconds(r.map.seconds_at_tick(tick));
            ASSERT_TRUE(back.has_value());
            ASSERT_EQ(*back, tick) << "map " << m << " ppq " << r.map.ppq();
        }
        // Every segment start converts back to itself.
        for (const TempoSegment& s : r.map.segments()) {
            ASSERT_EQ(r.map.tick_at_seconds(r.map.seconds_at_tick(s.tick)).value(), s.tick);
        }
    }
}

TEST(TempoMapProperty, ConversionsAreMonotonic) {
    std::mt19937_64 rng(77);
    for (int m = 0; m < 100; ++m) {
        const RandomMap r = random_map(rng);
        std::uniform_int_distribution<std::uint64_t> tick_dist(0, r.limit_tick);
        std::vector<std::uint64_t> ticks(400);
        for (auto& t : ticks) t = tick_dist(rng);
        std::sort(ticks.begin(), ticks.end());
        // Below any valid time, so the first comparison also holds for tick 0.
        double previous_seconds = -1.0;
        for (std::uint64_t t : ticks) {
            const double s = r.map.seconds_at_tick(t);
            ASSERT_GE(s, previous_seconds);
            previous_seconds = s;
        }
        const double end = r.map.seconds_at_tick(r.limit_tick);
        // Drawing between 0 and the time of the last tick keeps each position convertible, so
        // value() has a result to return.
        std::uniform_real_distribution<double> seconds_dist(0.0, end);
        std::vector<double> seconds(400);
        for (auto& s : seconds) s = seconds_dist(rng);
        std::sort(seconds.begin(), seconds.end());
        std::uint64_t previous_tick = 0;
        for (double s : seconds) {
            const std::uint64_t t = r.map.tick_at_seconds(s).value();
            // Equality is allowed because nearby times can round to the same tick.
            ASSERT_GE(t, previous_tick);
            previous_tick = t;
        }
    }
}

TEST(TempoMapProperty, TimeGrowsWithTheTickOverTheWholeRange) {
    // Exact 128-bit products and one rounding keep the order even where doubles are coarse.
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<std::uint32_t> micros_dist(1, max_micros);
    for (int m = 0; m < 20; ++m) {
        std::vector<Tempo> tempos;
        // Dividing by 65 leaves room after the 64th point: 64 × step is still below the maximum,
        // so the product cannot wrap.
        const std::uint64_t step = std::numeric_limits<std::uint64_t>::max() / 65;
        for (std::uint64_t i = 1; i <= 64; ++i) tempos.push_back({i * step, micros_dist(rng)});
        const TempoMap map = *TempoMap::build(32767, tempos, {});
        std::vector<std::uint64_t> ticks(2000);
        // Raw generator output covers all 64 bits; the top tick is added by hand because a draw
        // would hardly hit it.
        for (auto& t : ticks) t = rng();
        ticks.push_back(std::numeric_limits<std::uint64_t>::max());
        std::sort(ticks.begin(), ticks.end());
        double previous = 0.0;
        for (std::uint64_t t : ticks) {
            const double s = map.seconds_at_tick(t);
            ASSERT_TRUE(std::isfinite(s));
            ASSERT_GE(s, previous);
            previous = s;
        }
    }
}

}  // namespace
}  // namespace velmora::project
