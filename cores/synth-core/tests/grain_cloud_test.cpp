/*
 * Checks two sources that read a prepared sample, a cloud of overlapping grains and a
 * single-cursor player, together with the settings and region rules they rest on. Test samples are
 * simple shapes whose output can be predicted: on a ramp the value read is the frame index, and on
 * a sine a jump at a loop seam stands out. Launch timing is measured with a mixer that retires
 * grains at once, so full slots cannot disturb the count. The cloud and the player advance one
 * frame per call, so loop counters in the tests are times in samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "velmora/synth/sample/grain_cloud.hpp"
#include "velmora/synth/sample/sample_playback.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth {
namespace {

constexpr float nanf = std::numeric_limits<float>::quiet_NaN();

// The right channel is the negated left one, so a test that mixes the two has to weight them
// differently or they cancel.
std::shared_ptr<const PreparedSample> sine(std::size_t frames, double cycles_per_frame, double rate = 48000.0) {
    std::vector<float> l(frames), r(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        l[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * cycles_per_frame * static_cast<double>(i)));
        r[i] = -l[i];
    }
    return *PreparedSample::create(std::move(l), std::move(r), rate);
}

// Each frame holds its own index, so an output of 75 means that frame 75 was read at unit gain.
std::shared_ptr<const PreparedSample> ramp(std::size_t frames) {
    std::vector<float> l(frames);
    for (std::size_t i = 0; i < frames; ++i) l[i] = static_cast<float>(i);
    return *PreparedSample::create(l, l, 48000.0);
}

// Counts launches and leaves every grain idle, so that launch timing is seen alone.
StereoSum retire_all(GrainCloud& cloud, double) {
    // Clearing the flag frees the slot within the same frame, so even a small cloud has room for
    // the next launch.
    for (Grain& g : cloud.grains()) g.active = 0;
    return {};
}

// Settings that are not listed keep their defaults, so each test depends on those defaults as
// well.
GranularSettings with(std::initializer_list<std::pair<GranularSettings::Value, float>> values) {
    GranularSettings s;
    for (const auto& [k, v] : values) s.values[k] = v;
    return s;
}

TEST(GranularSettingsTest, SanitiseTakesDefaultsThenClamps) {
    GranularSettings raw;
    raw.values.fill(nanf);
    raw.seed = 77;
    // Sanitising covers the float values alone: the seed and these bytes, the 9s included, come
    // back as they were.
    raw.bytes = {9, 9, 0, 1};
    const GranularSettings s = GranularSettings::sanitize(raw);
    EXPECT_EQ(s.values, GranularSettings{}.values);
    EXPECT_EQ(s.seed, 77u);
    EXPECT_EQ(s.bytes, raw.bytes);
    // Huge values of either sign land on the limits, so the two arrays below spell out the upper
    // and lower bound of each setting in index order.
    raw.values.fill(1e9f);
    EXPECT_EQ(GranularSettings::sanitize(raw).values,
              (std::array<float, 16>{1, 1, 1, 4, 1000, 1, 2000, 1, 1, 2400, 1, 1, 1, 24, 1, 0.95f}));
    raw.values.fill(-1e9f);
    EXPECT_EQ(GranularSettings::sanitize(raw).values,
              (std::array<float, 16>{0, 0, 0, -4, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0.05f, 0.05f}));
}

TEST(SampleRegionTest, RegionTable) {
    struct Case {
        float start, end;
        std::uint64_t frames, first, end_frame;
    };
    // A region always holds at least one frame: 0.5 to 0.5 of 100 frames gives 50 to 51, a start
    // of 1 is pulled back to frame 99, and an end before the start gives a single frame. NaN
    // limits select the whole sample.
    const std::vector<Case> cases{{0, 1, 100, 0, 100}, {0.5f, 0.5f, 100, 50, 51}, {1, 1, 100, 99, 100},
                                  {0.7f, 0.2f, 10, 6, 7} /* 0.7f·10 lies just below 7 */, {nanf, nanf, 10, 0, 10}, {0, 0, 1, 0, 1}};
    for (const Case& c : cases) {
        const SampleRegion r = sample_region(c.start, c.end, c.frames);
        EXPECT_EQ(r.first, c.first);
        EXPECT_EQ(r.end, c.end_frame);
    }
    EXPECT_FALSE(PreparedSample::create({}, {}, 48000.0));
    EXPECT_EQ(sample_error_message(SampleError::NoFrames), "sample region requires source frames");
    // An empty sample is refused with an error when it is created, so a frame count of 0 here
    // breaks a precondition and ends the process.
    EXPECT_DEATH(sample_region(0, 1, 0), "prepared sample has frames");
}

