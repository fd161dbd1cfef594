/*
 * Checks how a grain cloud weights, moves and sums its grains. Window values are compared with
 * closed formulas, then the memo that shares those values between equal windows is tested through
 * its ids, its table and its limits. A plain loop that handles one grain at a time serves as the
 * reference for the batched mix, and the two must agree exactly, not merely closely. The remaining
 * tests cover the count of finished grains and a dense cloud that must render without allocating.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "velmora/synth/sample/grain_cloud.hpp"
#include "velmora/synth/sample/grain_window.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth {
namespace {

TEST(GrainWindowTest, ValuesPerKindAgainstClosedForms) {
    // Length 101: x = age/100; peak 0.25 skews the position.
    struct Case {
        std::uint8_t kind;
        float shape, peak;
        std::uint64_t age;
        double expected;
    };
    const double pi = std::numbers::pi;
    // Subtracting the curve's value at the edges and rescaling makes the window exactly 0 at both
    // ends and 1 in the middle.
    const auto gauss = [](double s, double w) {
        const double floor = std::exp(-0.5 / (w * w));
        const double z = (2.0 * s - 1.0) / w;
        return (std::exp(-0.5 * z * z) - floor) / (1.0 - floor);
    };
    // The position is warped so that the peak falls at 0.5: with the peak at 0.25, age 10 maps to
    // 0.2 and age 70 to 0.8. The triangle at age 10 is then 1 - |0.4 - 1| = 0.4.
    const double s_a = 0.1 * 0.5 / 0.25;               // age 10, before the peak
    const double s_b = 0.5 + (0.7 - 0.25) * 0.5 / 0.75;  // age 70, after it
    const std::vector<Case> cases{
        {0, 0.5f, 0.5f, 50, 1.0},
        {0, 0.5f, 0.25f, 10, std::pow(std::sin(pi * s_a), 2)},
        {0, 0.5f, 0.25f, 70, std::pow(std::sin(pi * s_b), 2)},
        {1, 0.5f, 0.25f, 10, 1.0 - std::fabs(2.0 * s_a - 1.0)},
        {1, 0.5f, 0.25f, 70, 1.0 - std::fabs(2.0 * s_b - 1.0)},
        {2, 0.3f, 0.25f, 10, gauss(s_a, static_cast<double>(0.3f))},
        {2, 0.3f, 0.25f, 70, gauss(s_b, static_cast<double>(0.3f))},
        {3, 0.5f, 0.25f, 10, 0.5 - 0.5 * std::cos(2.0 * pi * s_a / 0.5)},
        {3, 0.5f, 0.25f, 70, 0.5 - 0.5 * std::cos(2.0 * pi * (1.0 - s_b) / 0.5)},
        {3, 0.2f, 0.5f, 50, 1.0},
        {0, 0.5f, 0.5f, 0, 0.0},
        {2, 0.5f, 0.5f, 100, 0.0},
    };
    for (const Case& c : cases) {
        const GrainWindow w = GrainWindow::make(c.kind, c.shape, c.peak, 101);
        EXPECT_NEAR(w.value(c.age), c.expected, 1e-6) << int{c.kind} << " age " << c.age;
    }
    // The shortest window tested has just its two edge samples, and both are 0.
    const GrainWindow two = GrainWindow::make(0, 0.5f, 0.5f, 2);
    EXPECT_EQ(two.value(0), 0.0);
    EXPECT_EQ(two.value(1), 0.0);
}

TEST(GrainWindowMemoTest, SharesIdsAndValuesBetweenEqualWindows) {
    GrainWindowMemo memo = GrainWindowMemo::create({4, 256, 255}, nullptr);
    const GrainWindow a = GrainWindow::make(0, 0.5f, 0.5f, 100);
    GrainWindow same = a;
    same.shape = 0.5 + 1e-12;  // differs only beyond binary32
    // The second argument decides whether the table can be indexed by mask: 256 entries are enough
    // for 4 x 10 but not for 4 x 100.
    const GrainWindowReader ra = memo.lookup(a, 10.0);
    const GrainWindowReader rb = memo.lookup(same, 10.0);
    // An id of 0 marks a window without shared values, so a cached one must get something else.
    EXPECT_NE(ra.id, 0u);
    EXPECT_EQ(ra.id, rb.id);
    EXPECT_TRUE(ra.masked);  // 256 ≥ 4 × 10
    EXPECT_FALSE(memo.lookup(a, 100.0).masked);
    EXPECT_EQ(memo.lookup(GrainWindow::make(1, 0.5f, 0.5f, 100), 10.0).id, 0u);  // triangles never cached
    EXPECT_NE(memo.lookup(GrainWindow::make(0, 0.5f, 0.6f, 100), 10.0).id, ra.id);

    // Readers of one id share cached values once more than three grains sound.
    GrainWindowReader other = ra;
    // The reader keeps its id but now carries a different window, so a result shows whether it
    // came from the cache or was computed.
    other.window = GrainWindow::make(2, 0.1f, 0.3f, 100);
    // The order of these calls matters. The first stores age 30 from one window and the second
    // reads it back; age 31 is then stored from the other window and read through the first
    // reader.
    EXPECT_EQ(memo.weight(ra, 30, 4), a.value(30));
    EXPECT_EQ(memo.weight(other, 30, 4), a.value(30));
    EXPECT_EQ(memo.weight(other, 30, 3), other.window.value(30));  // three grains: always direct
    EXPECT_EQ(memo.weight(other, 31, 4), other.window.value(31));
    EXPECT_EQ(memo.weight(ra, 31, 4), other.window.value(31));
}

TEST(GrainWindowMemoTest, IdsRunOutAfterTheLast) {
    GrainWindowMemo memo = GrainWindowMemo::create({2, 64, 63}, nullptr);
    // Starting two ids before the end of the 32-bit range lets the test reach exhaustion with two
    // lookups.
    memo.preset_next_id(0xfffffffeu);
    EXPECT_EQ(memo.lookup(GrainWindow::make(0, 0.5f, 0.5f, 10), 1.0).id, 0xfffffffeu);
    EXPECT_EQ(memo.lookup(GrainWindow::make(0, 0.5f, 0.5f, 11), 1.0).id, 0xffffffffu);
    // Once the counter has wrapped to 0 no more ids are given out, so an old id cannot come to
    // stand for a second window.
    EXPECT_EQ(memo.next_id(), 0u);
    const GrainWindowReader late = memo.lookup(GrainWindow::make(0, 0.5f, 0.5f, 12), 1.0);
    EXPECT_EQ(late.id, 0u);
    // Without an id the weight is computed directly, even with 10 grains sounding.
    EXPECT_EQ(memo.weight(late, 5, 10), late.window.value(5));
    // Known windows keep their ids.
    EXPECT_EQ(memo.lookup(GrainWindow::make(0, 0.5f, 0.5f, 11), 1.0).id, 0xffffffffu);
}

TEST(GrainWindowMemoTest, PreparedWindowServesItsDescription) {
    auto prepared = std::make_shared<PreparedGrainWindow>();
    prepared->window = GrainWindow::make(3, 0.4f, 0.5f, 50);
    // A constant 0.125 differs from the window's real curve, so a match proves that the table was
    // read. It covers 20 of the 50 ages; later ones are computed.
    prepared->values.assign(20, 0.125);
    GrainWindowMemo memo = GrainWindowMemo::create({4, 64, 63}, prepared);
    const GrainWindowReader r = memo.lookup(GrainWindow::make(3, 0.4f, 0.5f, 50), 5.0);
    EXPECT_TRUE(r.prepared);
    EXPECT_EQ(r.id, 0u);
    EXPECT_EQ(memo.weight(r, 10, 1), 0.125);
    EXPECT_EQ(memo.weight(r, 30, 1), r.window.value(30));  // past the table
    GrainWindowMemo plain = GrainWindowMemo::create({4, 64, 63}, nullptr);
    // A reader marked as prepared needs a memo that owns the table; using it with another memo
    // ends the process.
    EXPECT_DEATH(plain.weight(r, 10, 1), "birth bound table");
}

TEST(GrainMixTest, BoundaryTrajectories) {
    struct Case {
        std::uint64_t mode;
        double first, bound, period, start, speed;
        std::vector<double> path;
    };
    // The bound means something different in each mode. In mode 0 it is the last position, 13,
    // where the grain stops. In mode 1 it is a length, so 10 + 4 wraps 14 to 10, and 9.5 to 13.5.
    // In mode 2 it is the span to the turning point, 10 + 3, with a period of twice that; a span
    // of 0 keeps the grain at 10.
    const std::vector<Case> cases{
        {0, 10, 13, 0, 11, 1, {12, 13, 13, 13}},
        {0, 10, 13, 0, 11, -1, {10, 10, 10}},
        {1, 10, 4, 0, 12, 1, {13, 10, 11, 12, 13, 10}},
        {1, 10, 4, 0, 11, -1.5, {13.5, 12, 10.5, 13}},
        {2, 10, 3, 6, 11, 1, {12, 13, 12, 11, 10, 11, 12}},
        {2, 10, 3, 6, 11, -1, {10, 11, 12, 13, 12}},
        {2, 10, 0, 0, 10, 1, {10, 10}},
    };
    for (const Case& c : cases) {
        Grain g;
        g.boundary = c.mode;
        g.region_first = c.first;
        g.bound = c.bound;
        g.reflect_period = c.period;
        g.position = c.start;
        // Phase is the distance from the region start and has to agree with the position before
        // the first advance.
        g.phase = c.start - c.first;
        for (const double expected : c.path) {
            advance_grain(g, c.speed);
            ASSERT_EQ(g.position, expected) << "mode " << c.mode << " speed " << c.speed;
        }
    }
}

std::shared_ptr<const PreparedSample> noise_burst(std::size_t frames) {
    std::vector<float> l(frames), r(frames);
    // A fixed non-zero start makes the noise the same on every run; a xorshift started from 0
    // would produce nothing but zeros.
    std::uint32_t x = 99;
    for (std::size_t i = 0; i < frames; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Scaling by 2^-31 maps the 32-bit range to 0..2, and subtracting 1 centres it on 0.
        l[i] = static_cast<float>(x) * 0x1p-31f - 1.0f;
        r[i] = std::sin(0.01f * static_cast<float>(i));
    }
    return *PreparedSample::prepare(std::move(l), std::move(r), 44100.0, 3, false);
}

// With 1000 launches a second of about 30 ms each, around 30 grains overlap. The spreads give them
// different lengths, speeds, directions and levels, so that slots are not interchangeable in a
// comparison.
GranularSettings dense_settings(std::uint8_t boundary) {
    GranularSettings s;
    s.values[GranularSettings::Density] = 1000.0f;
    s.values[GranularSettings::Duration] = 30.0f;
    s.values[GranularSettings::DurationSpread] = 1.0f;
    s.values[GranularSettings::PositionSpread] = 1.0f;
    s.values[GranularSettings::PitchSpread] = 2400.0f;
    s.values[GranularSettings::ReverseProbability] = 0.3f;
    s.values[GranularSettings::PanSpread] = 1.0f;
    s.values[GranularSettings::GainSpread] = 6.0f;
    s.values[GranularSettings::RegionStart] = 0.1f;
    s.values[GranularSettings::RegionEnd] = 0.6f;
    s.bytes[1] = boundary;
    return s;
}

// One grain at a time in slot order, by the same rules as the batched mix.
StereoSum mix_one_at_a_time(GrainCloud& cloud, double increment) {
    StereoSum sum;
    // The count is taken once before the loop because it decides between cached and direct
    // weights; grains that retire partway through must not change that choice for the rest.
    const std::uint64_t active = cloud.active_grains();
    for (Grain& g : cloud.grains()) {
        if (g.active == 0) continue;
        // The sample and the weight are read at the current position and age before either moves,
        // so a grain sounds at ages 0 to length - 1.
        const StereoFrame f = cloud.sample().read(g.position, g.ratio * increment);
        const double w = cloud.memo().weight(g.window, g.age, active) * g.gain;
        advance_grain(g, g.ratio * increment);
        if (++g.age >= g.window.window.length) g.active = 0;
        // Sums are kept in binary64 and added in slot order. Another order could round differently
        // and break the exact comparison.
        sum.left += g.pan_left * w * static_cast<double>(f.left);
        sum.right += g.pan_right * w * static_cast<double>(f.right);
    }
    return sum;
}

TEST(GrainMixTest, BatchedMixingEqualsOneAtATime) {
    const auto sample = noise_burst(20000);
    // Running every count from 1 to 37 covers full batches as well as leftovers of various sizes,
    // and live % 3 takes the boundary modes in turn.
    for (std::uint64_t live = 1; live <= 37; ++live) {
        GrainStoragePlan plan;
        plan.capacity = 40;
        plan.memo = {8, 1024, 1023};
        GrainCloud cloud = GrainCloud::create(sample, 48000.0, plan, static_cast<std::uint32_t>(live));
        const GranularSettings s = dense_settings(static_cast<std::uint8_t>(live % 3));
        // This mixer leaves the grains untouched, so none ages or retires while the cloud fills up
        // to the wanted count.
        cloud.set_mixer([](GrainCloud&, double) { return StereoSum{}; });
        while (cloud.launched_total() < live) cloud.render(s, 1.0, true, false);
        ASSERT_EQ(cloud.active_grains(), live);
        // The copy is made after the launches, so both sides start from identical grains and then
        // advance on their own.
        GrainCloud reference = cloud;
        for (int frame = 0; frame < 300; ++frame) {
            // The increment climbs from 0.7 to 3.69 over the 300 frames, so grains cross their
            // region boundaries at changing speeds.
            const double increment = 0.7 + 0.01 * frame;
            const StereoSum a = GrainCloud::mix_grains_plain(cloud, increment);
            const StereoSum b = mix_one_at_a_time(reference, increment);
            ASSERT_EQ(a.left, b.left) << live << " grains, frame " << frame;
            ASSERT_EQ(a.right, b.right) << live << " grains, frame " << frame;
        }
        // Equal sums could hide errors that cancel, so the final position of every slot is
        // compared too.
        for (std::size_t j = 0; j < plan.capacity; ++j) EXPECT_EQ(cloud.grains()[j].position, reference.grains()[j].position);
    }
}

TEST(GrainMixTest, RetirementCountsSaturate) {
    GrainCloud cloud = GrainCloud::create(noise_burst(1000), 48000.0, {4}, 1);
    GranularSettings s;
    s.values[GranularSettings::Duration] = 1.0f;  // 48 frames
    cloud.render(s, 1.0, true, false);
    EXPECT_EQ(cloud.active_grains(), 1u);
    // One below the maximum leaves room for a single retirement: the first grain brings the count
    // to the maximum, and the second must leave it there and not wrap it to 0.
    cloud.preset_finished(std::numeric_limits<std::uint64_t>::max() - 1);
    // The gate is low, so the grain plays out its 48 frames and no new one replaces it.
    for (int i = 0; i < 48; ++i) cloud.render(s, 1.0, false, false);
    EXPECT_EQ(cloud.active_grains(), 0u);
    EXPECT_EQ(cloud.finished(), std::numeric_limits<std::uint64_t>::max());
    cloud.render(s, 1.0, true, false);
    for (int i = 0; i < 48; ++i) cloud.render(s, 1.0, false, false);
    EXPECT_EQ(cloud.finished(), std::numeric_limits<std::uint64_t>::max());
}

TEST(GrainMixTest, TenSecondsOfADenseCloudAllocateNothing) {
    GrainStoragePlan plan;
    // 24 slots are fewer than the roughly 30 grains the settings ask for, so launches are dropped
    // and the run stays at full load.
    plan.capacity = 24;
    plan.memo = {8, 4096, 4095};
    GrainCloud cloud = GrainCloud::create(noise_burst(40000), 48000.0, plan, 5);
    const GranularSettings s = dense_settings(1);
    float sink = 0.0f;
    const testing::AllocationCounter counter;
    for (int i = 0; i < 480000; ++i) sink += cloud.render(s, 1.0, true, false).left;
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_GT(cloud.dropped(), 0u);  // the array stayed full
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace velmora::synth
