/*
 * Checks the history storage of the delay effects from the bottom up: the buffer's running count
 * of nonzero samples, the ring writes and interpolated reads of a delay line, the blended reads of
 * a left/right pair, and the stage that shapes the wet signal. The expected values rest on lines
 * filled so that the sample at a given delay is known in advance, which lets a read be compared
 * with plain arithmetic, mostly exactly. Delay 1 is the newest sample, and a full line's oldest
 * sample sits at the write position.
 */
#include "velmora/fx/history/history_buffer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/fx/history/wet_stage.hpp"

namespace velmora::fx {
namespace {

// Recounts from scratch what the buffer tracks incrementally. NaN compares unequal to zero and so
// counts as nonzero, while −0.0 compares equal and does not.
std::uint64_t scan(const HistoryBuffer& h) {
    std::uint64_t n = 0;
    for (const float s : h.samples) n += s != 0.0f ? 1 : 0;
    return n;
}

// A line whose sample at whole delay k is `value(k)` for k = 1..length.
template <typename F>
DelayLine line_with(std::uint64_t length, std::uint64_t position, F value) {
    DelayLine line = DelayLine::zeroed(length);
    line.position = position;
    // Writing from the largest delay down leaves value(1) as the newest sample. Exactly `length`
    // writes also bring the position back to where it started, so callers pick different start
    // slots to move the wrap point through the data.
    for (std::uint64_t k = length; k >= 1; --k) line.write(static_cast<float>(value(k)));
    return line;
}

TEST(HistoryBuffer, CountMatchesAScanAfterRandomWrites) {
    const float specials[] = {0.0f,
                              -0.0f,
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::denorm_min(),
                              -1e-40f,
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::infinity(),
                              1.0f};
    std::mt19937_64 rng(77);
    DelayLine line = DelayLine::zeroed(97);
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t pick = rng() % 12;
        // Two thirds of the writes are special values, so zeros, NaN and denormals keep replacing
        // one another in the 97 slots. The remaining writes lie between −1 and 1 in steps of
        // 0.001.
        const float v = pick < 8 ? specials[pick] : static_cast<float>(static_cast<double>(rng() % 2001) - 1000.0) * 1e-3f;
        line.write(v);
        if (i % 997 == 0) {
            ASSERT_EQ(line.history.nonzero, scan(line.history)) << "after write " << i;
        }
    }
    EXPECT_EQ(line.history.nonzero, scan(line.history));
    // Clearing zeroes the samples, the count and the position but keeps the length, so the line
    // can be reused without a new allocation.
    line.clear();
    EXPECT_EQ(line.history.nonzero, 0u);
    EXPECT_EQ(scan(line.history), 0u);
    EXPECT_EQ(line.history.length(), 97u);
    EXPECT_EQ(line.position, 0u);
}

TEST(HistoryBuffer, WriteRuleCases) {
    HistoryBuffer fresh = HistoryBuffer::zeroed(5);
    EXPECT_EQ(fresh.samples.size(), 5u);
    // The capacity equals the length exactly, so the buffer holds no spare memory beyond what was
    // asked for.
    EXPECT_EQ(fresh.samples.capacity(), 5u);
    EXPECT_EQ(fresh.nonzero, 0u);

    DelayLine line = DelayLine::zeroed(3);
    line.write(0.0f);
    line.write(-0.0f);
    EXPECT_EQ(line.history.nonzero, 0u);
    line.write(1.0f);  // slot 2, the last: the position wraps to 0
    EXPECT_EQ(line.history.nonzero, 1u);
    EXPECT_EQ(line.position, 0u);
    EXPECT_EQ(line.at(1), 1.0f);  // newest
    // These two writes replace the zeros in slots 0 and 1 and leave the position at slot 2. With
    // length 3, delays 0 and 3 therefore name the same slot, and the count stands at 3 before the
    // next write drops it to 2.
    line.write(2.0f);
    line.write(3.0f);
    EXPECT_EQ(line.at(1), 3.0f);
    EXPECT_EQ(line.at(3), 1.0f);
    EXPECT_EQ(line.at(0), 1.0f);  // the slot at the position holds the oldest
    line.write(0.0f);             // overwrites the 1.0
    EXPECT_EQ(line.history.nonzero, 2u);
}

// Each entry is a length in samples followed by a byte size. The 999 beside length 12 and the zero
// sizes further down would show up as wrong lengths if the second number were read. A length of 0
// is a valid, empty history.
TEST(HistorySet, HoldsZeroedHistoriesOfThePlannedLengthsInOrder) {
    // The byte sizes are the plan's and are not used.
    const auto four = HistorySet<4>::zeroed({{{4, 16}, {0, 0}, {12, 999}, {1, 4}}});
    const std::uint64_t lengths[] = {4, 0, 12, 1};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(four.histories[k].length(), lengths[k]) << k;
        EXPECT_EQ(scan(four.histories[k]), 0u);
        EXPECT_EQ(four.histories[k].nonzero, 0u);
    }
    const auto six = HistorySet<6>::zeroed({{{1, 4}, {2, 8}, {3, 12}, {4, 16}, {5, 20}, {6, 24}}});
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(six.histories[k].length(), k + 1);
    const auto eight = HistorySet<8>::zeroed({{{8, 0}, {7, 0}, {6, 0}, {5, 0}, {4, 0}, {3, 0}, {2, 0}, {1, 0}}});
    for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(eight.histories[k].length(), 8 - k);
}

