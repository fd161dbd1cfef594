#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "velmora/dsp/delay.hpp"
#include "velmora/synth/latency/latency_delay.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth {
namespace {

LatencyDelay make_line(const LatencyDelaySpec& spec) {
    auto line = LatencyDelay::create(spec);
    EXPECT_TRUE(line.has_value());
    return std::move(*line);
}

TEST(LatencyDelay, IntegerLineDelaysByItsLength) {
    LatencyDelay line = make_line({DelayMode::Integer, 0.0f, 3, 3});
    std::vector<float> out;
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) {
        const StereoFrame f = line.process({v, -v});
        EXPECT_EQ(f.right, -f.left);
        out.push_back(f.left);
    }
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 1, 2}));
    EXPECT_EQ(line.write_index(), 2u);
}

TEST(LatencyDelay, SoundingFramesFollowWhatTheRingHolds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        StereoFrame frame;
        std::uint64_t sounding;  // after feeding it once into an empty line of 4
    };
    const Row rows[] = {
        {{0.0f, 0.0f}, 0},
        {{0.0f, -0.0f}, 0},
        {{-0.0f, -0.0f}, 0},
        {{0.0f, nan}, 1},
        {{nan, 0.0f}, 1},
        {{1e-45f, 0.0f}, 1},
        {{0.0f, -0.5f}, 1},
    };
    for (const Row& row : rows) {
        LatencyDelay line = make_line({DelayMode::Integer, 0.0f, 4, 4});
        line.process(row.frame);
        EXPECT_EQ(line.sounding_frames(), row.sounding) << row.frame.left << ", " << row.frame.right;
    }

    // A line that held sound is silent again after L silent frames.
    LatencyDelay line = make_line({DelayMode::Fractional, 0.5f, 70, 5});
    for (int i = 0; i < 90; ++i) line.process({static_cast<float>(i % 3), 0.0f});
    EXPECT_EQ(line.sounding_frames(), 47u);  // frames 20..89 held, 23 of them silent
    for (int i = 0; i < 69; ++i) line.process({0.0f, -0.0f});
    EXPECT_EQ(line.sounding_frames(), 1u);
    line.process({0.0f, 0.0f});
    EXPECT_EQ(line.sounding_frames(), 0u);
}

// An impulse through a fractional line comes out as the kernel, starting `delay` frames late,
// so its centre lies at delay + 31 + fraction.
TEST(LatencyDelay, FractionalImpulseIsTheKernelAfterTheIntegerPart) {
    for (const float fraction : {0.25f, 0.5f, 0.9f}) {
        SCOPED_TRACE(fraction);
        const std::uint64_t length = 73;
        const std::uint64_t delay = 9;
        LatencyDelay line = make_line({DelayMode::Fractional, fraction, length, delay});
        const dsp::FractionalDelayKernel kernel = dsp::fractional_delay::kaiser_sinc_kernel(fraction);
        // Start past the ring's end so that the taps wrap around it.
        for (int i = 0; i < 50; ++i) line.process({0.0f, 0.0f});
        std::vector<StereoFrame> out;
        for (std::uint64_t i = 0; i < 200; ++i) out.push_back(line.process({i == 0 ? 1.0f : 0.0f, i == 0 ? -2.0f : 0.0f}));
        for (std::uint64_t t = 0; t < out.size(); ++t) {
            const bool inside = t >= delay && t < delay + 64;
            const double expected = inside ? kernel[t - delay] : 0.0;
            EXPECT_NEAR(out[t].left, expected, 1e-6) << t;
            EXPECT_NEAR(out[t].right, -2.0 * expected, 2e-6) << t;
        }
        // The response's group delay at a low frequency is the whole delay.
        const double w = 0.01;
        double re = 0, im = 0, ramp_re = 0, ramp_im = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double t = static_cast<double>(i);
            const double x = out[i].left;
            re += x * std::cos(w * t);
            im -= x * std::sin(w * t);
            ramp_re += t * x * std::cos(w * t);
            ramp_im -= t * x * std::sin(w * t);
        }
        const double group_delay = (ramp_re * re + ramp_im * im) / (re * re + im * im);
        EXPECT_NEAR(group_delay, 9.0 + 31.0 + fraction, 0.01);
    }
}

TEST(LatencyDelay, DelayZeroReadsTheFrameJustWrittenAndShortRingsWrapTwice) {
    // Tap 0 of a delay-0 line is the newest frame: a constant input comes out at once, scaled by
    // the taps' sum.
    LatencyDelay direct = make_line({DelayMode::Fractional, 0.5f, 64, 0});
    const dsp::FractionalDelayKernel kernel = dsp::fractional_delay::kaiser_sinc_kernel(0.5f);
    EXPECT_EQ(direct.process({1.0f, 0.0f}).left, kernel[0]);

    // A ring shorter than the kernel reads frames more than once; a constant fills it at once.
    LatencyDelay short_ring = make_line({DelayMode::Fractional, 0.5f, 5, 2});
    StereoFrame last;
    for (int i = 0; i < 5; ++i) last = short_ring.process({1.0f, 1.0f});
    double sum = 0.0;
    for (float tap : kernel) sum += tap;
    EXPECT_EQ(last.left, static_cast<float>(sum));
}

TEST(LatencyDelay, ProcessingNeitherAllocatesNorFrees) {
    LatencyDelay integer = make_line({DelayMode::Integer, 0.0f, 100, 100});
    LatencyDelay fractional = make_line({DelayMode::Fractional, 0.25f, 73, 9});
    float sum = 0.0f;
    const testing::AllocationCounter counter;
    for (int i = 0; i < 500; ++i) {
        sum += integer.process({1.0f, 0.5f}).left + fractional.process({0.5f, 1.0f}).right;
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
    EXPECT_GT(sum, 0.0f);
}

TEST(LatencyDelayDeathTest, AnEmptyRingOrADelayPastItStopsWithTheIndexCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LatencyDelay empty = make_line({DelayMode::Integer, 0.0f, 0, 0});
    EXPECT_DEATH(empty.process({1.0f, 1.0f}), "^index out of bounds: the len is 0 but the index is 0\n$");
    EXPECT_DEATH((void)LatencyDelay::create({DelayMode::Fractional, 0.5f, 70, 71}),
                 "^index out of bounds: the len is 70 but the index is 71\n$");
    EXPECT_DEATH((void)LatencyDelay::create({DelayMode::Fractional, 1.0f, 70, 5}), "fraction > 0.0 && fraction < 1.0");
}

}  // namespace
}  // namespace velmora::synth
