/*
 * Checks the stereo bus, an optional compressor with a ceiling guard that cuts its gain at once
 * and releases it slowly. With the compressor switched off, compress_frame shows the guard alone,
 * which most tests rely on. They read guard.gain and compressor.gain_db directly after a frame, an
 * update_parameters or a reset, and largely compare without tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/fx/dynamics/stereo_bus.hpp"

namespace velmora::fx {
namespace {

constexpr float fs = 48000.0f;

// The tests change these by index: 0 compressor switch, 2 ratio, 7 ceiling, 8 release in ms.
std::vector<double> bus_values(double compressor = 0.0) { return {compressor, -20, 4, 10, 120, 6, 0, 0.95, 60}; }

TEST(StereoBus, InstantAttackDownToTheCeiling) {
    StereoBus bus = StereoBus::create(fs, bus_values());
    // The louder side sets one gain for both: 0.95 / 2.0 = 0.475, and −0.5 · 0.475 = −0.2375, so
    // the stereo balance is kept.
    const auto y = bus.compress_frame(2.0f, -0.5f);
    EXPECT_EQ(y[0], 0.95f);
    EXPECT_EQ(y[1], -0.2375f);
    EXPECT_EQ(bus.guard.gain, 0.475f);
}

TEST(StereoBus, ReleaseSnapsToExactlyOne) {
    StereoBus bus = StereoBus::create(fs, bus_values());
    bus.compress_frame(4.0f, 0.0f);
    float previous = bus.guard.gain;
    int frames = 0;
    // Exact comparison on purpose: without the snap the gain would stall just below 1 and the loop
    // would run into its frame limit. The 0.1 input stays under the ceiling, so only the release
    // moves the gain.
    while (bus.guard.gain != 1.0f) {
        bus.compress_frame(0.1f, -0.1f);
        ASSERT_GE(bus.guard.gain, previous);
        previous = bus.guard.gain;
        ASSERT_LT(++frames, 48000);
    }
    // 60 ms release from 0.2375: the f32 step stalls about 8.6e-5 below 1, ln(0.76/8.6e-5) = 9.1
    // time constants in, and the stalled release ends at 1.
    EXPECT_NEAR(frames, 9.1 * 2880, 0.05 * 9.1 * 2880);
    // A longer release has smaller steps and so stalls further below 1; the snap has to work over
    // the whole range.
    for (float release_ms : {1.0f, 500.0f, 5000.0f}) {
        auto v = bus_values();
        v[8] = release_ms;
        StereoBus slow = StereoBus::create(fs, v);
        slow.compress_frame(4.0f, 0.0f);
        for (int n = 0; n < 100 * 48000 && slow.guard.gain != 1.0f; ++n) slow.compress_frame(0.1f, 0.1f);
        EXPECT_EQ(slow.guard.gain, 1.0f) << release_ms;
    }
    // Bit-exact passage is possible only because the gain is exactly 1.
    EXPECT_EQ(bus.compress_frame(0.3f, 0.2f)[0], 0.3f);
}

TEST(StereoBus, RandomLoudFramesNeverExceedTheCeiling) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> loud(-40.0f, 40.0f);
    std::uniform_real_distribution<double> ceiling(0.01, 1.0);
    for (double compressor : {0.0, 1.0}) {
        auto v = bus_values(compressor);
        v[7] = ceiling(rng);
        // The shortest release lets the gain climb back fastest between peaks, which puts the most
        // strain on the instant attack.
        v[8] = 1.0;
        StereoBus bus = StereoBus::create(fs, v);
        // The ceiling as the guard holds it, in float; the double in v could differ by rounding,
        // and the checks have no tolerance.
        const float c = bus.guard.ceiling;
        for (int n = 0; n < 500'000; ++n) {
            const float a = loud(rng) * (n % 5 == 0 ? 100.0f : 1.0f), b = loud(rng);
            const auto y = bus.compress_frame(a, b);
            ASSERT_LE(std::fabs(y[0]), c);
            ASSERT_LE(std::fabs(y[1]), c);
        }
    }
}

TEST(StereoBus, SettingsFallBackAndClamp) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double ceiling, release;
        float expected_ceiling, expected_release_ms;
    } cases[] = {{0.0, 60, 0.01f, 60}, {nan, nan, 0.95f, 60}, {2.0, 0.0, 1.0f, 1}, {0.5, 1e9, 0.5f, 5000}};
    // NaN falls back to the default (0.95 and 60 ms), while a finite value is clamped: the ceiling
    // to 0.01..1, the release to 1..5000 ms.
    for (const auto& c : cases) {
        auto v = bus_values();
        v[7] = c.ceiling;
        v[8] = c.release;
        const StereoBus bus = StereoBus::create(fs, v);
        EXPECT_EQ(bus.guard.ceiling, c.expected_ceiling);
        // 60 ms at 48 kHz is 2880 frames, a coefficient of about 0.000347 per frame.
        EXPECT_EQ(bus.guard.release_coefficient, 1.0f - std::exp(-1.0f / (c.expected_release_ms / 1000.0f * fs)));
    }
    StereoBus bus = StereoBus::create(fs, bus_values());
    // A NaN sample counts as 0 and leaves the other channel alone.
    const auto y = bus.compress_frame(std::numeric_limits<float>::quiet_NaN(), 0.5f);
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(y[1], 0.5f);
    EXPECT_EQ(StereoBus::create(std::numeric_limits<float>::infinity(), bus_values()).sample_rate, 48000.0f);
    EXPECT_EQ(StereoBus::create(100.0f, bus_values()).sample_rate, 1000.0f);
}

TEST(StereoBus, CompressorSwitch) {
    // The switch point lies a hair under 0.5 and is itself on; 1e-12 less is off.
    EXPECT_FALSE(StereoBus::create(fs, bus_values(0.4999999850988388 - 1e-12)).compressor_on);
    EXPECT_TRUE(StereoBus::create(fs, bus_values(0.4999999850988388)).compressor_on);
    EXPECT_TRUE(StereoBus::create(fs, bus_values(0.5)).compressor_on);

    StereoBus bus = StereoBus::create(fs, bus_values(1.0));
    for (int n = 0; n < 4800; ++n) bus.compress_frame(0.9f, 0.9f);
    EXPECT_LT(bus.compressor.gain_db, -5.0f);
    const float held = bus.compressor.gain_db;
    // Retuning in place keeps the gain state.
    auto v = bus_values(1.0);
    v[2] = 8;
    bus.update_parameters(v);
    EXPECT_EQ(bus.compressor.gain_db, held);
    EXPECT_EQ(bus.compressor.settings.ratio, 8.0f);
    // Off and on again starts from a zero gain state.
    v[0] = 0;
    bus.update_parameters(v);
    EXPECT_FALSE(bus.compressor_on);
    // 0.9 is below the 0.95 ceiling, so with the compressor off the frame passes unchanged.
    EXPECT_EQ(bus.compress_frame(0.9f, 0.9f)[0], 0.9f);
    v[0] = 1;
    bus.update_parameters(v);
    EXPECT_TRUE(bus.compressor_on);
    EXPECT_EQ(bus.compressor.gain_db, 0.0f);

    for (int n = 0; n < 4800; ++n) bus.compress_frame(3.0f, 3.0f);
    bus.reset();
    EXPECT_EQ(bus.guard.gain, 1.0f);
    EXPECT_EQ(bus.compressor.gain_db, 0.0f);
}

TEST(StereoBus, NoAllocationInProcessUpdateAndReset) {
    StereoBus bus = StereoBus::create(fs, bus_values(1.0));
    auto v = bus_values(1.0);
    const auto count = probe::allocations_during([&] {
        for (int n = 0; n < 4800; ++n) {
            if (n % 100 == 0) {
                // Switches the compressor off on every third update and on at the others, so both
                // transitions are counted.
                v[0] = n % 300 == 0 ? 0.0 : 1.0;
                v[7] = 0.5 + (n % 7) * 0.05;
                bus.update_parameters(v);
            }
            bus.compress_frame(std::sin(float(n) * 0.1f) * 2.0f, 0.5f);
        }
        bus.reset();
    });
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace velmora::fx
