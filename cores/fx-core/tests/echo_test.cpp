#include "velmora/fx/delay/echo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

constexpr float rate = 48000.0f;

// 500 ms of history.
Echo make(const EchoSettings& s) { return Echo::create({24004, rate}, s); }

struct Stereo {
    std::vector<double> left, right;
};

Stereo run(Echo& e, std::size_t frames, float impulse_l = 1.0f, float impulse_r = 0.0f) {
    Stereo out{std::vector<double>(frames), std::vector<double>(frames)};
    for (std::size_t i = 0; i < frames; ++i) {
        float l = i == 0 ? impulse_l : 0.0f, r = i == 0 ? impulse_r : 0.0f;
        e.process(&l, &r, 1);
        out.left[i] = l;
        out.right[i] = r;
    }
    return out;
}

double window_sum(const std::vector<double>& x, std::size_t from, std::size_t length) {
    double s = 0.0;
    for (std::size_t i = from; i < from + length && i < x.size(); ++i) s += x[i];
    return s;
}

TEST(Echo, RepeatsLandOnTheirSideAndDecayByTheFeedback) {
    constexpr std::size_t delay = 480;  // 10 ms
    for (const bool ping_pong : {false, true}) {
        // The highest low-pass: its DC gain is 1, so each repeat's area is the feedback times the last.
        Echo e = make({10.0, 0.5, 1.0, 172800.0, 0.0, ping_pong});
        const Stereo y = run(e, 6 * delay);
        EXPECT_EQ(y.left[delay], 1.0) << ping_pong;  // the first repeat is the unfiltered read
        for (std::size_t i = 0; i < delay; ++i) ASSERT_EQ(y.left[i], 0.0);
        double previous = 1.0;
        for (std::size_t k = 2; k <= 5; ++k) {
            const bool on_right = ping_pong && k % 2 == 0;
            const double here = window_sum(on_right ? y.right : y.left, k * delay, delay);
            const double there = window_sum(on_right ? y.left : y.right, k * delay, delay);
            EXPECT_EQ(there, 0.0) << "repeat " << k << " ping pong " << ping_pong;
            EXPECT_NEAR(probe::db(here / previous), probe::db(0.5), 0.01) << "repeat " << k << " ping pong " << ping_pong;
            EXPECT_EQ(window_sum(on_right ? y.right : y.left, k * delay - 8, 8), 0.0) << "nothing before the repeat";
            previous = here;
        }
    }
}

TEST(Echo, DryWetZeroIsTheExactInput) {
    Echo e = make({25.0, 0.9, 0.0, 3000.0, 80.0, true});
    e.set_offset_ms(5.0);
    e.wet.set_cutoffs(100.0, 5000.0);
    e.wet.set_width(1.7);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < 5000; ++i) {
        const float in_l = u(rng), in_r = u(rng);
        float l = in_l, r = in_r;
        e.process(&l, &r, 1);
        ASSERT_EQ(l, in_l);
        ASSERT_EQ(r, in_r);
    }
}

TEST(Echo, DelayClampsAndOffset) {
    // 0 ms reads at one sample; a delay past the capacity at N − 2.
    Echo shortest = make({0.0, 0.0, 1.0, 4500.0, 0.0, false});
    EXPECT_EQ(shortest.delay, 1.0);
    EXPECT_EQ(run(shortest, 4).left[1], 1.0);
    Echo longest = make({5000.0, 0.0, 1.0, 4500.0, 0.0, false});
    EXPECT_EQ(longest.delay, 24002.0);
    EXPECT_EQ(run(longest, 24003).left[24002], 1.0);

    // +10 ms: the right channel 480 samples after the left.
    Echo offset = make({10.0, 0.0, 1.0, 4500.0, 80.0, false});
    offset.set_offset_ms(10.0);
    const Stereo y = run(offset, 1500, 1.0f, 1.0f);
    EXPECT_EQ(y.left[480], 1.0);
    EXPECT_EQ(y.right[960], 1.0);
    EXPECT_EQ(window_sum(y.right, 0, 960), 0.0);
    // Once running, the offset glides at a quarter sample per frame.
    const double before = offset.offset;
    offset.set_offset_ms(-10.0);
    float l = 0.0f, r = 0.0f;
    offset.process(&l, &r, 1);
    EXPECT_EQ(offset.offset, before - 0.25);
}

