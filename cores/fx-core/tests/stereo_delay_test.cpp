/*
 * Checks the stereo delay: times from milliseconds or beats, crossfades on a time change, ducking,
 * modulation, filters, idling and allocations. Most tests start from a plain wet-only setting and
 * change single values by index. An impulse shows a delay as the frame it comes out at, and a ramp
 * shows it as the difference between input and output, so even a moving delay can be read from the
 * sound. The tempo is passed with each frame.
 */
#include "velmora/fx/delay/stereo_delay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

constexpr double fs = 48000.0;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Wet only, no feedback, modulation, ducking or filters in the way.
StereoDelay::Values plain(double left_ms = 340.0, double right_ms = 435.0) {
    // Indices used below: 0 and 1 the times in ms, 2 feedback, 6 modulation rate in Hz, 7 its
    // depth in ms, 8 the phase between the sides, 9 ducking depth in dB, 12 dry/wet, 13 beats for
    // the left line.
    return {left_ms, right_ms, 0.0, 0.0, 0.0, 172800.0, 0.4, 0.0, 90.0, 0.0, 250.0, 1.0, 1.0, 0.0, 0.0};
}

StereoDelay make(const StereoDelay::Values& v, double rate = fs) {
    // Room for the longest time of 2000 ms plus 6 ms, and 3 more frames.
    const auto n = static_cast<std::uint64_t>(std::ceil(2.006 * rate)) + 3;
    return StereoDelay::create({n, n, rate}, v);
}

// The frame at which an impulse comes out of the left line.
std::int64_t left_impulse_frame(StereoDelay& d, double tempo, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        const auto [l, r] = d.process(i == 0 ? 1.0f : 0.0f, 0.0f, tempo);
        // The impulse enters at frame 0, so the index of the first sound is the delay in frames.
        // The −1 for no sound can't match an expected delay, which is at least 2.
        if (l != 0.0f) return static_cast<std::int64_t>(i);
    }
    return -1;
}

TEST(StereoDelay, BeatsBecomeMillisecondsWithTheirClampsAndTheTempoRule) {
    struct Case {
        double beats, tempo, ms;
    };
    const Case cases[] = {
        {0.0, 120.0, 340.0},   // beats 0: the ms value
        {1.0, 120.0, 500.0},   {4.0, 60.0, 2000.0},  // 4000 ms clamps
        {0.001, 120.0, 1.0},   {0.5, 0.0, 250.0},    // tempo 0 counts as 120
        {0.5, -1.0, 250.0},    {0.5, nan, 250.0},    {0.5, inf, 250.0},
    };
    for (const Case& c : cases) {
        // The time is beats · 60000 / tempo, held to 1..2000 ms: 1 beat at 120 is 500 ms, 0.001
        // beats would be 0.5 ms and becomes 1. The static function is checked first, then the same
        // case through a running delay.
        EXPECT_EQ(StereoDelay::line_ms(340.0, c.beats, c.tempo), c.ms) << c.beats << " beats at " << c.tempo;
        auto v = plain();
        v[13] = c.beats;
        StereoDelay d = make(v);
        const auto expected = static_cast<std::int64_t>(std::llround(c.ms * 48.0));
        // Delays below two samples sit at two.
        EXPECT_EQ(left_impulse_frame(d, c.tempo, 100000), std::max<std::int64_t>(expected, 2))
            << c.beats << " beats at " << c.tempo;
    }
}

TEST(StereoDelay, ImpulseAtTheSetDelayOnEachSide) {
    StereoDelay d = make(plain(10.0, 20.0));
    for (std::size_t i = 0; i < 2000; ++i) {
        const auto [l, r] = d.process(i == 0 ? 1.0f : 0.0f, i == 0 ? 1.0f : 0.0f, 120.0);
        // 10 ms is 480 frames and 20 ms is 960. All other frames must be exactly 0, so a
        // whole-frame delay may not smear the impulse over its neighbours.
        EXPECT_EQ(l, i == 480 ? 1.0f : 0.0f) << i;
        EXPECT_EQ(r, i == 960 ? 1.0f : 0.0f) << i;
    }
}

// With a ramp input x[t] = t the read at delay d gives t − d, so the crossfade weight shows as
// w = (t − from − y) / (to − from).
TEST(StereoDelay, TimeChangeCrossfadesOver24MsWithSmoothstepAndALateTargetWaits) {
    StereoDelay d = make(plain(340.0, 340.0));
    std::int64_t t = 0;
    double y = 0.0;
    auto frame = [&] {
        y = d.process(static_cast<float>(t), 0.0f, 120.0).first;
        ++t;
        return y;
    };
    while (t < 30000) frame();  // both delays read the ramp, not the silence before it
    auto v = plain(500.0, 340.0);
    d.update_parameters(v);
    // 340 ms and 500 ms in frames at 48 kHz.
    constexpr double from = 16320.0, to = 24000.0;
    for (std::uint64_t p = 0; p < 1152; ++p) {
        if (p == 500) {
            // Arrives in the middle of a fade. It must wait, otherwise the weights checked below
            // would jump from this frame on.
            auto late = plain(400.0, 340.0);
            d.update_parameters(late);
        }
        const double out = frame();
        const double w = (static_cast<double>(t - 1) - from - out) / (to - from);
        const double s = static_cast<double>(p) / 1152.0;
        // Smoothstep: frame 0 still has weight 0, frame 576 is half-way with 0.5. Near 13680 a
        // float resolves about 0.001, some 1.3e-7 of the 7680-frame distance, so the tolerance
        // covers rounding.
        ASSERT_NEAR(w, s * s * (3.0 - 2.0 * s), 2e-6) << p;
    }
    // The first fade has ended on 500 ms; the waiting target starts the next fade from there.
    EXPECT_EQ(d.fade_left.position, 1152u);
    EXPECT_EQ(d.fade_left.to, to);
    // The waiting target is taken up only by the next frame, which starts a new fade from 24000 to
    // 400 · 48 = 19200.
    frame();
    EXPECT_EQ(d.fade_left.from, to);
    EXPECT_EQ(d.fade_left.to, 19200.0);
    EXPECT_EQ(d.fade_left.position, 1u);
    for (std::uint64_t p = 1; p < 1152; ++p) frame();
    frame();
    EXPECT_EQ(y, static_cast<double>(t - 1 - 19200)) << "settled on the new delay alone";
}

