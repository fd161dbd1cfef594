#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/dsp/library_tanh.hpp"

namespace velmora::dsp {
namespace {

typedef float Floats4 __attribute__((vector_size(16)));
typedef std::int32_t Ints4 __attribute__((vector_size(16)));

std::vector<float> arguments() {
    std::vector<float> x;
    for (std::uint32_t b = 0; b <= std::bit_cast<std::uint32_t>(8.0f); b += 257) {
        x.push_back(std::bit_cast<float>(b));
        x.push_back(-std::bit_cast<float>(b));
    }
    // Both sides of every boundary where the library changes its form.
    // (The exponential's edges in u are half its edges in 2u: 2^-26, ln 2 / 4, 0.75 ln 2.)
    namespace t = library_tanh;
    for (const std::uint32_t edge : {t::expm1_tiny_bits, 0x32800000u, t::half_ln2_bits, 0x3e317218u,
                                     t::one_and_half_ln2_bits, 0x3f051591u, t::tanh_tiny_bits, t::one_bits, t::reach_bits}) {
        for (std::uint32_t d = edge - 8; d <= edge + 8; ++d) {
            x.push_back(std::bit_cast<float>(d));
            x.push_back(-std::bit_cast<float>(d));
        }
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (const float v : {0.0f, -0.0f, 1e-45f, 3.0f, -3.0f, 100.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
        x.push_back(v);
    }
    while (x.size() % 4 != 0) x.push_back(0.25f);
    return x;
}

// The lanes give the library's tanhf, and the drive's exponential curve its expm1f, bit for bit
// for every argument within their reach (the vector width does not change a lane's operations):
// a sweep of ±8 by bit pattern and both sides of each boundary of the library's forms. Beyond
// the reach and for values that are not numbers the lanes say so.
TEST(LibraryTanh, LanesGiveTheLibrarysTanhfAndExpm1f) {
    const std::vector<float> x = arguments();
    std::size_t tanh_differ = 0, exp_differ = 0, unflagged = 0;
    for (std::size_t i = 0; i < x.size(); i += 4) {
        Floats4 u;
        __builtin_memcpy(&u, x.data() + i, sizeof u);
        Floats4 tanh, exp;
        Ints4 tanh_outside, exp_outside;
        library_tanh::tanh_lanes<Floats4, Ints4>(u, tanh, tanh_outside);
        library_tanh::exp_clip_lanes<Floats4, Ints4>(u, exp, exp_outside);
        for (int lane = 0; lane < 4; ++lane) {
            const float v = u[lane];
            const bool within = std::abs(v) < 7.5f;
            unflagged += (tanh_outside[lane] == 0) != within || (exp_outside[lane] == 0) != within ? 1 : 0;
            if (!within) continue;
            const float library_exp = v > 0.0f ? -std::expm1(-2.0f * v) : std::expm1(2.0f * v);
            if (std::bit_cast<std::uint32_t>(tanh[lane]) != std::bit_cast<std::uint32_t>(std::tanh(v))) {
                if (tanh_differ++ == 0) ADD_FAILURE() << "tanh differs first at " << v;
            }
            if (std::bit_cast<std::uint32_t>(exp[lane]) != std::bit_cast<std::uint32_t>(library_exp)) {
                if (exp_differ++ == 0) ADD_FAILURE() << "exp curve differs first at " << v;
            }
        }
    }
    EXPECT_EQ(tanh_differ, 0u);
    EXPECT_EQ(exp_differ, 0u);
    EXPECT_EQ(unflagged, 0u);
}

}  // namespace
}  // namespace velmora::dsp
