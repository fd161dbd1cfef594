/*
 * Checks the drive's clipping curves against values worked out from their formulas, then the ways
 * of applying them. A DriveNode holds the settings of both channels; Drive::channel, process and
 * process_block apply them to one sample, a stereo frame and a run of samples, and must agree bit
 * for bit. The last test measures the harmonics of a sine through the cubic curve and compares
 * them with the exact series.
 */
#include "velmora/fx/distortion/drive.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

TEST(Drive, Curves) {
    struct Case {
        DriveShape shape;
        float drive_db, input, output;
    };
    const float two_thirds = 2.0f / 3.0f;
    // The decibel drive becomes a factor before the curve: 60 dB turns 0.0005 into 0.5, and -20 dB
    // turns 0.5 into 0.05. The cubic is x − x³/3, so 0.3 gives 0.3 − 0.009 = 0.291 and 1 gives
    // 2/3, its ceiling.
    const Case cases[] = {
        {DriveShape::HardClip, 0.0f, 0.5f, 0.5f},        {DriveShape::HardClip, 0.0f, 1.5f, 1.0f},
        {DriveShape::CubicClip, 0.0f, 0.3f, 0.291f},     {DriveShape::CubicClip, 0.0f, 1.0f, two_thirds},
        {DriveShape::CubicClip, 0.0f, 7.0f, two_thirds}, {DriveShape::TanhClip, 0.0f, 0.5f, std::tanh(0.5f)},
        {DriveShape::TanhClip, 0.0f, 100.0f, std::tanh(3.0f)},  // the drive input is clamped to ±3
        {DriveShape::ExpClip, 0.0f, 0.25f, 1.0f - std::exp(-0.5f)},
        {DriveShape::CubicClip, 60.0f, 0.01f, two_thirds},  // factor 1000 saturates almost anything
        {DriveShape::HardClip, 60.0f, 0.0005f, 0.5f},
        {DriveShape::HardClip, -20.0f, 0.5f, 0.05f},
    };
    for (const Case& c : cases) {
        const DriveNode node = DriveNode::create(c.drive_db, 1.0f, static_cast<std::uint8_t>(c.shape));
        for (const float sign : {1.0f, -1.0f}) {
            const auto [l, r] = Drive::process(node, sign * c.input, -sign * c.input);
            EXPECT_NEAR(l, sign * c.output, 4e-7f) << static_cast<int>(c.shape) << " " << c.input;
            // Every curve is odd: -x gives exactly -y.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(r), std::bit_cast<std::uint32_t>(-l));
        }
    }
    EXPECT_EQ(DriveNode::create(60.0f, 1.0f, 0).left.drive_factor, 1000.0f);
    // Shape code 9 names no curve and falls back to the cubic.
    EXPECT_EQ(DriveNode::create(0.0f, 1.0f, 9).left.curve, DriveShape::CubicClip);
}

TEST(Drive, SettingsReplaceBothChannelsAndIdleFollowsTheGains) {
    DriveNode node = DriveNode::create(0.0f, 1.0f, 1);
    node.set(6.0f, 0.5f);
    // 6 dB is 10^(6/20) = 10^0.3, about 1.995.
    EXPECT_FLOAT_EQ(node.left.drive_factor, std::pow(10.0f, 0.3f));
    EXPECT_EQ(node.right.drive_factor, node.left.drive_factor);
    EXPECT_EQ(node.right.output_gain, 0.5f);
    EXPECT_TRUE(node.is_idle());
    // Under an infinite gain a zero sample gives 0·∞ = NaN instead of silence, so the node may not
    // count as idle.
    node.set(6.0f, std::numeric_limits<float>::infinity());
    EXPECT_FALSE(node.is_idle());
    node.set(-0.0f, 1.0f);  // -0 differs bit for bit from 6 and is applied
    EXPECT_EQ(node.left.drive_factor, 1.0f);
    EXPECT_TRUE(node.is_idle());
}

// The block form gives the frame step's bits for every curve, including NaN, ±0 and overload.
TEST(Drive, BlockMatchesTheFrameStep) {
    std::vector<float> x = {0.0f, -0.0f, std::nanf(""), INFINITY, -INFINITY, 1e-40f, 2.9f, -3.1f, 0.999f};
    // With the nine special values this makes 1012 samples, not a multiple of 8, so a loop working
    // on eight at a time also has a remainder to handle.
    for (const double v : probe::noise(1003, 5, 4.0)) x.push_back(static_cast<float>(v));
    for (std::uint8_t shape = 0; shape < 4; ++shape) {
        const DriveNode node = DriveNode::create(4.0f, 0.7f, shape);
        std::vector<float> y = x;
        // Input and output are the same buffer, so the block form must work in place.
        Drive::process_block(node.left, y.data(), y.data(), y.size());
        // Bits are compared because NaN never equals itself and 0 equals -0 as floats.
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(y[i]), std::bit_cast<std::uint32_t>(Drive::channel(node.left, x[i])))
                << static_cast<int>(shape) << " " << x[i];
    }
}

// A 0.9 sine through the cubic: y = (A - A³/4)·sin + (A³/12)·sin 3, nothing even.
TEST(Drive, CubicHarmonicsMatchTheAnalyticSeries) {
    constexpr std::size_t n = 1 << 16, cycles = 1001;
    const double a = 0.9;
    const DriveNode node = DriveNode::create(0.0f, 1.0f, 0);
    // Passing n as the rate fits exactly 1001 cycles into the buffer, so no energy leaks between
    // bins. As 1001 is odd and n a power of two, no phase repeats.
    const std::vector<double> x = probe::sine(static_cast<double>(cycles), static_cast<double>(n), n, a);
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = Drive::channel(node.left, static_cast<float>(x[i]));
    const probe::Harmonics h = probe::harmonics(y, cycles, 6);
    // Index 0 is the second harmonic, so index 1 is the third and the even harmonics sit at 0, 2
    // and 4.
    const double third_db = probe::db(h.harmonics[1] / h.fundamental);
    // For a = 0.9 this is 0.06075 / 0.71775, about 0.0846 or -21.45 dB.
    EXPECT_NEAR(third_db, probe::db((a * a * a / 12.0) / (a - a * a * a / 4.0)), 0.01);
    EXPECT_NEAR(third_db, -21.45, 0.01);
    for (const std::size_t even : {0u, 2u, 4u}) EXPECT_LT(probe::db(h.harmonics[even] / h.fundamental), -120.0);
    EXPECT_NEAR(h.thd, h.harmonics[1] / h.fundamental, 1e-6);  // only the third harmonic
    EXPECT_LT(h.thd_n, h.thd * 1.001);
}

}  // namespace
}  // namespace velmora::fx