TEST(DelayLine, CubicReadIsExactOnRampsAndAtWholeDelays) {
    // Sample at delay k is k: the cubic read returns the delay itself (from delay 2 on; below, the
    // newer neighbour is the oldest sample).
    const DelayLine ramp = line_with(64, 17, [](std::uint64_t k) { return static_cast<double>(k); });
    // A cubic read at delay d touches the whole delays from floor(d) − 1 to floor(d) + 2. The
    // largest value here thus reads delays 60 to 63 of 64, and no fractional delay below 2 is
    // listed because the ramp breaks at delay 0.
    for (const double d : {1.0, 2.0, 2.5, 7.125, 30.75, 61.0, 61.5, 61.9990234375})
        EXPECT_EQ(ramp.read_cubic(d), static_cast<float>(d)) << "delay " << d;

    // Any content: a whole delay returns that sample; delay 1 is the newest.
    std::mt19937 rng(5);
    std::normal_distribution<float> normal;
    const DelayLine noise = line_with(40, 3, [&](std::uint64_t) { return normal(rng); });
    // The bound k + 2 keeps the oldest of the four points inside the 40 samples, although it has
    // no weight at a whole delay.
    for (std::uint64_t k = 1; k + 2 <= 40; ++k) EXPECT_EQ(noise.read_cubic(static_cast<double>(k)), noise.at(k));
    DelayLine fresh = DelayLine::zeroed(8);
    fresh.write(0.5f);
    EXPECT_EQ(fresh.read_cubic(1.0), 0.5f);
}