TEST(GrainCloudTest, DensityZeroLaunchesOnlyOnTriggers) {
    GrainCloud cloud = GrainCloud::create(sine(4800, 0.01), 48000.0, {8}, 5);
    const GranularSettings s = with({{GranularSettings::Density, 0.0f}});
    std::uint64_t launches = 0;
    // The trigger stays high for 10 samples at a time, yet only its rise launches a grain. Rises
    // at 5000, 6000, ..., 47000 make 43 launches.
    for (int i = 0; i < 48000; ++i) launches = cloud.render(s, 1.0, true, i % 1000 < 10 && i >= 5000).launches;
    EXPECT_EQ(launches, 43u);
    EXPECT_EQ(cloud.launched_total(), 43u);
}

// A density of 10 at 44100 Hz is one launch every 4410 samples. The long run would show a period
// that drifts by accumulated rounding.
TEST(GrainCloudTest, LaunchesKeepTheirPeriodOverTenMillionSamples) {
    GrainCloud cloud = GrainCloud::create(sine(64, 0.1), 44100.0, {4}, 9);
    cloud.set_mixer(&retire_all);
    const GranularSettings s = with({{GranularSettings::Density, 10.0f}});
    std::uint64_t last = 0, previous_count = 0, worst = 0;
    const std::uint64_t samples = 10'000'000;
    for (std::uint64_t i = 0; i < samples; ++i) {
        const std::uint64_t count = cloud.render(s, 1.0, true, false).launches;
        if (count != previous_count) {
            // The counters are unsigned, so the larger term has to be on the left of the
            // subtraction. The first launch is left out because it has no predecessor to measure
            // from.
            if (previous_count != 0) worst = std::max(worst, i - last > 4410 ? i - last - 4410 : 4410 - (i - last));
            last = i;
            previous_count = count;
        }
    }
    // One launch at sample 0 and one for each full period after it: 1 + 9999999 / 4410 = 2268.
    EXPECT_EQ(previous_count, 1 + (samples - 1) / 4410);
    EXPECT_LE(worst, 1u);
}

// With full spread the launch threshold ranges over 1 ± 0.75. Ten seconds at 100 launches a second
// give roughly a thousand draws, enough to come close to both limits.
TEST(GrainCloudTest, SpreadIntervalsStayWithinTheLaw) {
    GrainCloud cloud = GrainCloud::create(sine(64, 0.1), 48000.0, {4}, 3);
    cloud.set_mixer(&retire_all);
    const GranularSettings s = with({{GranularSettings::Density, 100.0f}, {GranularSettings::LaunchSpread, 1.0f}});
    double lo = 10.0, hi = 0.0;
    for (int i = 0; i < 480000; ++i) {
        cloud.render(s, 1.0, true, false);
        lo = std::min(lo, cloud.threshold());
        hi = std::max(hi, cloud.threshold());
    }
    // The outer bounds check the law itself; the inner ones, 0.3 and 1.7, check that the draws
    // fill the range and do not cluster around 1.
    EXPECT_GE(lo, 0.25);
    EXPECT_LT(lo, 0.3);
    EXPECT_LE(hi, 1.75);
    EXPECT_GT(hi, 1.7);
}

TEST(GrainCloudTest, FullArrayDropsAndCounts) {
    GrainCloud cloud = GrainCloud::create(sine(4800, 0.01), 48000.0, {2}, 1);
    // Grains of 2000 ms last 96000 samples, far longer than the 4800 rendered, so the two slots
    // never come free and 98 of the 100 launches are dropped.
    const GranularSettings s = with({{GranularSettings::Density, 1000.0f}, {GranularSettings::Duration, 2000.0f}});
    std::uint64_t dropped_frames = 0;
    for (int i = 0; i < 4800; ++i) dropped_frames += cloud.render(s, 1.0, true, false).dropped ? 1 : 0;
    EXPECT_EQ(cloud.launched_total(), 2u);
    EXPECT_EQ(cloud.dropped(), 98u);  // 100 launches at 0, 48, ..., 4752
    EXPECT_EQ(dropped_frames, 98u);
}

