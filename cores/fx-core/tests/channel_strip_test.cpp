/*
 * Drives a stereo channel strip of three EQ bands, a compressor and a bypass fade, and checks both
 * its output and its inner state. A strip comes from create(), which returns either the strip or
 * the name of a bad field; a later change goes through validate(), which checks the settings and
 * stores them in the running strip. process_frame() then moves the glides and the processing on by
 * one frame, so the order of changes and frames in a test matters.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "fx_probe.hpp"
#include "velmora/fx/dynamics/channel_strip.hpp"

namespace velmora::fx {
namespace {

constexpr float fs = 48000.0f;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Compares patterns where == would mislead: 0.0f equals −0.0f under ==, and a NaN doesn't equal
// itself.
std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

ChannelStrip make(const ChannelStripSettings& s) {
    auto strip = ChannelStrip::create(fs, s);
    EXPECT_TRUE(strip.has_value());
    return *strip;
}

// With bypass off and the compressor on, the strip doesn't start idle, so frames run through the
// processing instead of coming back untouched.
ChannelStripSettings processing() {
    ChannelStripSettings s;
    s.bypass = false;
    s.compressor.enabled = true;
    return s;
}

TEST(ChannelStrip, NeutralStripReturnsEveryInputBitForBit) {
    ChannelStrip strip = make({});
    EXPECT_TRUE(strip.idle);
    // 1e-40f is below the smallest normal float, about 1.2e-38, so a flush to zero would show; the
    // signed NaNs and zeros reveal arithmetic done on the way through. 9 values give 81 pairs.
    const float odd[] = {nan, -nan, 0.0f, -0.0f, inf, -inf, 1e-40f, -3.5f, 1e30f};
    for (float a : odd) {
        for (float b : odd) {
            const auto y = strip.process_frame(a, b);
            ASSERT_EQ(bits(y[0]), bits(a));
            ASSERT_EQ(bits(y[1]), bits(b));
        }
    }
}

TEST(ChannelStrip, ValidationNamesTheFirstBadField) {
    auto with = [](auto change) {
        ChannelStripSettings s;
        change(s);
        return s;
    };
    // Rows with two bad fields pin the order of the checks: a low shelf of −12.5 beside a ratio of
    // 0 must report the low shelf. The accepted rows sit on the edges: gains of −12 and 12 pass
    // where −12.5 and 12.5 fail, and −0.0f passes as zero for knee and threshold.
    const struct {
        const char* expected;  // nullptr: accepted
        ChannelStripSettings settings;
    } cases[] = {
        {nullptr, with([](auto&) {})},
        {"schema version", with([](auto& s) { s.schema_version = 2; })},
        {"schema version", with([](auto& s) { s.schema_version = 0; s.middle_gain = 13; })},
        {"low shelf gain", with([](auto& s) { s.low_shelf_gain = -12.5f; s.compressor.ratio = 0; })},
        {"low shelf gain", with([](auto& s) { s.low_shelf_gain = nan; })},
        {"middle gain", with([](auto& s) { s.middle_gain = 12.5f; })},
        {"high shelf gain", with([](auto& s) { s.high_shelf_gain = inf; })},
        {nullptr, with([](auto& s) { s.low_shelf_gain = -12; s.middle_gain = 12; s.high_shelf_gain = -0.0f; })},
        {"compressor threshold", with([](auto& s) { s.compressor.threshold = 0.5f; })},
        {"compressor threshold", with([](auto& s) { s.compressor.threshold = -61; s.compressor.knee = -1; })},
        {"compressor ratio", with([](auto& s) { s.compressor.ratio = 21; })},
        {"compressor attack", with([](auto& s) { s.compressor.attack = 0.05f; })},
        {"compressor release", with([](auto& s) { s.compressor.release = nan; })},
        {"compressor knee", with([](auto& s) { s.compressor.knee = -0.001f; })},
        {nullptr, with([](auto& s) { s.compressor.knee = -0.0f; s.compressor.threshold = -0.0f; })},
        {"compressor makeup gain", with([](auto& s) { s.compressor.makeup = -12.5f; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected ? c.expected : "accepted");
        const auto built = ChannelStrip::create(fs, c.settings);
        ChannelStrip running = make(processing());
        const ChannelStripSettings before = running.settings;
        const auto applied = c.settings.validate(running);
        if (c.expected) {
            ASSERT_FALSE(built.has_value());
            EXPECT_EQ(built.error(), c.expected);
            ASSERT_FALSE(applied.has_value());
            EXPECT_EQ(applied.error(), c.expected);
            EXPECT_EQ(running.settings, before);  // a rejected change leaves the strip as it was
        } else {
            EXPECT_TRUE(built.has_value());
            EXPECT_TRUE(applied.has_value());
            EXPECT_EQ(running.settings, c.settings);
        }
    }
    // The rate is checked last and only at construction.
    for (float rate : {7999.0f, 384001.0f, nan}) {
        EXPECT_EQ(ChannelStrip::create(rate, {}).error(), "sample rate");
        EXPECT_EQ(ChannelStrip::create(rate, with([](auto& s) { s.middle_gain = 13; })).error(), "middle gain");
    }
    EXPECT_TRUE(ChannelStrip::create(8000.0f, {}).has_value());
}

TEST(ChannelStrip, BypassFadesToTheExactInput) {
    ChannelStripSettings s = processing();
    s.low_shelf_gain = 6;
    s.compressor.threshold = -30;
    ChannelStrip strip = make(s);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.8f, 0.8f);
    for (int n = 0; n < 4800; ++n) strip.process_frame(u(rng), u(rng));
    s.bypass = true;
    ASSERT_TRUE(s.validate(strip).has_value());
    EXPECT_FALSE(strip.idle);  // once moved, the strip never idles again
    // The wet amount follows an 8 ms one-pole: 1/e of the way left after 384 frames.
    for (int n = 0; n < 384; ++n) strip.process_frame(u(rng), u(rng));
    EXPECT_NEAR(strip.wet.current, std::exp(-1.0), 1e-3);
    int frames = 384;
    for (;; ++frames) {
        const float a = u(rng), b = u(rng);
        const auto y = strip.process_frame(a, b);
        // Matching bits alone could be chance while a little wet signal is left, so the wet amount
        // must be exactly 0 as well.
        if (bits(y[0]) == bits(a) && bits(y[1]) == bits(b) && strip.wet.current == 0.0f) break;
        ASSERT_LT(frames, 48000);
    }
    // Within 1e-6 of 0 after about 14 time constants.
    EXPECT_LT(frames, 6000);
    s.bypass = false;
    ASSERT_TRUE(s.validate(strip).has_value());
    for (int n = 0; n < 48000 && strip.wet.current != 1.0f; ++n) strip.process_frame(u(rng), u(rng));
    EXPECT_EQ(strip.wet.current, 1.0f);  // the fade in ends at exactly 1 too
    s.bypass = true;
    ASSERT_TRUE(s.validate(strip).has_value());
    for (int n = 0; n < 48000 && strip.wet.current != 0.0f; ++n) strip.process_frame(u(rng), u(rng));
    for (int n = 0; n < 1000; ++n) {
        // The left goes up to ±8 while the right is NaN: with the wet amount at 0, neither the
        // level nor the other channel may touch the left sample's bits.
        const float a = u(rng) * 10.0f;
        const auto y = strip.process_frame(a, nan);
        ASSERT_EQ(bits(y[0]), bits(a));
        ASSERT_TRUE(std::isnan(y[1]));
    }
}

TEST(ChannelStrip, GainGlidesByTheClosedFormOncePerControlBlock) {
    ChannelStripSettings s;
    s.bypass = false;
    ChannelStrip strip = make(s);
    const ChannelStripSettings unchanged = strip.settings;
    ASSERT_TRUE(unchanged.validate(strip).has_value());  // identical settings do nothing
    EXPECT_TRUE(strip.idle == false);
    s.low_shelf_gain = 6;
    ASSERT_TRUE(s.validate(strip).has_value());
    // The second call brings settings the strip already holds and must not disturb the glide set
    // up by the first.
    ASSERT_TRUE(s.validate(strip).has_value());
    // The coefficient is per frame, so 16 frames leave (1 − c)^16 of the distance; one control
    // update covers them in a single step.
    const float decay = std::pow(1.0f - strip.gains[0].coefficient, 16.0f);
    double previous = strip.gains[0].current;
    int updates = 0;
    for (int frame = 0; frame < 48000; ++frame) {
        strip.process_frame(0.1f, 0.1f);
        const double now = strip.gains[0].current;
        if (now != previous) {
            ++updates;
            // The first update may come on frame 0 and the others on 16, 32 and so on; in between
            // the gain must stand still.
            EXPECT_EQ(frame % 16, 0) << frame;
            const double closed = (6.0 - previous) * (1.0 - decay);
            // The last step may be the snap onto the target.
            if (now != 6.0) {
                EXPECT_LE(now - previous, closed * (1.0 + 1e-5) + 1e-6) << frame;
            }
            // The band must hold the same gain in the same frame, or the filter would lag behind
            // the glide.
            EXPECT_EQ(strip.bands[0].gain_db, static_cast<double>(static_cast<float>(now)));
        }
        previous = now;
    }
    EXPECT_EQ(strip.gains[0].current, 6.0f);
    EXPECT_EQ(strip.bands[0].gain_db, 6.0);
    EXPECT_GT(updates, 10);
    EXPECT_EQ(strip.bands[1].gain_db, 0.0);
}

TEST(ChannelStrip, CompressionReachesTheOutput) {
    ChannelStripSettings s = processing();
    s.compressor = {-30, 10, 1, 50, 0, 0, true};
    ChannelStrip strip = make(s);
    // A steady level of 0.5: 24 dB over the threshold, 9/10 of that as reduction once settled.
    std::array<float, 2> y{};
    for (int n = 0; n < 48000; ++n) y = strip.process_frame(0.5f, -0.5f);
    // 0.5 is −6.02 dB, 23.98 dB over the threshold, so the expected gain is −0.9 · 23.98 = −21.58
    // dB.
    EXPECT_NEAR(probe::db(y[0] / 0.5), -0.9 * (probe::db(0.5) + 30.0), 0.001);
    EXPECT_EQ(y[1], -y[0]);
}

TEST(ChannelStrip, UpdateEqRestartsAtTheStoredSettings) {
    ChannelStripSettings s = processing();
    s.middle_gain = -9;
    ChannelStrip strip = make(s);
    for (int n = 0; n < 4800; ++n) strip.process_frame(std::sin(float(n)), 0.7f);
    s.middle_gain = 3;
    ASSERT_TRUE(s.validate(strip).has_value());
    // One frame sets the glide from −9 to 3 going, so update_eq() is called with the gain still on
    // its way.
    strip.process_frame(0.2f, 0.2f);
    strip.update_eq();
    EXPECT_EQ(strip.gains[1].current, 3.0f);
    EXPECT_EQ(strip.compressor.gain_db, 0.0f);
    EXPECT_EQ(strip.control_countdown, 0u);
    // Cleared filter states: silence in gives exact silence out at once.
    const auto y = strip.process_frame(0.0f, 0.0f);
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(y[1], 0.0f);
    // And the strip matches a freshly built one.
    ChannelStrip fresh = make(s);
    // The strip is one silent frame ahead of the fresh one; that frame must leave no trace in the
    // output.
    for (int n = 0; n < 480; ++n) {
        const float x = std::sin(float(n) * 0.3f);
        ASSERT_EQ(strip.process_frame(x, -x), fresh.process_frame(x, -x)) << n;
    }
}

TEST(ChannelStrip, SilenceAfterLoudInputEndsInExactZeros) {
    ChannelStripSettings s = processing();
    s.low_shelf_gain = 12;
    s.high_shelf_gain = -12;
    ChannelStrip strip = make(s);
    for (int n = 0; n < 4800; ++n) strip.process_frame(std::sin(float(n) * 0.2f), 0.9f);
    // Decaying filters can linger in tiny nonzero values; here the output must reach exact zero
    // within 10 s, and −0.0f counts as zero under !=.
    int frames = 0;
    while (strip.process_frame(0.0f, 0.0f) != std::array<float, 2>{0.0f, 0.0f}) ASSERT_LT(++frames, 10 * 48000);
    RecordProperty("frames_to_zero", frames);
}

TEST(ChannelStrip, NonFiniteInputNeverLeavesTheProcessedPath) {
    ChannelStripSettings s = processing();
    s.high_shelf_gain = 12;
    ChannelStrip strip = make(s);
    for (int n = 0; n < 480; ++n) {
        // Left swaps inf and NaN from frame to frame; right gets −inf on each third frame and 1e38
        // otherwise, which 12 dB of boost (about 4 times) would take past the float maximum of
        // 3.4e38.
        const auto y = strip.process_frame(n % 2 ? nan : inf, n % 3 ? 1e38f : -inf);
        ASSERT_TRUE(std::isfinite(y[0]) && std::isfinite(y[1]));
    }
}

TEST(ChannelStrip, NoAllocationInProcessAndUpdate) {
    ChannelStripSettings s = processing();
    ChannelStrip strip = make(s);
    const auto count = probe::allocations_during([&] {
        for (int n = 0; n < 4800; ++n) {
            // 19 updates fall within the 4800 frames, with bypass on at every other one. Shelf
            // gains stay within −5 to 5 and thresholds within −39 to 0, so validate() accepts them
            // and the storing path is measured too.
            if (n % 256 == 0) {
                s.low_shelf_gain = float(n % 11) - 5.0f;
                s.compressor.threshold = -float(n % 40);
                s.bypass = n % 512 == 0;
                (void)s.validate(strip);
            }
            strip.process_frame(std::sin(float(n) * 0.1f), 0.5f);
        }
        strip.update_eq();
    });
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace velmora::fx
