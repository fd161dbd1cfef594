#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/fx/distortion/drive.hpp"

namespace velmora::fx {
namespace {

// Every 4099th float bit pattern of ±[0, 8], noise at three levels and the values that are not
// ordinary numbers: each curve's whole clamped range is swept, through every drive.
std::vector<float> drive_inputs() {
    std::vector<float> x;
    for (std::uint32_t b = 0; b <= std::bit_cast<std::uint32_t>(8.0f); b += 4099) {
        x.push_back(std::bit_cast<float>(b));
        x.push_back(-std::bit_cast<float>(b));
    }
    for (const double level : {0.05, 0.9, 3.5}) {
        for (const double v : probe::noise(20000, 23, level)) x.push_back(static_cast<float>(v));
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (const float v : {0.0f, -0.0f, 1e-40f, -1e-40f, 0x1p-60f, 1.0f, -1.0f, 3.0f, -3.0f, inf, -inf,
                          std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()}) {
        x.push_back(v);
    }
    return x;
}

struct Case {
    DriveShape shape;
    float drive_db, output_gain;
    std::uint64_t digest;  // both channels, frame by frame, recorded before the curves ran on vectors
};

const Case cases[] = {
    {DriveShape::TanhClip, 0.0f, 0.96f, 0x4305cd21d7ed9dbdu},  // the rendered score's chain
    {DriveShape::TanhClip, 9.5f, 0.8f, 0x2c76c52a00a077e1u},
    {DriveShape::TanhClip, -24.0f, 4.0f, 0xa6436469f6f74a31u},
    {DriveShape::TanhClip, 60.0f, 1.0f, 0x72f886578069b5a9u},
    {DriveShape::ExpClip, 0.0f, 1.0f, 0xeb954e97254ee65u},
    {DriveShape::ExpClip, 3.3f, 0.5f, 0x48ab2ebb958841b5u},
    {DriveShape::CubicClip, 9.5f, 0.8f, 0xb7905519739daf45u},
    {DriveShape::HardClip, -6.0f, 2.0f, 0xa89006694658e751u},
};

std::uint64_t frame_digest(const DriveNode& node, const std::vector<float>& x) {
    probe::BitDigest d;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto [l, r] = Drive::process(node, x[i], x[x.size() - 1 - i]);
        d.add(l);
        d.add(r);
    }
    return d.value;
}

// The drive's output bits for a table of curves and settings stay as recorded, frame by frame
// and in blocks of every length, on every tier this processor has.
TEST(DriveBits, OutputBitsStayAsRecorded) {
    const std::vector<float> x = drive_inputs();
    for (const dsp::KernelTier tier : {dsp::KernelTier::Portable, dsp::KernelTier::Avx2, dsp::KernelTier::Avx512f}) {
        if (!base::force_kernel_tier(tier)) {
            GTEST_LOG_(INFO) << "tier not supported here: " << dsp::kernel_tier_name(tier);
            continue;
        }
        for (const Case& c : cases) {
            const DriveNode node = DriveNode::create(c.drive_db, c.output_gain, static_cast<std::uint8_t>(c.shape));
            const std::uint64_t frames = frame_digest(node, x);
            EXPECT_EQ(frames, c.digest) << static_cast<int>(c.shape) << " at " << c.drive_db << " dB on "
                                        << dsp::kernel_tier_name(tier) << std::hex << " 0x" << frames;
            // Blocks of 1, 2, … 40 samples with the two channels in and out of place.
            std::vector<float> left(x.size()), right(x.size());
            for (std::size_t i = 0; i < x.size(); ++i) right[i] = x[x.size() - 1 - i];
            std::size_t at = 0;
            for (std::size_t size = 1; at < x.size(); size = size % 40 + 1) {
                const std::size_t n = std::min(size, x.size() - at);
                Drive::process_block(node.left, x.data() + at, left.data() + at, n);
                Drive::process_block(node.right, right.data() + at, right.data() + at, n);
                at += n;
            }
            probe::BitDigest blocks;
            for (std::size_t i = 0; i < x.size(); ++i) {
                blocks.add(left[i]);
                blocks.add(right[i]);
            }
            EXPECT_EQ(blocks.value, c.digest) << static_cast<int>(c.shape) << " at " << c.drive_db << " dB in blocks on "
                                              << dsp::kernel_tier_name(tier) << std::hex << " 0x" << blocks.value;
        }
    }
    base::reset_kernel_tier();
}

}  // namespace
}  // namespace velmora::fx
