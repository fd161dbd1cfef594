#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/dsp/library_sine.hpp"

namespace velmora::dsp {
namespace {

// Every `stride`th float from `low` to `high` (bit patterns, both positive), and its negative.
void add_sweep(std::vector<float>& x, float low, float high, std::uint32_t stride) {
    for (std::uint32_t b = std::bit_cast<std::uint32_t>(low); b <= std::bit_cast<std::uint32_t>(high); b += stride) {
        x.push_back(std::bit_cast<float>(b));
        x.push_back(-std::bit_cast<float>(b));
    }
}

std::vector<float> arguments() {
    std::vector<float> x;
    add_sweep(x, 0x1p-149f, 130.0f, 1009);
    // The LFO phases the modulation effects and the vibrato take, densely: [0, 4π).
    add_sweep(x, 0x1p-8f, 4.0f * std::numbers::pi_v<float>, 37);
    // Both sides of the quadrant boundaries, where the reduction picks its polynomial.
    for (int q = 1; q <= 80; ++q) {
        const auto b = std::bit_cast<std::uint32_t>(static_cast<float>(q * std::numbers::pi / 4.0));
        for (std::uint32_t d = b - 6; d <= b + 6; ++d) x.push_back(std::bit_cast<float>(d));
    }
    for (const std::uint32_t edge : {library_sine::tiny_bits, library_sine::reach_bits, 0x3f400000u}) {
        for (std::uint32_t d = edge - 4; d <= edge + 4; ++d) {
            x.push_back(std::bit_cast<float>(d));
            x.push_back(-std::bit_cast<float>(d));
        }
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (const float v : {0.0f, -0.0f, 1e-40f, 1e4f, -3e7f, 1e38f, inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
        x.push_back(v);
    }
    return x;
}

// The sines give the library's sinf bit for bit on every tier, out of place and in place, over
// lengths that leave each remainder of a vector: a sweep by bit pattern up to ±130 (past the
// vector lanes' reach), the LFO range densely, the quadrant boundaries, the edges of the tiny and
// far ranges, and values that are not numbers.
TEST(LibrarySine, EveryTierGivesTheLibrarysSinf) {
    const std::vector<float> x = arguments();
    for (const KernelTier tier : {KernelTier::Portable, KernelTier::Avx2, KernelTier::Avx512f}) {
        if (!base::force_kernel_tier(tier)) {
            GTEST_LOG_(INFO) << "tier not supported here: " << kernel_tier_name(tier);
            continue;
        }
        for (const std::size_t tail : {0u, 1u, 2u, 3u}) {
            const std::size_t n = x.size() - tail;
            std::vector<float> out(n), same(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
            sines_as_library(x.data(), out.data(), n);
            sines_as_library(same.data(), same.data(), n);
            std::size_t differ = 0, differ_in_place = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const auto expected = std::bit_cast<std::uint32_t>(std::sin(x[i]));
                if (std::bit_cast<std::uint32_t>(out[i]) != expected) {
                    if (differ == 0) ADD_FAILURE() << "first difference at " << x[i] << " on " << kernel_tier_name(tier);
                    ++differ;
                }
                differ_in_place += std::bit_cast<std::uint32_t>(same[i]) != expected ? 1 : 0;
            }
            EXPECT_EQ(differ, 0u) << kernel_tier_name(tier) << ", tail " << tail;
            EXPECT_EQ(differ_in_place, 0u) << kernel_tier_name(tier) << ", tail " << tail;
        }
    }
    base::reset_kernel_tier();
}

}  // namespace
}  // namespace velmora::dsp