// Two clouds with the same seed and salt must agree bit for bit, while another salt must change
// the output. Every random spread is switched on so that each draw takes part in the comparison.
TEST(GrainCloudTest, EqualSeedsReproduceAfterEveryRestart) {
    const auto sample = sine(9600, 0.013);
    GranularSettings s = with({{GranularSettings::Density, 300.0f},
                               {GranularSettings::LaunchSpread, 0.8f},
                               {GranularSettings::PositionSpread, 0.5f},
                               {GranularSettings::PitchSpread, 700.0f},
                               {GranularSettings::ReverseProbability, 0.3f},
                               {GranularSettings::PanSpread, 1.0f},
                               {GranularSettings::GainSpread, 12.0f},
                               {GranularSettings::Duration, 20.0f}});
    s.seed = 1234;
    s.bytes[1] = 2;
    const auto run = [&](std::uint32_t salt) {
        GrainCloud cloud = GrainCloud::create(sample, 48000.0, {16}, salt);
        std::vector<float> out;
        for (int note = 0; note < 3; ++note) {
            for (int i = 0; i < 4000; ++i) {
                // The gate is low on the first sample of each note, and the rise on the second
                // restarts the sequence.
                const GrainFrame f = cloud.render(s, 1.0, i > 0, false);
                // The right channel has weight 2 because the sample's channels are opposite and a
                // plain sum could hide a difference. The very first sample is skipped, so note 0
                // adds 3999 values and each later note 4000.
                if (note > 0 || i > 0) out.push_back(f.left + 2.0f * f.right);
            }
        }
        return out;
    };
    const std::vector<float> a = run(42);
    EXPECT_EQ(a, run(42));
    EXPECT_NE(a, run(43));
    // Each note (gate off one sample, then on) restarts the same sequence.
    const std::vector<float> first(a.begin(), a.begin() + 3999), second(a.begin() + 3999 + 1, a.begin() + 2 * 3999 + 1);
    // The second note's gate-off sample sits at index 3999, so its range starts at 4000; both
    // ranges hold 3999 values.
    EXPECT_EQ(first, second);
}

TEST(GrainCloudTest, OneFrameRegionAndFreezeHoldTheCursor) {
    GrainCloud cloud = GrainCloud::create(ramp(100), 48000.0, {8}, 2);
    GranularSettings s = with({{GranularSettings::RegionStart, 0.5f},
                               {GranularSettings::RegionEnd, 0.5f},
                               {GranularSettings::Density, 1000.0f},
                               {GranularSettings::ScanRate, 4.0f}});
    s.bytes[1] = 1;
    // At 48 samples a launch, 200 frames start several grains. The region is the single frame 50,
    // so they must stay there although the scan rate is 4.
    for (int i = 0; i < 200; ++i) cloud.render(s, 1.0, true, false);
    for (const Grain& g : cloud.grains()) {
        if (g.active == 0) continue;
        EXPECT_EQ(g.region_first, 50.0);
        EXPECT_EQ(g.position, 50.0);
        EXPECT_EQ(g.bound, 1.0);
    }
    // This byte freezes the scan: the cursor reported by the next frame must then hold for 100
    // more.
    s.bytes[3] = 1;
    const double held = cloud.render(s, 1.0, true, false).cursor;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(cloud.render(s, 1.0, true, false).cursor, held);
    // A sample rate that is not finite falls back to 48000.
    EXPECT_EQ(GrainCloud::create(ramp(4), std::numeric_limits<double>::infinity(), {1}, 0).sample_rate(), 48000.0);
    EXPECT_EQ(GrainCloud::create(ramp(4), 1.0, {1}, 0).generator_state(), 1u);
}

TEST(SamplePlaybackTest, OneShotStartsMirroredWhenReversedAndEnds) {
    SamplePlayback player(ramp(101), 48000.0);
    SamplePlayerSettings s;
    s.note_start = 0.25f;
    PlaybackFrame f = player.step(s, -1.0, 0.0f, false, false);
    // Reverse playback mirrors the start: 0.25 of the way in from the far end of frames 0 to 100
    // is frame 75.
    EXPECT_EQ(f.cursor, 75.0);
    EXPECT_FLOAT_EQ(f.left, 75.0f);
    // A step returns the cursor before moving it, so these 74 steps report 74 down to 1 and frame
    // 0 is still to come.
    for (int i = 0; i < 74; ++i) f = player.step(s, -1.0, 0.0f, false, false);
    EXPECT_FALSE(f.ended);
    EXPECT_EQ(player.step(s, -1.0, 0.0f, false, false).cursor, 0.0);  // the last frame; moving below ends
    // The player has ended as soon as the cursor moves below 0, but a returned frame carries the
    // flag, with silence, from the next step on.
    EXPECT_TRUE(player.ended());
    f = player.step(s, -1.0, 0.0f, false, false);
    EXPECT_TRUE(f.ended);
    EXPECT_EQ(f.left, 0.0f);
    EXPECT_EQ(player.step(s, 1.0, 0.0f, true, false).cursor, 25.0);  // a trigger restarts
}