TEST(Echo, DelayChangesGlideWithoutAClick) {
    // A 200 Hz sine through a fully wet echo; 350 ms to 351 ms with a 1 ms glide time.
    Echo e = make({350.0, 0.0, 1.0, 20000.0, 1.0, false});
    const auto sine = probe::sine(200.0, rate, 60000, 0.9);
    std::vector<double> out;
    for (std::size_t i = 0; i < sine.size(); ++i) {
        if (i == 30000) e.set_parameters({351.0, 0.0, 1.0, 20000.0, 1.0, false});
        const double before = e.delay;
        float l = static_cast<float>(sine[i]), r = l;
        e.process(&l, &r, 1);
        ASSERT_LE(std::fabs(e.delay - before), 0.5) << "frame " << i;
        if (i == 30000) {
            EXPECT_EQ(e.delay - before, 0.5);  // 48 samples away: at the limit first
        }
        out.push_back(l);
    }
    EXPECT_NEAR(e.delay, 16848.0, 1e-9);
    double steady = 0.0, glide = 0.0;
    for (std::size_t i = 20000; i < 30000; ++i) steady = std::fmax(steady, std::fabs(out[i] - out[i - 1]));
    for (std::size_t i = 30000; i < 30200; ++i) glide = std::fmax(glide, std::fabs(out[i] - out[i - 1]));
    EXPECT_GT(steady, 0.02);
    // A glide of half a sample per frame speeds the read up 1.5 times at most.
    EXPECT_LE(glide, 1.55 * steady);

    // With no glide time the change lands at the next frame.
    Echo jump = make({350.0, 0.0, 1.0, 20000.0, 0.0, false});
    run(jump, 4);
    jump.set_parameters({351.0, 0.0, 1.0, 20000.0, 0.0, false});
    run(jump, 1);
    EXPECT_EQ(jump.delay, 16848.0);
}

TEST(Echo, IdleAfterTheTailAndAfterReset) {
    Echo e = make({10.0, 0.9, 0.5, 2000.0, 80.0, true});
    e.wet.set_cutoffs(80.0, 8000.0);
    EXPECT_TRUE(e.is_idle());
    float l = 1.0f, r = -0.5f;
    e.process(&l, &r, 1);
    EXPECT_FALSE(e.is_idle());
    const auto frames = probe::runs_until_idle(
        [&] {
            float a = 0.0f, b = 0.0f;
            e.process(&a, &b, 1);
        },
        [&] { return e.is_idle(); }, 2'000'000);
    ASSERT_TRUE(frames.has_value());
    EXPECT_GT(*frames, 480u * 100);  // 0.9 per repeat: hundreds of repeats to leave f32

    // One non-zero sample anywhere keeps it busy; reset clears everything.
    Echo f = make({10.0, 0.5, 0.5, 4500.0, 80.0, false});
    f.left.store(1234, 1e-3f);
    EXPECT_FALSE(f.is_idle());
    run(f, 10);
    f.set_parameters({20.0, 0.5, 0.5, 4500.0, 80.0, false});
    f.reset();
    EXPECT_TRUE(f.is_idle());
    EXPECT_FALSE(f.started);
    EXPECT_EQ(f.delay, f.delay_target);
    EXPECT_EQ(f.position, 0u);
}

TEST(Echo, ProcessSettingsAndResetDoNotAllocate) {
    Echo e = make({120.0, 0.6, 0.4, 3000.0, 80.0, true});
    const auto noise = probe::noise(4096, 3, 0.5);
    std::vector<float> l(noise.begin(), noise.end()), r(noise.rbegin(), noise.rend());
    const auto count = probe::allocations_during([&] {
        e.process(l.data(), r.data(), l.size());
        e.set_parameters({200.0, 0.7, 0.5, 2500.0, 40.0, false});
        e.set_offset_ms(3.0);
        e.wet.set_cutoffs(50.0, 7000.0);
        e.wet.set_width(0.5);
        e.process(l.data(), r.data(), l.size());
        e.reset();
    });
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace velmora::fx
