/*
 * Checks the oscillator sync laws for phases and for rendered samples. The phase tests call
 * advance_phase for one sample and inspect whether the leading oscillator wrapped, where the
 * sample splits, and the phase and direction of the following oscillator around the split. The
 * rendering tests use linear and cubic filters, whose state carries over from one call to the
 * next, so the number and order of renders matter. The death tests pin the messages for mismatched
 * filters, a reset in free mode and an unusable rate.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "velmora/synth/sync/sync_laws.hpp"

namespace velmora::synth {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Builds a state from phases given in cycles. One cycle is stored as 48000, the sample rate, so
// 0.25 becomes 12000 and a frequency of 480 Hz advances 480 / 48000 = 0.01 cycles per sample.
SyncPhaseState at(double leading, double following, std::int8_t direction = 1) {
    SyncPhaseState s = SyncPhaseState::start(48000.0f);
    s.leading.high = leading * 48000.0;
    s.following.high = following * 48000.0;
    s.direction = direction;
    return s;
}

double circular_distance(double a, double b) {
    const double d = std::abs(a - b);
    return std::min(d, 1.0 - d);
}

TEST(SyncPhaseLaw, KindTwoWithoutWrapRendersOneSegment) {
    SyncPhaseState s = at(0.1, 0.3);
    // The event holds kind, time, leading Hz and following Hz. The leader goes from 0.1 to 0.11
    // without a wrap, so kind 2 has nothing to sync on, and the follower moves 960 / 48000 = 0.02.
    const PhaseLaw law = sync_laws::advance_phase(s, {0.5, 0.0, 0.25, 1.0, SyncMode::Hard}, {2, 0.0, 480.0, 960.0});
    EXPECT_FALSE(law.leading_crossed);
    EXPECT_FALSE(law.split);
    ASSERT_EQ(law.segments.count, 1u);
    EXPECT_EQ(law.segments.pieces[0].begin, 0.0);
    EXPECT_EQ(law.segments.pieces[0].end, 1.0);
    EXPECT_NEAR(law.segments.pieces[0].phase, 0.3, 1e-15);
    EXPECT_DOUBLE_EQ(law.segments.pieces[0].rate, 0.02);
    EXPECT_NEAR(law.following_end, 0.32, 1e-15);
}

TEST(SyncPhaseLaw, LeadingWrapSplitsAtItsTime) {
    // 0.99 + 0.02 wraps half-way through the sample.
    SyncPhaseState s = at(0.99, 0.5);
    const PhaseLaw law = sync_laws::advance_phase(s, {0.5, 0.0, 0.0, 1.0, SyncMode::Hard}, {2, 0.0, 960.0, 480.0});
    ASSERT_TRUE(law.leading_crossed);
    EXPECT_NEAR(law.leading_crossing_time, 0.5, 1e-9);
    ASSERT_TRUE(law.split);
    EXPECT_NEAR(law.split_time, 0.5, 1e-9);
    // The follower covers half a sample at 0.01 per sample and reaches 0.505. It is then reset to
    // the target 0 and covers the other half, ending at 0.005.
    EXPECT_NEAR(law.phase_at_split, 0.505, 1e-9);
    EXPECT_NEAR(law.following_end, 0.005, 1e-9);
}

// Hard goes to the target and to forward motion. Reverse keeps the phase and flips the direction.
// Soft moves the given share of the shorter way round and keeps the direction: from 0.9 to 0.1 the
// shorter way is +0.2, so half the pull lands on 1.0, which is phase 0.
TEST(SyncPhaseLaw, ResetTable) {
    struct Case {
        const char* name;
        SyncMode mode;
        double following;
        std::int8_t direction;
        double target;
        double pull;
        double after;
        std::int8_t direction_after;
    };
    // 1 Hz following motion: the phase at the split is the starting phase.
    const Case cases[] = {
        {"hard after reverse syncs", SyncMode::Hard, 0.4, -1, 0.25, 1.0, 0.25, 1},
        {"hard target wraps", SyncMode::Hard, 0.4, 1, -0.75, 1.0, 0.25, 1},
        {"reverse keeps phase", SyncMode::Reverse, 0.7, 1, 0.25, 1.0, 0.7, -1},
        {"reverse twice", SyncMode::Reverse, 0.7, -1, 0.25, 1.0, 0.7, 1},
        {"soft full pull", SyncMode::Soft, 0.9, 1, 0.1, 1.0, 0.1, 1},
        {"soft NaN pull counts as full", SyncMode::Soft, 0.9, 1, 0.1, nan, 0.1, 1},
        {"soft half pull across the wrap", SyncMode::Soft, 0.9, 1, 0.1, 0.5, 0.0, 1},
        {"soft half pull backwards", SyncMode::Soft, 0.1, -1, 0.9, 0.5, 0.0, -1},
        {"NaN target counts as 0", SyncMode::Hard, 0.4, 1, nan, 1.0, 0.0, 1},
    };
    for (const Case& c : cases) {
        SyncPhaseState s = at(0.0, c.following, c.direction);
        // Kind 1 syncs at the given time, here 0.5. At 1e-9 Hz the follower moves about 1e-14
        // cycles before the split, far inside the 1e-12 tolerance, so the expected values can
        // ignore its motion.
        const PhaseLaw law = sync_laws::advance_phase(s, {0.5, 0.0, c.target, c.pull, c.mode}, {1, 0.5, 480.0, 1e-9});
        ASSERT_TRUE(law.split) << c.name;
        ASSERT_EQ(law.segments.count, 2u) << c.name;
        EXPECT_EQ(law.split_time, 0.5) << c.name;
        EXPECT_LT(circular_distance(law.phase_at_split, c.following), 1e-12) << c.name;
        EXPECT_LT(circular_distance(law.phase_after_split, c.after), 1e-12) << c.name;
        EXPECT_LT(circular_distance(law.segments.pieces[1].phase, c.after), 1e-12) << c.name;
        EXPECT_EQ(law.segments.pieces[1].begin, 0.5) << c.name;
        EXPECT_EQ(law.direction_before, c.direction) << c.name;
        EXPECT_EQ(law.direction_after, c.direction_after) << c.name;
        EXPECT_EQ(s.direction, c.direction_after) << c.name;
        // The sign bit gives the direction even for a rate as small as 2e-14. The second piece
        // runs in the new direction, the first still in the old one.
        EXPECT_EQ(std::signbit(law.segments.pieces[1].rate), c.direction_after < 0) << c.name;
        EXPECT_EQ(std::signbit(law.segments.pieces[0].rate), c.direction < 0) << c.name;
    }
}

TEST(SyncPhaseLaw, EventsThatDoNotSync) {
    struct Case {
        const char* name;
        SyncMode mode;
        double pull;
        SyncEvent event;
    };
    const Case cases[] = {
        {"kind 1 beyond the sample", SyncMode::Hard, 1.0, {1, 1.5, 480.0, 480.0}},
        {"kind 1 before the sample", SyncMode::Hard, 1.0, {1, -0.25, 480.0, 480.0}},
        {"kind 1 NaN time", SyncMode::Hard, 1.0, {1, nan, 480.0, 480.0}},
        {"kind 0", SyncMode::Hard, 1.0, {0, 0.5, 480.0, 480.0}},
        {"free mode", SyncMode::Free, 1.0, {1, 0.5, 480.0, 480.0}},
        {"soft without pull", SyncMode::Soft, -2.0, {1, 0.5, 480.0, 480.0}},
    };
    for (const Case& c : cases) {
        SyncPhaseState s = at(0.0, 0.3);
        const PhaseLaw law = sync_laws::advance_phase(s, {0.5, 0.0, 0.9, c.pull, c.mode}, c.event);
        EXPECT_FALSE(law.split) << c.name;
        EXPECT_EQ(law.segments.count, 1u) << c.name;
    }
    // Minus zero counts as time 0, and non-finite frequencies as 440 Hz clamped to 0.45 × rate.
    SyncPhaseState s = at(0.0, 0.3);
    // The expected rate comes from the following frequency: 1e9 Hz is limited to 21600 Hz, and
    // 21600 / 48000 = 0.45.
    const PhaseLaw law = sync_laws::advance_phase(
        s, {0.5, 0.0, 0.9, 1.0, SyncMode::Hard}, {1, -0.0, std::numeric_limits<double>::infinity(), 1e9});
    ASSERT_TRUE(law.split);
    EXPECT_FALSE(std::signbit(law.split_time));
    EXPECT_DOUBLE_EQ(law.segments.pieces[1].rate, 0.45);
}

// Starting at 0.1 and moving by 0.01, the pulse stays high for the whole sample. A fresh cubic
// filter has to return that level at once, with no rise from zero.
TEST(SyncRendering, FirstCubicPulseSampleIsTheSteadyState) {
    SyncVoiceState v{at(0.0, 0.1), CubicSyncFilter{}};
    const SyncRender r = SyncAdapter::render_hard_sync(v, Waveform::Pulse, {0.5, 0.0, 0.0, 1.0, SyncMode::Free},
                                                       {0, 0.0, 100.0, 480.0});
    EXPECT_DOUBLE_EQ(r.sample, 1.0);
    EXPECT_EQ(r.plain, 1.0);
}

TEST(SyncRendering, OneSegmentEqualsTheFreeRunningIntegral) {
    // A saw from 0.3 at 0.02 cycles per sample: its linear kernel reading is the mean of the
    // wave over the sample, 2·0.31 − 1, once the previous law is stored.
    SyncVoiceState v{at(0.0, 0.3), LinearSyncFilter{}};
    const SyncLawParams params{0.5, 0.0, 0.0, 1.0, SyncMode::Hard};
    // This call gives the filter its history, and its result is dropped. It moves the phase from
    // 0.3 to 0.32 and the next call moves it to 0.34, so the reading centres on 0.32 and gives
    // 2·0.32 − 1 = −0.36.
    SyncAdapter::render_hard_sync(v, Waveform::Saw, params, {2, 0.0, 1.0, 960.0});
    const SyncRender r = SyncAdapter::render_hard_sync(v, Waveform::Saw, params, {2, 0.0, 1.0, 960.0});
    EXPECT_NEAR(r.sample, 2.0 * 0.32 - 1.0, 1e-12);
    EXPECT_NEAR(r.plain, 2.0 * 0.32 - 1.0, 1e-12);
}

TEST(SyncRendering, MultiWaveMatchesFourSingleRenders) {
    for (const SyncFilterLaw& filter : {SyncFilterLaw{LinearSyncFilter{}}, SyncFilterLaw{CubicSyncFilter{}}}) {
        SyncVoiceState multi{at(0.0, 0.0), filter};
        std::array<SyncVoiceState, 4> single;
        // The single voices start as copies of the multi-wave state, and the comparisons below are
        // exact, so both adapters must round alike. At 977 Hz the 2000 samples take them through
        // 40 leading wraps.
        single.fill(multi);
        const SyncLawParams params{0.3, 0.1, 0.2, 1.0, SyncMode::Hard};
        for (int n = 0; n < 2000; ++n) {
            const SyncEvent e{2, 0.0, 977.0, 2315.0};
            const MultiWaveRender m = MultiWaveAdapter::render_hard_sync(multi, params, e);
            for (std::size_t w = 0; w < 4; ++w) {
                const SyncRender r = SyncAdapter::render_hard_sync(single[w], static_cast<Waveform>(w), params, e);
                ASSERT_EQ(r.sample, m.samples[w]) << n << " " << w;
                ASSERT_EQ(r.plain, m.plain[w]) << n << " " << w;
            }
        }
    }
}

TEST(SyncRendering, CheckpointCopyRendersIdentically) {
    for (const SyncFilterLaw& filter : {SyncFilterLaw{LinearSyncFilter{}}, SyncFilterLaw{CubicSyncFilter{}}}) {
        SyncVoiceState original{SyncPhaseState::start(48000.0f), filter};
        const SyncLawParams params{0.4, 0.05, 0.3, 0.6, SyncMode::Soft};
        for (int n = 0; n < 333; ++n) {
            MultiWaveAdapter::render_hard_sync(original, params, {2, 0.0, 1234.5, 2921.0});
        }
        // The twin starts at another sample rate, so the two renders can agree only if the copy
        // carries over the rate and the phases as well as the filter.
        SyncVoiceState twin{SyncPhaseState::start(44100.0f), filter};
        sync_laws::copy_filter_state(twin, original);
        for (int n = 0; n < 100000; ++n) {
            const SyncEvent e{static_cast<std::uint64_t>(n % 3), (n % 7) / 6.0, 1234.5, 2921.0};
            const MultiWaveRender a = MultiWaveAdapter::render_hard_sync(original, params, e);
            const MultiWaveRender b = MultiWaveAdapter::render_hard_sync(twin, params, e);
            ASSERT_EQ(a.samples, b.samples) << n;
            ASSERT_EQ(a.plain, b.plain) << n;
        }
    }
}

TEST(SyncPhaseLawDeath, BrokenInvariantsStop) {
    SyncVoiceState linear{SyncPhaseState::start(48000.0f), LinearSyncFilter{}};
    const SyncVoiceState cubic{SyncPhaseState::start(48000.0f), CubicSyncFilter{}};
    EXPECT_DEATH(sync_laws::copy_filter_state(linear, cubic), "checkpoint construction law");
    std::int8_t direction = 1;
    EXPECT_DEATH(sync_laws::reset_phase(SyncMode::Free, 0.5, 0.0, 1.0, direction), "free motion does not split");
    // The frequency limit is 0.45 × rate, so a rate of −48000 puts the upper bound at −21600 and a
    // NaN rate makes it NaN, and the clamp stops on either. The rate is written after start so
    // that it reaches advance_phase as it is.
    for (const float rate : {-48000.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SyncPhaseState s = SyncPhaseState::start(48000.0f);
        s.rate = rate;
        EXPECT_DEATH(sync_laws::advance_phase(s, {}, {}), "min > max, or either was NaN");
    }
}

}  // namespace
}  // namespace velmora::synth