TEST(SamplePlaybackTest, PingPongTurnsAtBothEnds) {
    SamplePlayback player(ramp(11), 48000.0);
    SamplePlayerSettings s;
    s.mode = 2;
    std::vector<double> cursor;
    for (int i = 0; i < 25; ++i) cursor.push_back(player.step(s, 1.0, 0.0f, false, false).cursor);
    // The turning frames 10 and 0 sound once per pass, which makes the cycle 20 steps long and not
    // 22.
    const std::vector<double> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4};
    EXPECT_EQ(cursor, expected);

    SamplePlayback single(ramp(11), 48000.0);
    // 0.3 of 11 frames selects the single frame 3. With no distance to travel, the cursor must
    // stay put whatever the increment.
    s.region_start = s.region_end = 0.3f;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(single.step(s, 1.7, 0.0f, false, false).cursor, 3.0);
}

TEST(SamplePlaybackTest, ForwardLoopWrapsExactlyWithoutOverlap) {
    SamplePlayback player(ramp(10), 48000.0);
    SamplePlayerSettings s;
    s.mode = 1;
    std::vector<double> cursor;
    for (int i = 0; i < 23; ++i) cursor.push_back(player.step(s, 1.5, 0.0f, false, false).cursor);
    // Steps of 1.5 reach 9.0 at index 6; the next position, 10.5, wraps to 0.5. The fraction is
    // kept, and 1.5 is exact in binary, so equality can be tested.
    EXPECT_EQ(cursor[6], 9.0);
    EXPECT_EQ(cursor[7], 0.5);
    for (const double c : cursor) EXPECT_LT(c, 10.0);
}

TEST(SamplePlaybackTest, LoopSeamIsContinuous) {
    // A sine whose loop length holds no whole number of cycles: a hard wrap would jump.
    const double f = 1.0 / 97.3;
    for (const float blend : {0.0f, 1.0f}) {
        for (const float overlap_ms : {5.0f, 20.0f}) {  // the second is half the 1920-frame region
            // The 1920 frames hold about 19.73 cycles, so a wrap without a cross-fade would leap
            // from nearly -1 to 0.
            SamplePlayback player(sine(1920, f), 48000.0);
            SamplePlayerSettings s;
            s.mode = 1;
            s.loop_overlap_ms = overlap_ms;
            s.cosine_blend = blend;
            float previous = player.step(s, 1.0, 0.0f, false, false).left;
            float worst = 0.0f;
            // 10000 steps pass the seam several times in each of the four combinations of blend
            // and overlap.
            for (int i = 0; i < 10000; ++i) {
                const float now = player.step(s, 1.0, 0.0f, false, false).left;
                worst = std::max(worst, std::fabs(now - previous));
                previous = now;
            }
            // A sine's own first difference is at most 2·pi·f; the cross-fade adds a little.
            EXPECT_LT(worst, 2.0 * std::numbers::pi * f * 2.0) << blend << " " << overlap_ms;
        }
    }
}

TEST(SampleSourcesTest, RenderingAllocatesNothing) {
    const auto sample = sine(48000, 0.005);
    GrainCloud cloud = GrainCloud::create(sample, 48000.0, {64}, 11);
    SamplePlayback player(sample, 48000.0);
    GranularSettings g = with({{GranularSettings::Density, 800.0f}, {GranularSettings::PitchSpread, 1200.0f}});
    SamplePlayerSettings p;
    p.mode = 1;
    p.loop_overlap_ms = 10.0f;
    float sink = 0.0f;
    // Counting starts after the sample, the cloud and the player are built, since allocation is
    // allowed there; only the render loop has to do without.
    const testing::AllocationCounter counter;
    for (int i = 0; i < 96000; ++i) {
        if (i % 9000 == 0) g.values[GranularSettings::ScanRate] = static_cast<float>(i % 4) - 2.0f;
        // The gate drops for one sample every 20000 and triggers arrive every 3000, so restarts
        // and extra launches fall under the count too.
        sink += cloud.render(g, 1.0, i % 20000 != 0, i % 3000 == 0).left;
        sink += player.step(p, 0.75, 0.0f, i % 5000 == 0, true).right;
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace velmora::synth
