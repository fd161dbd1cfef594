/*
 * Holds the chorus to its recorded output, bit for bit. For each case, digests() feeds 40000
 * samples of fixed noise through a new chorus, changes the settings half-way and hashes each
 * channel; the test compares both hashes with the table. It does so under each listed kernel tier
 * that the processor supports, so the vector paths must agree with the portable one to the last
 * bit.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/fx/modulation/chorus.hpp"

namespace velmora::fx {
namespace {

using Values7 = std::array<double, 7>;

using Digest = probe::BitDigest;

ChorusLayout layout_at(float rate) {
    return {static_cast<std::uint64_t>(std::ceil(0.06 * static_cast<double>(rate))) + 8, rate};
}

enum class Path { Frames, Blocks };

struct Case {
    const char* name;
    float sample_rate;
    Values7 values;
    Values7 later;  // taken half-way through
    Path path;
    std::uint64_t left, right;  // digests recorded before the LFO's sine was computed in-house
};

// Frames through the shared-LFO step (with the right channel knocked out of step for a while),
// or each channel in place in uneven blocks.
std::pair<std::uint64_t, std::uint64_t> digests(const Case& c) {
    Chorus chorus = Chorus::create(layout_at(c.sample_rate), c.values);
    const std::size_t n = 40000;
    const auto noise = probe::noise(n, 11, 0.9);
    std::vector<float> left(n), right(n);
    for (std::size_t i = 0; i < n; ++i) {
        left[i] = static_cast<float>(noise[i]);
        // The right channel is the left one reversed, so a mix-up of the two changes the digests.
        right[i] = static_cast<float>(noise[n - 1 - i]);
    }
    Digest l, r;
    if (c.path == Path::Frames) {
        for (std::size_t i = 0; i < n; ++i) {
            if (i == n / 2) chorus.update(c.later);
            // Up to frame 30000 the two phases agree; from here they differ, which takes the
            // shared step out of use.
            if (i == 3 * n / 4) chorus.right.phase = 2.5f;
            const auto [a, b] = chorus.process_frame(left[i], right[i]);
            l.add(a);
            r.add(b);
        }
    } else {
        std::size_t at = 0;
        // Sizes run 1, 8, 57, 400, 256, 266 and stay at or below 509, so block edges fall at
        // uneven places.
        for (std::size_t block = 1; at < n; block = block * 7 % 509 + 1) {
            const std::size_t size = std::min(block, n - at);
            // Blocks start less than 512 samples apart, so at least one starts in this window.
            // More than one may, and repeated equal values change nothing.
            if (at >= n / 2 && at < n / 2 + 512) chorus.update(c.later);
            chorus.left.process(std::span<float>(left).subspan(at, size));
            chorus.right.process(std::span<float>(right).subspan(at, size));
            at += size;
        }
        for (std::size_t i = 0; i < n; ++i) {
            l.add(left[i]);
            r.add(right[i]);
        }
    }
    return {l.value, r.value};
}

TEST(ChorusBits, OutputBitsStayAsRecorded) {
    // Values are voices, rate in Hz, depth, phase spread, dry/wet, then base delay and excursion
    // in ms. The first row's later values equal its first ones, so its update must change nothing.
    const Case cases[] = {
        {"defaults", 48000.0f, {3, 0.8, 0.5, 0.7, 0.35, 14, 6}, {3, 0.8, 0.5, 0.7, 0.35, 14, 6}, Path::Frames, 0xb4274d270dc17cabu, 0x5818607390a6af35u},
        {"fastest, four voices", 44100.0f, {4, 16, 1, 1, 1, 30, 12}, {4, 9.5, 0.2, 0.4, 0.8, 3, 12}, Path::Frames, 0x38fa3ecf376b714au, 0x1b8ff140efd4bb64u},
        {"one voice in blocks", 96000.0f, {1, 5, 0.8, 0.3, 0.6, 8, 3}, {2, 12, 1, 1, 1, 25, 9}, Path::Blocks, 0xa48b637d94cc36a0u, 0xc78af890b2575f04u},
        {"slowest at 8 kHz", 8000.0f, {2, 0.01, 1, 1, 1, 1, 12}, {3, 16, 0.6, 0.9, 0.5, 20, 7}, Path::Blocks, 0x43f95c264bba9a04u, 0x7b7399a2cc042a41u},
        {"four voices at 192 kHz", 192000.0f, {4, 2.5, 0.7, 0.85, 0.5, 18, 10}, {4, 16, 1, 0.1, 1, 30, 0},
         Path::Frames, 0x9773317faaecbd9eu, 0x88bb65a61611c206u},
        {"the electric chain's", 44100.0f, {3, 0.36, 0.33, 0.78, 0.26, 11, 3.3}, {3, 0.36, 0.33, 0.78, 0.24, 11, 3.3},
         Path::Frames, 0x2048149599dfba93u, 0x307916ceacba3e16u},
    };
    // The frame step of two channels in step runs its voices as lanes on the vector tiers:
    // every tier this processor has gives the recorded bits.
    for (const dsp::KernelTier tier : {dsp::KernelTier::Portable, dsp::KernelTier::Avx2, dsp::KernelTier::Avx512f}) {
        if (!base::force_kernel_tier(tier)) {
            GTEST_LOG_(INFO) << "tier not supported here: " << dsp::kernel_tier_name(tier);
            continue;
        }
        for (const Case& c : cases) {
            const auto [l, r] = digests(c);
            // EXPECT lets the loop run on to the reset of the forced tier, and the hex output
            // shows the digest as the table writes it.
            EXPECT_EQ(l, c.left) << c.name << " on " << dsp::kernel_tier_name(tier) << std::hex << " left 0x" << l;
            EXPECT_EQ(r, c.right) << c.name << " on " << dsp::kernel_tier_name(tier) << std::hex << " right 0x" << r;
        }
    }
    base::reset_kernel_tier();
}

}  // namespace
}  // namespace velmora::fx
