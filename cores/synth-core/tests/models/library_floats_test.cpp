#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/forced_tier.hpp"
#include "velmora/synth/support/library_floats.hpp"

namespace velmora::synth {
namespace {

struct Differences {
    std::size_t single = 0;  // the one-value form
    std::size_t block = 0;   // the block form, out beside x
    std::size_t in_place = 0;
};

// Both forms of `fast` against `library`, bit for bit, over x and over x less a tail of 1..3.
template <class One, class Block, class Library>
Differences compare(const std::vector<float>& x, One&& fast, Block&& block, Library&& library) {
    Differences d;
    for (std::size_t tail : {0u, 1u, 2u, 3u}) {
        const std::size_t n = x.size() - tail;
        std::vector<float> out(n), same(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
        block(x.data(), out.data(), n);
        block(same.data(), same.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto expected = std::bit_cast<std::uint32_t>(library(x[i]));
            d.single += tail == 0 && std::bit_cast<std::uint32_t>(fast(x[i])) != expected ? 1 : 0;
            d.block += std::bit_cast<std::uint32_t>(out[i]) != expected ? 1 : 0;
            d.in_place += std::bit_cast<std::uint32_t>(same[i]) != expected ? 1 : 0;
        }
    }
    return d;
}

// Every `stride`th float from `low` to `high` (bit patterns, both positive).
void add_sweep(std::vector<float>& x, float low, float high, std::uint32_t stride) {
    for (std::uint32_t b = std::bit_cast<std::uint32_t>(low); b <= std::bit_cast<std::uint32_t>(high); b += stride) {
        x.push_back(std::bit_cast<float>(b));
    }
}

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// The voices' powers of two give the library's exp2f, bit for bit, on every tier: a sweep of
// ±100 by bit pattern, random pitches and cutoff octaves, the edges of the fast path's reach,
// results near the float limits, and values that are not numbers.
class LibraryExp2Tier : public testing::ForcedTierTest {};

TEST_P(LibraryExp2Tier, EveryValueIsTheLibrarysExp2f) {
    std::vector<float> x;
    add_sweep(x, 0x1p-149f, 100.0f, 2401);
    const std::size_t positive = x.size();
    for (std::size_t i = 0; i < positive; ++i) x.push_back(-x[i]);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> pitch(-18.25f, 6.75f), cutoff(-8.0f, 8.0f);
    for (int i = 0; i < 100000; ++i) {
        x.push_back(pitch(random));
        x.push_back(cutoff(random));
    }
    for (int k = -3200; k <= 3200; ++k) {
        const float step = static_cast<float>(k) / 32.0f;
        for (float d : {0.0f, 1e-7f, -1e-7f, 0x1p-7f, -0x1p-7f}) x.push_back(step + d);
    }
    for (float v : {99.99f, 100.0f, 100.00001f, -100.0f, -100.00001f, 127.0f, 127.99999f, 128.0f, 200.0f, -126.0f,
                    -149.0f, -150.0f, -1000.0f, 0.0f, -0.0f, inf, -inf, nan, -nan}) {
        x.push_back(v);
    }
    const Differences d = compare(
        x, [](float v) { return exp2_as_library(v); }, exp2s_as_library, [](float v) { return std::exp2(v); });
    EXPECT_EQ(d.single, 0u);
    EXPECT_EQ(d.block, 0u);
    EXPECT_EQ(d.in_place, 0u);
}

INSTANTIATE_TEST_SUITE_P(Tiers, LibraryExp2Tier, testing::every_tier, testing::tier_name);

// The filter's tangents give the library's tanf, bit for bit, on every tier: a sweep of the
// kernel's range by bit pattern, random filter arguments up to 0.45 π, both ends of the
// kernel's range and of its folded part, negative, reduced and large arguments, and values that
// are not numbers.
class LibraryTanTier : public testing::ForcedTierTest {};

TEST_P(LibraryTanTier, EveryValueIsTheLibrarysTanf) {
    std::vector<float> x;
    add_sweep(x, 0x1p-16f, 1.5f, 97);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> argument(0.0f, 0.45f * std::numbers::pi_v<float>);
    for (int i = 0; i < 100000; ++i) x.push_back(argument(random));
    for (std::uint32_t edge : {library_tan::smallest_bits, library_tan::largest_bits, library_tan::folded_bits}) {
        for (std::uint32_t b = edge - 4; b <= edge + 4; ++b) x.push_back(std::bit_cast<float>(b));
    }
    for (float v : {-0.5f, -1e-3f, 0.0f, -0.0f, 0x1p-140f, 1.0f, 1.57f, 1.5707964f, 3.0f, 100.0f, 1e30f, inf, -inf, nan}) {
        x.push_back(v);
    }
    const Differences d = compare(
        x, [](float v) { return tan_as_library(v); }, tans_as_library, [](float v) { return std::tan(v); });
    EXPECT_EQ(d.single, 0u);
    EXPECT_EQ(d.block, 0u);
    EXPECT_EQ(d.in_place, 0u);
}

INSTANTIATE_TEST_SUITE_P(Tiers, LibraryTanTier, testing::every_tier, testing::tier_name);

}  // namespace
}  // namespace velmora::synth
