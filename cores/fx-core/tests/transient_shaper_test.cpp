#include "velmora/fx/dynamics/transient_shaper.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

constexpr float fs = 48000.0f;

TransientShaper::Values flat() { return {0, 0, 1.8, 45, 1, 0, 0, 1}; }

TEST(TransientShaper, ZeroDbSettingsAreTheIdentity) {
    TransientShaper t = TransientShaper::create(fs, flat());
    const auto x = probe::noise(9600, 3, 0.9);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto l = static_cast<float>(x[i]), r = static_cast<float>(x[(i * 7) % x.size()]);
        ASSERT_EQ(t.process(l, r), std::make_pair(l, r)) << i;
    }
    EXPECT_TRUE(t.is_idle());
}

TEST(TransientShaper, DryWetZeroPassesTheInputWhileTheEnvelopesFollow) {
    auto v = flat();
    v[0] = 12;
    v[7] = 0;
    TransientShaper t = TransientShaper::create(fs, v);
    for (int i = 0; i < 480; ++i) ASSERT_EQ(t.process(0.5f, -0.25f), std::make_pair(0.5f, -0.25f));
    EXPECT_GT(t.fast[0], 0.4f);
    EXPECT_GT(t.slow[1], 0.0f);
}

// The time after a step at which fast and slow envelopes of a constant level reach
// t = 2(f − s)/(f + s) = `target`: from silence to 1, f = 1 − e^(−n/τf) and s = 1 − e^(−n/τs);
// from 1 down to ρ, f = ρ + (1 − ρ)·e^(−n/τf) and s likewise.
double crossing_ms(double fast_ms, double slow_ms, double target, double from, double to) {
    auto t_at = [&](double ms) {
        const double f = to + (from - to) * std::exp(-ms / fast_ms);
        const double s = to + (from - to) * std::exp(-ms / slow_ms);
        return 2.0 * (f - s) / (f + s);
    };
    // t moves monotonically away from 0 and back after the fast envelope has settled.
    double lo = 4.0 * fast_ms, hi = 20.0 * slow_ms;
    const bool rising = to > from;
    for (int it = 0; it < 100; ++it) {
        const double mid = 0.5 * (lo + hi);
        ((rising ? t_at(mid) > target : t_at(mid) < target) ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// A burst of a constant level: the attack gain in its first milliseconds, falling through half
// of it when t = 0.5; after the level drops tenfold, the sustain gain, recovering through half
// of it at t = −0.5; both crossings at the times the two envelope time constants give.
TEST(TransientShaper, ToneBurstGetsAttackThenSustainGainOnTheEnvelopeTimes) {
    for (const auto& [fast_ms, slow_ms] : {std::pair{1.0, 50.0}, std::pair{2.5, 120.0}}) {
        auto v = flat();
        v[0] = 12;
        v[1] = -12;
        v[2] = fast_ms;
        v[3] = slow_ms;
        TransientShaper t = TransientShaper::create(fs, v);
        std::vector<double> gain_db;
        const std::size_t burst = 48000;
        for (std::size_t i = 0; i < 2 * burst; ++i) {
            const float x = i < burst ? 0.5f : 0.05f;
            gain_db.push_back(probe::db(t.process(x, x).first / x));
        }
        SCOPED_TRACE(::testing::Message() << fast_ms << " / " << slow_ms << " ms");
        EXPECT_NEAR(gain_db[24], 12.0, 0.01);  // 0.5 ms in
        const auto settled = static_cast<std::size_t>(6.0 * fast_ms * fs / 1000.0);
        EXPECT_NEAR(gain_db[burst + settled], -12.0, 0.01);
        auto first_frame = [&](std::size_t from, auto&& past) {
            std::size_t i = from;
            while (i < gain_db.size() && !past(gain_db[i])) ++i;
            return static_cast<double>(i - burst * (from / burst)) * 1000.0 / fs;
        };
        const double attack_ms = first_frame(0, [](double g) { return g < 6.0; });
        const double recover_ms = first_frame(burst + settled, [](double g) { return g > -6.0; });
        EXPECT_NEAR(attack_ms / crossing_ms(fast_ms, slow_ms, 0.5, 0.0, 1.0), 1.0, 0.05);
        EXPECT_NEAR(recover_ms / crossing_ms(fast_ms, slow_ms, -0.5, 1.0, 0.1), 1.0, 0.05);
        EXPECT_NEAR(gain_db[burst - 1], 0.0, 0.01);
    }
}

TEST(TransientShaper, FullLinkGivesBothChannelsTheLouderEnvelopes) {
    auto v = flat();
    v[0] = 9;
    v[1] = -6;
    TransientShaper linked = TransientShaper::create(fs, v);
    v[4] = 0;
    TransientShaper own = TransientShaper::create(fs, v);
    bool differs = false;
    for (int i = 0; i < 9600; ++i) {
        const float l = i % 4800 < 300 ? 0.8f : 0.01f;
        const float r = 0.2f;
        const auto [yl, yr] = linked.process(l, r);
        ASSERT_FLOAT_EQ(yl / l, yr / r) << i;
        const auto [ol, orr] = own.process(l, r);
        differs = differs || std::fabs(ol / l - orr / r) > 1e-3f;
    }
    EXPECT_TRUE(differs);
}

TEST(TransientShaper, DetectorLowCutFiltersOnlyTheDetector) {
    auto v = flat();
    v[0] = 12;
    v[5] = 200;
    TransientShaper t = TransientShaper::create(fs, v);
    // A constant is removed from the detector: the envelopes decay back to 0 and the gain to 0 dB.
    float y = 0.0f;
    for (int i = 0; i < 48000; ++i) y = t.process(0.5f, 0.5f).first;
    EXPECT_NEAR(y, 0.5f, 1e-4f);
    EXPECT_LT(t.fast[0], 1e-4f);
    t.reset();
    EXPECT_EQ(t.low_cut_state[0], 0.0f);
    EXPECT_EQ(t.slow[1], 0.0f);
    v[5] = 0;
    t.update_parameters(v);
    t.process(0.5f, 0.5f);
    EXPECT_EQ(t.low_cut_state[0], 0.0f);
}

TEST(TransientShaper, NoAllocationInProcessUpdateAndReset) {
    auto v = flat();
    TransientShaper t = TransientShaper::create(fs, v);
    const auto count = probe::allocations_during([&] {
        for (int n = 0; n < 4800; ++n) {
            t.process(std::sin(float(n) * 0.01f), 0.25f);
            if (n % 64 == 0) {
                v[0] = double(n % 18);
                v[2] = 0.2 + 0.01 * (n % 100);
                v[5] = double(n % 3000);
                t.update_parameters(v);
            }
        }
        t.reset();
    });
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace velmora::fx
