#include "velmora/fx/distortion/harmonic_drive.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/fx/distortion/shaping_curves.hpp"

namespace velmora::fx {
namespace {

constexpr float fs = 48000.0f;

HarmonicDrive::Values defaults() {
    return {180, 2800, 1, 0, 0.55, 0, 3, 0, 0.22, 0, 0.3, 8, 1, 0.45, 0, 0.4, 4, 2, 0.2, 0, 0.2};
}

// Every drive mix 0: each band is its dry signal.
HarmonicDrive::Values dry_only(double monitor) {
    auto v = defaults();
    v[5] = monitor;
    v[8] = v[13] = v[18] = 0.0;
    return v;
}

TEST(DriveCurves, ZeroSlopeAndLimits) {
    EXPECT_EQ(curves::biased(0.0f), 0.0f);
    EXPECT_NEAR((curves::biased(1e-3f) - curves::biased(-1e-3f)) / 2e-3f, 1.0f, 1e-3f);
    EXPECT_NEAR(curves::biased(1e6f), 0.782f, 1e-3f);
    EXPECT_NEAR(curves::biased(-1e6f), -1.770f, 1e-3f);
    EXPECT_FLOAT_EQ(curves::cubic(5.0f), 2.0f / 3.0f);
    EXPECT_NEAR(curves::algebraic(1e6f), 1.0f, 1e-6f);
}

// With every drive mix at 0 the node is the crossover's all-pass sum, 42 frames late; the
// difference monitor is then exactly silent and each solo is its band alone.
TEST(HarmonicDrive, DryMixesGiveTheDelayedCrossoverSumDifferenceSilenceAndSolos) {
    const auto x = probe::noise(3000, 5, 0.8);
    for (const double monitor : {0.0, 1.0, 2.0, 3.0, 4.0}) {
        SCOPED_TRACE(monitor);
        HarmonicDrive h = HarmonicDrive::create(fs, dry_only(monitor));
        Crossover reference = Crossover::create(fs, {180.0, 2800.0});
        std::vector<double> expected;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const auto in = static_cast<float>(x[i]);
            const Crossover::Bands b = reference.bands(in);
            const std::array<double, 3> band{static_cast<float>(b.low), static_cast<float>(b.mid),
                                             static_cast<float>(b.high)};
            double e = 0.0;
            if (monitor == 0.0) e = (band[0] + band[1]) + band[2];
            else if (monitor >= 2.0) e = band[static_cast<std::size_t>(monitor) - 2];
            expected.push_back(e);
            const auto [l, r] = h.process(in, in);
            const double want = i >= 42 ? expected[i - 42] : 0.0;
            if (monitor == 1.0) {
                ASSERT_EQ(l, 0.0f) << i;
            } else {
                ASSERT_NEAR(l, want, 1e-6) << i;
            }
            ASSERT_EQ(l, r);
        }
    }
}

// A steady 1 after silence in a band: the 0.6 ms and 24 ms envelopes give a transient value of
// about 0.947 after 22 samples, 0.65 after 10 ms and 0.12 after 50 ms. The low band with the
// crossovers at their top follows a step within a few samples.
TEST(HarmonicDrive, TransientValuesOfAStep) {
    auto v = defaults();
    v[0] = 18000;
    v[1] = 20000;
    HarmonicDrive h = HarmonicDrive::create(fs, v);
    const DriveBand& low = h.bands[0];
    std::vector<float> t;
    for (int i = 0; i < 2400; ++i) {
        h.process(1.0f, 1.0f);
        t.push_back(low.transient_value());
    }
    EXPECT_NEAR(t[21], 0.947, 0.02);
    EXPECT_NEAR(t[479], 0.65, 0.01);
    EXPECT_NEAR(t[2399], 0.12, 0.01);
    // The detector's value is used 42 frames later, with the driven signal.
    EXPECT_EQ(low.transient[(h.delay_index + 41) % 42], t.back());
}

TEST(HarmonicDrive, CurveChangeCrossfadesAndSnapsExactly) {
    auto v = defaults();
    HarmonicDrive h = HarmonicDrive::create(fs, v);
    const auto& w = h.bands[1].weights;
    EXPECT_EQ(w[1].value, 1.0);
    v[12] = 2;
    h.update_parameters(v);
    h.process(0.1f, 0.1f);
    EXPECT_GT(w[1].value, 0.9);
    EXPECT_GT(w[2].value, 0.0);
    int frames = 1;
    while (w[2].value != 1.0 && frames < 48000) {
        h.process(0.1f, 0.1f);
        ++frames;
    }
    EXPECT_EQ(w[1].value, 0.0);
    EXPECT_EQ(w[0].value, 0.0);
    EXPECT_NEAR(frames, std::log(1e7) * 0.004 * fs, 3.0);  // 1e-7 of a 4 ms glide
    // Choices truncate, saturating.
    struct Case {
        double value;
        std::uint64_t curve;
    };
    for (const Case c : {Case{1.7, 1}, Case{-3.0, 0}, Case{std::numeric_limits<double>::quiet_NaN(), 0}, Case{9.0, 9}}) {
        v[7] = c.value;
        HarmonicDrive d = HarmonicDrive::create(fs, v);
        EXPECT_EQ(d.bands[0].curve, c.curve) << c.value;
    }
    // A choice past the curves silences the driven signal: only the dry share is left.
    v[7] = 9.0;
    v[8] = 1.0;
    v[10] = 0.0;
    v[13] = v[18] = 0.0;
    v[5] = 2;  // low solo
    HarmonicDrive silent = HarmonicDrive::create(fs, v);
    for (int i = 0; i < 480; ++i) ASSERT_EQ(silent.process(0.7f, 0.7f).first, 0.0f);
}

TEST(HarmonicDrive, CompensationAndLevelsScaleTheBand) {
    auto v = defaults();
    v[4] = 1.0;
    v[11] = 12.0;
    v[14] = -6.0;
    HarmonicDrive h = HarmonicDrive::create(fs, v);
    EXPECT_FLOAT_EQ(h.bands[1].compensation_gain, std::pow(10.0f, -12.0f / 20.0f));
    EXPECT_FLOAT_EQ(h.bands[1].level_gain, std::pow(10.0f, -6.0f / 20.0f));
    v[4] = 0.5;
    h.update_parameters(v);
    EXPECT_FLOAT_EQ(h.bands[1].compensation_gain, std::pow(10.0f, -6.0f / 20.0f));
    EXPECT_FLOAT_EQ(h.bands[0].compensation_gain, std::pow(10.0f, -1.5f / 20.0f));
}

TEST(HarmonicDrive, SilenceFromResetStaysSilentAndIdleForEveryCurve) {
    for (const double curve : {0.0, 1.0, 2.0}) {
        auto v = defaults();
        v[7] = v[12] = v[17] = curve;
        v[8] = v[13] = v[18] = 1.0;
        HarmonicDrive h = HarmonicDrive::create(fs, v);
        const auto x = probe::noise(2000, 7, 0.9);
        for (const double d : x) h.process(static_cast<float>(d), static_cast<float>(-d));
        EXPECT_FALSE(h.is_idle());
        h.reset();
        EXPECT_TRUE(h.is_idle());
        for (int i = 0; i < 4800; ++i) {
            const auto [l, r] = h.process(0.0f, 0.0f);
            ASSERT_EQ(l, 0.0f);
            ASSERT_EQ(r, 0.0f);
        }
        EXPECT_TRUE(h.is_idle()) << curve;
    }
}

TEST(HarmonicDrive, NoAllocationInProcessUpdateAndReset) {
    auto v = defaults();
    HarmonicDrive h = HarmonicDrive::create(fs, v);
    const auto count = probe::allocations_during([&] {
        for (int n = 0; n < 4800; ++n) {
            h.process(std::sin(float(n) * 0.01f), 0.25f);
            if (n % 64 == 0) {
                v[0] = 100.0 + n % 300;
                v[5] = double(n / 64 % 5);
                v[12] = double(n / 64 % 3);
                v[11] = double(n % 36);
                h.update_parameters(v);
            }
        }
        h.reset();
    });
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace velmora::fx