TEST(StereoDelay, DuckingSettlesAtItsDepth) {
    for (const double depth : {0.0, 30.0}) {
        auto v = plain(10.0, 10.0);
        v[9] = depth;
        StereoDelay d = make(v);
        float y = 0.0f;
        for (int i = 0; i < 4800; ++i) y = d.process(1.0f, 1.0f, 120.0).first;
        // A constant input of 1 comes out at the ducked gain: 30 dB gives 10^(−1.5), about 0.0316,
        // and 0 dB gives 1.
        EXPECT_NEAR(y, std::pow(10.0, -depth / 20.0), 1e-5) << depth;
    }
}

TEST(StereoDelay, ModulationDepthShowsAsDelayDeviation) {
    for (const double phase : {90.0, 180.0}) {
        auto v = plain(50.0, 50.0);
        v[6] = 4.0;   // Hz
        v[7] = 2.0;   // ms: 96 samples
        v[8] = phase;
        StereoDelay d = make(v);
        double max_l = 0.0, min_l = 0.0, worst_sum = 0.0;
        for (std::int64_t t = 0; t < 30000; ++t) {
            const auto [l, r] = d.process(static_cast<float>(t), static_cast<float>(t), 120.0);
            // Until the ramp has passed the longest delay, 2400 + 96 frames, the line still reads
            // the silence before it.
            if (t < 2500) continue;
            // The ramp's output is t − delay, so this is the distance of the current delay from
            // the 2400 frames of the base.
            const double dev_l = static_cast<double>(t) - 2400.0 - l;
            const double dev_r = static_cast<double>(t) - 2400.0 - r;
            max_l = std::max(max_l, dev_l);
            min_l = std::min(min_l, dev_l);
            // At 180 degrees the right side swings against the left, so the two deviations should
            // cancel in each frame.
            if (phase == 180.0) worst_sum = std::max(worst_sum, std::fabs(dev_l + dev_r));
        }
        EXPECT_NEAR(max_l, 96.0, 0.05) << phase;
        EXPECT_NEAR(min_l, -96.0, 0.05) << phase;
        if (phase == 180.0) {
            EXPECT_LT(worst_sum, 0.05) << "opposite modulations";
        }
    }
}

TEST(StereoDelay, DryWetZeroIsBitExactAndSilenceEndsIdle) {
    auto v = plain();
    v[2] = 0.6;
    // Feedback keeps running behind a fully dry output, so the exact match also shows that nothing
    // of the lines leaks through.
    v[12] = 0.0;
    StereoDelay d = make(v);
    const auto noise = probe::noise(4800, 3);
    for (const double x : noise) {
        const auto f = static_cast<float>(x);
        const auto [l, r] = d.process(f, -f, 120.0);
        ASSERT_EQ(l, f);
        ASSERT_EQ(r, -f);
    }
    // The output was dry, but the lines still hold sound, and that counts.
    EXPECT_FALSE(d.is_idle());
    auto quiet = plain();
    d.update_parameters(quiet);  // feedback 0: the lines empty once overwritten
    const auto frames = probe::runs_until_idle([&] { d.process(0.0f, 0.0f, 120.0); }, [&] { return d.is_idle(); },
                                               400000);
    ASSERT_TRUE(frames.has_value());
    // One pass over the line overwrites it with silence; a further second is left for the
    // remaining state to settle.
    EXPECT_LE(*frames, d.left.history.length() + 48000);
}

TEST(StereoDelay, FeedbackLowCutZeroKeepsItsStateAtZero) {
    auto v = plain(10.0, 10.0);
    v[2] = 0.5;
    StereoDelay d = make(v);
    for (const double x : probe::noise(9600, 5)) d.process(static_cast<float>(x), 0.0f, 120.0);
    EXPECT_EQ(d.low_left, 0.0f);
    // Shows that the feedback path did carry signal, so the zero above comes from the cut being
    // off.
    EXPECT_NE(d.high_left, 0.0f);
}

TEST(StereoDelay, ProcessUpdateAndResetDoNotAllocate) {
    StereoDelay d = make(StereoDelay::Values{340, 435, 0.38, 0.35, 95, 6500, 0.4, 0.22, 90, 6, 250, 1.3, 0.25, 0, 1});
    auto v = d.values;
    // The new left time starts a crossfade inside the counted stretch, and the tempo changes there
    // too.
    v[0] = 500.0;
    const auto count = probe::allocations_during([&] {
        for (int i = 0; i < 4800; ++i) d.process(0.5f, -0.25f, 120.0);
        d.update_parameters(v);
        for (int i = 0; i < 4800; ++i) d.process(0.5f, -0.25f, 97.0);
        d.reset();
    });
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(d.is_idle());
}

}  // namespace
}  // namespace velmora::fx
