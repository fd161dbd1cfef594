/*
 * Checks how settings records are cleaned before a model uses them. Each test fills a record with
 * values out of range or not finite, calls the cleaning and compares the returned copy with exact
 * values. A non-finite field takes its default and a finite one is moved to the nearest limit,
 * while loop points are judged together against the sample's length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/synth/instruments/model_settings.hpp"

namespace velmora::synth {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(ModelSettings, SamplerLoopAgainstTheSample) {
    const struct {
        std::uint32_t start, end;
        std::uint64_t frames;
        std::uint32_t kept_start, kept_end;
    } cases[] = {
        {100, 108, 10000, 0, 10000},  // 100 + 8 is not below 108
        {100, 109, 10000, 100, 109},
        {100, 10001, 10000, 0, 10000},  // ends past the sample
        {4294967290u, 4294967295u, 1ull << 40, 0, 4294967295u},  // 64-bit sum, no wrap
        {0, 9, 9, 0, 9},
    };
    for (const auto& c : cases) {
        SamplerSettings s;
        s.loop_start = c.start;
        s.loop_end = c.end;
        const SamplerSettings clean = s.sanitized(c.frames);
        // A refused loop becomes the whole sample, 0 to its length, with the end held to the
        // largest 32-bit value when the sample is longer.
        EXPECT_EQ(clean.loop_start, c.kept_start) << c.start << ".." << c.end;
        EXPECT_EQ(clean.loop_end, c.kept_end) << c.start << ".." << c.end;
    }
    SamplerSettings odd;
    odd.root_key = 200;
    odd.gain = nan;
    // Minus infinity takes the default of 0, not the lowest tuning allowed.
    odd.tune_cents = -inf;
    odd.envelope = {0.0f, nan, 2.0f, 1e9f};
    odd.looping = true;
    const SamplerSettings clean = odd.sanitized(100);
    EXPECT_EQ(clean.root_key, 127);
    EXPECT_EQ(clean.gain, 1.0f);
    EXPECT_EQ(clean.tune_cents, 0.0f);
    // The attack of 0 rises to 0.5, the NaN decay takes 150, the sustain falls to 1 and the
    // release to 30000.
    EXPECT_EQ(clean.envelope, (EnvelopeSettings{0.5f, 150.0f, 1.0f, 30000.0f}));
    EXPECT_TRUE(clean.looping);
}

TEST(ModelSettings, AdditiveAndUnisonClamps) {
    AdditiveSettings a;
    a.partials = 0;
    a.slope_db_per_octave = 3.0f;
    a.inharmonicity = nan;
    EXPECT_EQ(a.sanitized().partials, 1);
    EXPECT_EQ(a.sanitized().slope_db_per_octave, 0.0f);
    EXPECT_EQ(a.sanitized().inharmonicity, 0.0006f);
    // Cleaning returned copies and left this record as it was, so it can be changed and cleaned
    // again.
    a.partials = 200;
    EXPECT_EQ(a.sanitized().partials, 32);

    const UnisonSpreadSettings spread{nan, 2.0f, nan, 9.0f, 0.0f, inf, -1.0f};
    EXPECT_EQ(spread.sanitized(), (UnisonSpreadSettings{15.0f, 1.0f, 1.0f, 4.0f, 0.05f, 0.0f, 0.0f}));
    const UnisonLaneSettings lane{nan, 5000.0f, -9.0f, nan, 2.0f, 0.5f};
    EXPECT_EQ(lane.sanitized(), (UnisonLaneSettings{1.0f, 2400.0f, -4.0f, 0.0f, 1.0f, 0.45f}));
}

}  // namespace
}  // namespace velmora::synth