TEST(DelayLine, ModulatedFractionalAndTapReads) {
    const DelayLine ramp = line_with(64, 40, [](std::uint64_t k) { return 10.0 * static_cast<double>(k); });
    struct Modulated {
        double center, offset, delay;
    };
    // The expected delays follow center + offset held between 2 and 2·center − 2. For center 10
    // that is 2 to 18, so −10 becomes 2 and 30 becomes 18; for center 2 only 2 remains. A NaN
    // offset lands on the upper end. On a straight ramp the cubic and linear results agree, so
    // this checks the delay rather than the curve.
    for (const Modulated& c : {Modulated{10, -20, 2}, Modulated{10, 20, 18}, Modulated{10, 0.5, 10.5},
                               Modulated{2, 5, 2}, Modulated{10, std::nan(""), 18}}) {
        const auto [cubic, linear] = ramp.read_modulated(c.center, c.offset);
        EXPECT_EQ(cubic, static_cast<float>(10.0 * c.delay)) << c.center << " " << c.offset;
        EXPECT_EQ(linear, static_cast<float>(10.0 * c.delay)) << c.center << " " << c.offset;
    }

    DelayLine line = DelayLine::zeroed(16);
    line.write(4.0f);
    line.write(2.0f);  // newest
    // The first argument stands in for the sample at delay 0, so delays below 1 blend it with the
    // newest stored one: 0.5 gives (1 + 2) / 2 = 1.5. From delay 1 on only stored samples count,
    // and 1.5 gives (2 + 4) / 2 = 3.
    EXPECT_EQ(line.read_fractional(1.0f, 0.0), 1.0f);
    EXPECT_EQ(line.read_fractional(1.0f, 0.5), 1.5f);
    EXPECT_EQ(line.read_fractional(1.0f, 1.0), 2.0f);
    EXPECT_EQ(line.read_fractional(1.0f, 1.5), 3.0f);
    EXPECT_EQ(line.read_fractional(1.0f, 2.0), 4.0f);

    TapTable taps{};
    taps[3] = {1.0, 2.0, 0.0f};
    EXPECT_EQ(line.read_tap(taps, 3), 2.0f);  // mix 0: the from-delay only
    taps[3].mix = 1.0f;
    EXPECT_EQ(line.read_tap(taps, 3), 4.0f);  // mix 1: the to-delay only
    // 2.0 + 0.25 · (4.0 − 2.0) = 2.5.
    taps[3].mix = 0.25f;
    EXPECT_EQ(line.read_tap(taps, 3), 2.5f);
    // Slot 0 at the position is still zero here, so the result is (0 + 2) / 2 = 1.
    taps[0] = {0.5, 0.5, 1.0f};  // below one sample: delays 0 and 1, slot 0 at the position
    EXPECT_EQ(line.read_tap(taps, 0), 1.0f);
}

TEST(DelayPair, SwitchAndCrossfadeReads) {
    DelayPair pair{line_with(32, 0, [](std::uint64_t k) { return static_cast<double>(k); }),
                   line_with(32, 9, [](std::uint64_t k) { return -2.0 * static_cast<double>(k); })};
    TapTable taps{};
    taps[1] = {0.0, 4.0, 1.0f};
    taps[6] = {5.0, 8.0, 0.5f};  // reads 6.5 on the left
    const auto settled = pair.read_tap_switch({6, 1, 1.0f}, taps);
    EXPECT_EQ(settled.first, 4.0);
    EXPECT_EQ(settled.second, -8.0);
    // The switch blends two taps that may themselves be mid-blend: tap 6 gives 6.5 and tap 1 gives
    // 4, so halfway is 5.25. The right line holds −2 times the left's values, hence −10.5.
    const auto halfway = pair.read_tap_switch({6, 1, 0.5f}, taps);
    EXPECT_EQ(halfway.first, 5.25);
    EXPECT_EQ(halfway.second, -10.5);

    const auto to = pair.read_cubic_crossfade({3.0, 5.5, 1.0f});
    EXPECT_EQ(to.first, 5.5f);
    EXPECT_EQ(to.second, -11.0f);
    // 0.8 · 3 + 0.2 · 5.5 = 3.5. Since 0.2 has no exact float form, this comparison allows
    // rounding.
    const auto blend = pair.read_cubic_crossfade({3.0, 5.5, 0.2f});
    EXPECT_FLOAT_EQ(blend.first, 3.5f);
    EXPECT_FLOAT_EQ(blend.second, -7.0f);
}

TEST(DelayLineDeathTest, ReadsOutsideTheHistoryStop) {
    const DelayLine line = DelayLine::zeroed(8);
    EXPECT_DEATH((void)line.read_cubic(7.5), "history read outside its length");  // needs delay 9 of 8
    EXPECT_DEATH((void)line.read_cubic(0.5), "below one sample");
    EXPECT_DEATH((void)line.read_tap(TapTable{}, 8), "tap index");
    // A center below 2 would leave no valid range between 2 and 2·center − 2, so it stops instead
    // of clamping.
    EXPECT_DEATH((void)line.read_modulated(1.5, 0.0), "center");
}

