#include "velmora/fx/oversample/oversampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

float identity(float t) { return t; }

TEST(Oversampler, ImpulseAndConstantThroughTheIdentity) {
    Oversampler o = Oversampler::create();
    std::vector<float> y(128);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = o.step(i == 0 ? 1.0f : 0.0f, identity);
    const auto peak = std::max_element(y.begin(), y.end()) - y.begin();
    EXPECT_EQ(peak, 42);
    EXPECT_NEAR(y[42], 0.8677, 1e-4);
    EXPECT_NEAR(y[41], 0.1275, 1e-4);
    EXPECT_NEAR(y[43], 0.1275, 1e-4);
    for (std::size_t k = 1; k <= 42; ++k) EXPECT_NEAR(y[42 - k], y[42 + k], 1e-6) << k;
    Oversampler c = Oversampler::create();
    float level = 0.0f;
    for (int i = 0; i < 400; ++i) level = c.step(1.0f, identity);
    EXPECT_NEAR(level, 1.00008, 2e-5);
}

TEST(Oversampler, ZeroInGivesExactZerosAndKeepsItIdle) {
    Oversampler o = Oversampler::create();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(o.step(0.0f, [](float t) { return std::tanh(3.0f * t); }), 0.0f);
    EXPECT_TRUE(o.is_idle());
    for (int i = 0; i < 50; ++i) o.step(0.7f, identity);
    EXPECT_FALSE(o.is_idle());
    o.reset();
    EXPECT_TRUE(o.is_idle());
    EXPECT_EQ(o.fir_index, 0u);
    EXPECT_EQ(o.second.decimation_index, 0u);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(o.step(0.0f, identity), 0.0f);
}

TEST(Oversampler, UpsampleProcessesOnlyWhatFitsTheOutput) {
    Oversampler o = Oversampler::create();
    const float in[3] = {1.0f, 2.0f, 3.0f};
    float out[2] = {};
    o.first.upsample(o.halfband, in, out);
    EXPECT_EQ(o.first.interpolation_index, 1u);
    EXPECT_EQ(o.first.interpolation[1], 1.0f);
    EXPECT_EQ(o.first.interpolation[2], 0.0f);
}

// The decimation low-pass cuts off at 0.435·fs: flat within 0.05 dB to 0.375·fs; 0.4·fs is
// already in its transition band (about −0.43 dB).
TEST(Oversampler, PassbandIsFlatTo0375FsAndRollsOffAfter) {
    Oversampler o = Oversampler::create();
    const auto r = probe::measure([&](double x) { return o.step(static_cast<float>(x), identity); }, 512, 8192, 48000.0);
    double lo = 1e9, hi = -1e9;
    for (std::size_t k = 1; k <= r.bin_of(0.375 * 48000.0); ++k) {
        lo = std::min(lo, r.magnitude_db(k));
        hi = std::max(hi, r.magnitude_db(k));
    }
    EXPECT_LT(hi - lo, 0.05);
    EXPECT_NEAR(r.magnitude_db(r.bin_of(0.4 * 48000.0)), -0.43, 0.05);
    EXPECT_LT(r.magnitude_db(r.bin_of(0.5 * 48000.0)), -60.0);
}

// The largest bin other than the fundamental's, in dB re the fundamental, of a full-scale sine
// through a clipper at ±0.5, with the clipper at 4× and at 1×.
std::pair<double, double> clipper_aliases_db(double f0) {
    constexpr double fs = 48000.0;
    constexpr std::size_t n = 4800, skip = 480;  // 10 Hz bins, after the filters settle
    auto clip = [](float t) { return std::clamp(t, -0.5f, 0.5f); };
    auto worst_db = [&](const std::vector<double>& y) {
        const auto bins = probe::spectrum(y, n);
        const auto fundamental = static_cast<std::size_t>(std::lround(f0 * n / fs));
        double worst = 0.0;
        for (std::size_t k = 1; k < bins.size(); ++k)
            if (k != fundamental) worst = std::max(worst, std::abs(bins[k]));
        return probe::db(worst / std::abs(bins[fundamental]));
    };
    Oversampler o = Oversampler::create();
    std::vector<double> at4(n), at1(n);
    for (std::size_t i = 0; i < n + skip; ++i) {
        const auto x = static_cast<float>(std::sin(2.0 * std::numbers::pi * f0 * double(i) / fs));
        const float y4 = o.step(x, clip);
        if (i >= skip) {
            at4[i - skip] = y4;
            at1[i - skip] = clip(x);
        }
    }
    return {worst_db(at4), worst_db(at1)};
}

// At 0.2·fs every harmonic of the odd clipper lies above the base Nyquist frequency, so any other
// bin is an alias. At 0.45·fs the tone's first image (0.55·fs) lies in the interpolating
// half-band's transition band, and the clipper's intermodulation of tone and image lands in band
// at 4× as much as its aliases do at 1×.
TEST(Oversampler, HardClipperAliasesAt4xAndAt1x) {
    const auto [at4, at1] = clipper_aliases_db(0.2 * 48000.0);
    EXPECT_LT(at4, -70.0);
    EXPECT_GT(at1, -30.0);
    const auto [edge4, edge1] = clipper_aliases_db(0.45 * 48000.0);
    EXPECT_GT(edge4, -30.0);
    EXPECT_GT(edge1, -30.0);
    RecordProperty("alias_db_4x_at_0.2fs", std::to_string(at4));
    RecordProperty("alias_db_1x_at_0.2fs", std::to_string(at1));
    RecordProperty("alias_db_4x_at_0.45fs", std::to_string(edge4));
    RecordProperty("alias_db_1x_at_0.45fs", std::to_string(edge1));
}

// Channels stepped side by side get the bits they get one at a time, whatever their histories.
TEST(Oversampler, ChannelsSideBySideMatchOneAtATime) {
    auto shape = [](float t) { return t / std::sqrt(t * t + 1.0f); };
    std::array<Oversampler, 2> joint{Oversampler::create(), Oversampler::create()};
    std::array<Oversampler, 2> alone{Oversampler::create(), Oversampler::create()};
    for (int i = 0; i < 37; ++i) {  // the right channel one step ahead
        joint[1].step(0.3f, shape);
        alone[1].step(0.3f, shape);
    }
    const auto x = probe::noise(3000, 11, 2.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        std::array<float, 2> y{static_cast<float>(x[i]), static_cast<float>(-0.5 * x[i])};
        const float l = alone[0].step(y[0], shape), r = alone[1].step(y[1], shape);
        Oversampler::step_channels<2>({&joint[0], &joint[1]}, y, shape);
        ASSERT_EQ(y[0], l) << i;
        ASSERT_EQ(y[1], r) << i;
    }
    // And the stage entry points give the same as the step.
    Oversampler a = Oversampler::create(), b = Oversampler::create();
    for (std::size_t i = 0; i < 200; ++i) {
        const auto in = static_cast<float>(x[i]);
        std::array<float, 2> u{};
        a.first.upsample(a.halfband, std::span(&in, 1), u);
        std::array<float, 4> t{};
        a.second.upsample(a.halfband, u, t);
        ASSERT_EQ(a.downsample(t), b.step(in, identity)) << i;
    }
}

TEST(Oversampler, NoAllocationInTheStepAndReset) {
    Oversampler o = Oversampler::create();
    const auto count = probe::allocations_during([&] {
        for (int i = 0; i < 4800; ++i) o.step(std::sin(float(i) * 0.1f), [](float t) { return t * t; });
        o.reset();
    });
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace velmora::fx
