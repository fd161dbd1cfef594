#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "velmora/synth/modular/nodes/render_contract.hpp"

namespace {

using velmora::synth::modular::node_output_bound;
using velmora::synth::modular::sanitised_output;

// The plain form the bit-level sanitiser replaces: zero for non-finite, else the clamp.
template <class T>
T plain_sanitised_output(T v) {
    if (!std::isfinite(v)) return T{0};
    return std::clamp(v, static_cast<T>(-node_output_bound), static_cast<T>(node_output_bound));
}

template <class U>
U sanitiser_bits_mismatch(U bits) {
    using T = std::conditional_t<sizeof(U) == 4, float, double>;
    const T v = std::bit_cast<T>(bits);
    return std::bit_cast<U>(sanitised_output(v)) ^ std::bit_cast<U>(plain_sanitised_output(v));
}

// Every pattern within `radius` of each edge: zeros, subnormals, the bound, the largest finite,
// the infinities and the NaN payloads, of both signs.
template <class T, class U>
std::uint64_t sanitiser_edge_mismatches(U radius) {
    constexpr U sign = U{1} << (sizeof(U) * 8 - 1);
    const U edges[] = {U{0},
                       std::bit_cast<U>(std::numeric_limits<T>::denorm_min()),
                       std::bit_cast<U>(std::numeric_limits<T>::min()),
                       std::bit_cast<U>(T{1}),
                       std::bit_cast<U>(static_cast<T>(node_output_bound)),
                       std::bit_cast<U>(std::numeric_limits<T>::max()),
                       std::bit_cast<U>(std::numeric_limits<T>::infinity()),
                       static_cast<U>(~sign)};
    std::uint64_t mismatches = 0;
    for (const U edge : edges)
        for (U d = 0; d <= 2 * radius; ++d) {
            const U magnitude = (edge - radius + d) & ~sign;
            mismatches += sanitiser_bits_mismatch<U>(magnitude) != 0;
            mismatches += sanitiser_bits_mismatch<U>(magnitude | sign) != 0;
        }
    return mismatches;
}

TEST(OutputSanitiser, MatchesThePlainFormOnBinary32Patterns) {
    // Every 127th pattern of the whole range (about 34 million) and every pattern near an edge;
    // the full 2^32 sweep matched as well but takes too long for the suite.
    std::uint64_t mismatches = 0;
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 127)
        mismatches += sanitiser_bits_mismatch(static_cast<std::uint32_t>(bits)) != 0;
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ((sanitiser_edge_mismatches<float, std::uint32_t>(4096)), 0u);
}

TEST(OutputSanitiser, MatchesThePlainFormOnBinary64Patterns) {
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    std::uint64_t mismatches = 0;
    for (int i = 0; i < 4'000'000; ++i) {
        // splitmix64: patterns spread over every exponent and payload.
        state += 0x9e3779b97f4a7c15u;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        mismatches += sanitiser_bits_mismatch(z ^ (z >> 31)) != 0;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ((sanitiser_edge_mismatches<double, std::uint64_t>(4096)), 0u);
}

TEST(OutputSanitiser, KeepsSignedZeroAndZeroesNonFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(std::signbit(sanitised_output(-0.0f)));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(sanitised_output(nan)), 0u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(sanitised_output(-nan)), 0u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(sanitised_output(-inf)), 0u);
    EXPECT_EQ(sanitised_output(-2e6f), -1e6f);
    EXPECT_EQ(sanitised_output(3e30), 1e6);
}

}  // namespace