TEST(WetStage, WidthCases) {
    struct Case {
        double width;
        float l, r, out_l, out_r;
    };
    // Output is mid plus or minus width times side. For 0.5 and 0.25 the mid is 0.375 and the side
    // 0.125, so width 2 gives 0.625 and 0.125.
    const Case cases[] = {
        {1.0, 0.3f, -0.7f, 0.3f, -0.7f},      // identity, both sections off
        {0.0, 0.25f, -0.75f, -0.25f, -0.25f},  // mono sum halved
        {2.0, 0.5f, 0.25f, 0.625f, 0.125f},  // side doubled
        {5.0, 0.5f, 0.25f, 0.625f, 0.125f},  // clamped to 2
    };
    for (const Case& c : cases) {
        WetStage s = WetStage::create(48000.0);
        s.set_width(c.width);
        const auto [l, r] = s.process(c.l, c.r);
        EXPECT_EQ(l, c.out_l) << "width " << c.width;
        EXPECT_EQ(r, c.out_r) << "width " << c.width;
        EXPECT_TRUE(s.active);
    }
}

TEST(WetStage, SettingsApplyAtOnceBeforeTheFirstFrameAndGlideAfter) {
    WetStage s = WetStage::create(48000.0);
    s.set_width(0.0);
    s.set_width(std::nan(""));  // ignored
    EXPECT_EQ(s.width, 0.0);
    s.set_cutoffs(0.0, 1000.0);
    EXPECT_EQ(s.tone.high_cut.mix, 1.0);
    // The first processed frame ends the phase in which settings jump; later changes only move
    // targets.
    s.process(1.0f, 1.0f);
    s.set_width(2.0);
    s.set_cutoffs(0.0, 0.0);
    s.process(0.0f, 0.0f);
    // Spread over 12 ms, or 576 frames, a change of 2.0 moves by roughly 2/576 = 0.0035 in the
    // first frame.
    EXPECT_GT(s.width, 0.0);
    EXPECT_LT(s.width, 0.01);  // one 12 ms step
    EXPECT_GT(s.tone.high_cut.mix, 0.99);
    EXPECT_FALSE(s.is_silent());
    // Reset finishes pending glides by jumping to their targets, and also empties the filters and
    // clears the active flag.
    s.reset();
    EXPECT_EQ(s.width, 2.0);
    EXPECT_EQ(s.tone.high_cut.mix, 0.0);
    EXPECT_TRUE(s.is_silent());
    EXPECT_FALSE(s.active);
}

TEST(DelayLine, ReadsAndWritesDoNotAllocate) {
    DelayPair pair{DelayLine::zeroed(64), DelayLine::zeroed(64)};
    // Construction may allocate, so the lines and the stage are built before counting starts.
    WetStage wet = WetStage::create(48000.0);
    wet.set_cutoffs(40.0, 9000.0);
    TapTable taps{};
    taps[2] = {3.0, 9.5, 0.5f};
    float sink = 0.0f;
    const auto count = probe::allocations_during([&] {
        for (int i = 0; i < 1000; ++i) {
            pair.left.write(static_cast<float>(i));
            pair.right.write(static_cast<float>(-i));
            sink += pair.left.read_cubic(3.5) + pair.left.read_modulated(10.0, 3.0).first +
                    pair.right.read_fractional(1.0f, 0.3) + static_cast<float>(pair.read_tap_switch({2, 2, 1.0f}, taps).first) +
                    pair.read_cubic_crossfade({2.0, 4.0, 0.5f}).second + wet.process(static_cast<float>(i % 7), 0.0f).first;
        }
        pair.left.clear();
        wet.reset();
    });
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace velmora::fx
