/*
 * Checks the arithmetic of width and monitor in StereoImage, the clamps of its settings, the ramps
 * after an update, the slopes of the bass mono filter and the idle state. Tests take the neutral
 * defaults, change entries by index and feed sample pairs whose mid (l + r)/2 and side (l − r)/2
 * are easy to predict. The last test runs it in a chain with EqBand, TptSvf64 and DriveNode under
 * an allocation counter.
 */
#include "velmora/fx/spatial/stereo_image.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/fx/distortion/drive.hpp"
#include "velmora/fx/filter/biquad.hpp"
#include "velmora/fx/filter/tpt_svf.hpp"

namespace velmora::fx {
namespace {

// Width, cutoff, slope, mid trim, shelf frequency, shelf gain, monitor, output trim.
using Values = std::array<double, 8>;
constexpr Values defaults{1, 0, 0, 0, 3500, 0, 0, 0};

Values with(std::size_t i, double v, Values base = defaults) {
    base[i] = v;
    return base;
}

const std::vector<std::array<float, 2>> frames{{0.5f, -0.25f}, {0.1f, 0.7f}, {-0.9f, -0.3f}, {0.33f, 0.0f}};

TEST(StereoImage, WidthAndMonitor) {
    StereoImage plain = StereoImage::create(48000.0f, defaults);
    StereoImage narrow = StereoImage::create(48000.0f, with(0, 0.0));
    StereoImage wide = StereoImage::create(48000.0f, with(0, 2.0));
    StereoImage mid = StereoImage::create(48000.0f, with(6, 1.0));
    StereoImage side = StereoImage::create(48000.0f, with(6, 2.0));
    for (const auto [l, r] : frames) {
        const auto [pl, pr] = plain.process(l, r);
        EXPECT_NEAR(pl, l, 1e-7f);
        EXPECT_NEAR(pr, r, 1e-7f);
        const auto [nl, nr] = narrow.process(l, r);
        EXPECT_EQ(nl, nr);
        EXPECT_EQ(nl, (l + r) / 2.0f);
        // Width 2 doubles the side and keeps the mid: (0.5, −0.25) has mid 0.125 and side 0.375,
        // so the side becomes 0.75 and the output (0.875, −0.625).
        const auto [wl, wr] = wide.process(l, r);
        EXPECT_NEAR((wl - wr) / 2.0f, l - r, 1e-6f);
        EXPECT_NEAR((wl + wr) / 2.0f, (l + r) / 2.0f, 1e-6f);
        const auto [ml, mr] = mid.process(l, r);
        EXPECT_EQ(ml, mr);
        EXPECT_NEAR(ml, (l + r) / 2.0f, 1e-7f);
        const auto [sl, sr] = side.process(l, r);
        EXPECT_EQ(sl, sr);
        EXPECT_NEAR(sl, (l - r) / 2.0f, 1e-7f);
    }
    // Non-finite input must come out as exact zeros, not as a NaN that would spread.
    const auto [zl, zr] = plain.process(std::nanf(""), INFINITY);
    EXPECT_EQ(zl, 0.0f);
    EXPECT_EQ(zr, 0.0f);
}

TEST(StereoImage, SettingsFallbacksAndClamps) {
    EXPECT_EQ(StereoImageSettings::from_values(48000.0, with(4, 20000.0)).shelf_hz, 12000.0);
    // The ceiling falls with the rate: 3600 Hz is 0.45 · 8000, below the 12000 Hz that holds at 48
    // kHz.
    EXPECT_EQ(StereoImageSettings::from_values(8000.0, with(4, 20000.0)).shelf_hz, 3600.0);
    // A negligible cutoff counts as off, while a small real one is raised to the 0.25 Hz floor.
    EXPECT_EQ(StereoImageSettings::from_values(48000.0, with(1, 0.5e-6)).bass_mono_hz, 0.0);
    EXPECT_EQ(StereoImageSettings::from_values(48000.0, with(1, 0.1)).bass_mono_hz, 0.25);
    EXPECT_EQ(StereoImageSettings::from_values(48000.0, with(5, 1e-10)).shelf_gain_db, 0.0);
    EXPECT_EQ(StereoImageSettings::from_values(48000.0, with(6, 1.6)).monitor_b, 1.0);
    // A span of two values leaves out index 4, so the shelf frequency falls back to its default.
    const StereoImageSettings missing = StereoImageSettings::from_values(48000.0, std::span<const double>(defaults).first(2));
    EXPECT_EQ(missing.shelf_hz, 3500.0);
    EXPECT_EQ(StereoImageSettings::from_values(48000.0, with(0, std::nan(""))).width, 1.0);
    // A shelf gain of 1e-10 dB skips the shelf: the default shortcut stays in force.
    StereoImage image = StereoImage::create(48000.0f, with(5, 1e-10));
    EXPECT_EQ(image.shelf_a, 1.0);
    // 0.008 · 1000 would be 8 frames, but the ramp has a floor of 64; a NaN rate gives the 384
    // frames of 48 kHz.
    EXPECT_EQ(StereoImage::create(1000.0f, defaults).ramp_length, 64u);
    EXPECT_EQ(StereoImage::create(std::nanf(""), defaults).ramp_length, 384u);
}

// The monitor switch fades linearly over round(0.008·rate) frames.
TEST(StereoImage, MonitorSwitchCrossfades) {
    StereoImage image = StereoImage::create(48000.0f, defaults);
    image.update(with(6, 2.0));
    for (std::uint32_t i = 1; i <= 384; ++i) {
        const auto [l, r] = image.process(1.0f, 0.0f);  // stereo (1, 0), side only (0.5, 0.5)
        // The first frame after the update has already moved by 1/384; at i = 192 the output is
        // (0.75, 0.25).
        EXPECT_NEAR(l, 1.0 - 0.5 * i / 384.0, 1e-6) << i;
        EXPECT_NEAR(r, 0.5 * i / 384.0, 1e-6) << i;
    }
    // After the ramp the comparison is exact, so no rounding residue of the fade may remain.
    EXPECT_EQ(image.process(1.0f, 0.0f), (std::pair<float, float>{0.5f, 0.5f}));
}

// Side response of the bass mono high-pass: 12 or 24 dB per octave well below the cutoff.
TEST(StereoImage, BassMonoSlopes) {
    for (const double slope : {0.0, 1.0}) {
        Values v = with(1, 600.0);
        v[2] = slope;
        StereoImage image = StereoImage::create(48000.0f, v);
        std::vector<double> ir(1 << 14);
        for (std::size_t i = 0; i < ir.size(); ++i) {
            const float s = i == 0 ? 1.0f : 0.0f;
            // Opposite samples carry no mid, so (l − r)/2 is the impulse response of the side
            // alone.
            const auto [l, r] = image.process(s, -s);
            ir[i] = (static_cast<double>(l) - r) / 2.0;
        }
        const double at_150 = probe::db(std::abs(probe::response_at(ir, 150.0, 48000.0)));
        const double at_75 = probe::db(std::abs(probe::response_at(ir, 75.0, 48000.0)));
        // 150 and 75 Hz are one octave apart and both far below the 600 Hz cutoff, so their level
        // difference is the slope per octave.
        EXPECT_NEAR(at_150 - at_75, slope == 0.0 ? 12.0 : 24.0, 0.5) << "slope " << slope;
        EXPECT_NEAR(probe::db(std::abs(probe::response_at(ir, 12000.0, 48000.0))), 0.0, 0.05);
    }
}

TEST(StereoImage, BassMonoOffFadesThenClears) {
    StereoImage image = StereoImage::create(48000.0f, with(1, 200.0));
    for (int i = 0; i < 1000; ++i) image.process(0.5f * std::sin(0.05f * static_cast<float>(i)), 0.0f);
    EXPECT_FALSE(image.is_idle());
    image.update(defaults);
    // 383 frames leave the fade above zero; the 384th ends it. The input is still non-zero there,
    // so becoming idle needs the filter states cleared at that moment.
    for (int i = 1; i < 384; ++i) {
        image.process(0.5f * std::sin(0.05f * static_cast<float>(i)), 0.0f);
        EXPECT_GT(image.bass_mono.current, 0.0);
    }
    image.process(0.1f, 0.0f);
    EXPECT_EQ(image.bass_mono.current, 0.0);
    EXPECT_TRUE(image.is_idle());

    StereoImage shelved = StereoImage::create(48000.0f, with(5, 6.0));
    shelved.process(0.5f, -0.5f);
    EXPECT_FALSE(shelved.is_idle());
    shelved.reset();
    EXPECT_TRUE(shelved.is_idle());
}

TEST(StereoImage, HotPathsAllocateNothing) {
    Values busy{1.5, 120, 1, -3, 5000, 4, 1, -2};
    StereoImage image = StereoImage::create(48000.0f, busy);
    EqBand band = EqBand::create(48000.0f, {1000.0, 3.0, 1.0, EqShape::Peak});
    TptSvf64 svf = TptSvf64::create(48000.0f);
    DriveNode drive = DriveNode::create(12.0f, 0.5f, 1);
    float sink = 0.0f;
    const auto count = probe::allocations_during([&] {
        // The monitor target changes on every frame, long before a 384-frame ramp could end, and
        // the other parameters move in cycles of 5, 7, 11 and 13 frames, so updates keep landing
        // in unfinished ramps.
        for (int i = 0; i < 10000; ++i) {
            busy[0] = 1.0 + (i % 7) * 0.1;
            busy[6] = i % 3;
            image.update(busy);
            band.update({1000.0 + i % 11, 3.0, 1.0, EqShape::Peak});
            svf.set_cutoff_q(500.0 + i % 13, 0.7);
            drive.set(static_cast<float>(i % 5), 0.5f);
            const auto [l, r] = image.process(0.3f, -0.2f);
            const auto eq = band.process(l, r);
            const auto [dl, dr] = Drive::process(drive, static_cast<float>(eq[0]), static_cast<float>(eq[1]));
            sink += dl + dr + static_cast<float>(svf.process(dl).low);
            if (i % 1000 == 0) {
                image.reset();
                band.state.clear();
            }
        }
    });
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace velmora::fx
