/*
 * Holds the source kernels to known values, to plain reference arithmetic and to one another. The
 * single tests compare the sine table with std::sin, the halfband with a constant input, the
 * history builder with hand-placed entries and the output decimator with a direct convolution. The
 * parameterised test then runs once per forced tier and compares the vector routines with the
 * portable or per-output ones on random input, using the same taps as the halfband test.
 */
#include <bit>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/forced_tier.hpp"

#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/phase_reconstruction/source_kernels.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Windowed-sinc halfband taps scaled to sum 0.25, and final taps scaled to unit gain at 0 Hz.
DecimatorCoefficients coefficients() {
    DecimatorCoefficients c;
    double sum = 0.0;
    for (std::size_t k = 0; k < 16; ++k) {
        // The 16 stored taps are one half of a symmetric filter, at the odd offsets -31, -29, ...,
        // -1 from the centre. Even offsets are left out because sin(πn/2) is zero there.
        const double n = 2.0 * static_cast<double>(k) - 31.0;
        const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * n / 32.0);
        c.halfband[k] = std::sin(std::numbers::pi * n / 2.0) / (std::numbers::pi * n) * w;
        sum += c.halfband[k];
    }
    // Mirrored, a sum of 0.25 becomes 0.5, and the centre sample supplies the other 0.5, so a
    // constant input comes out unchanged.
    for (double& h : c.halfband) h *= 0.25 / sum;
    double total = 0.0;
    for (std::size_t k = 0; k <= 64; ++k) {
        const double n = static_cast<double>(k) - 64.0;
        const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * n / 65.0);
        c.final_taps[k] = (k == 64 ? 0.435 : std::sin(0.435 * std::numbers::pi * n) / (std::numbers::pi * n)) * w;
        // The centre tap is unpaired; the other 64 each stand for two taps of the full 129, so
        // they count twice in the gain.
        total += k == 64 ? c.final_taps[k] : 2.0 * c.final_taps[k];
    }
    for (double& g : c.final_taps) g /= total;
    return c;
}

TEST(SinePhaseTable, LookupEdgesAndAccuracy) {
    const SinePhaseTable table = phase_table::build();
    // One unit of phase is a full turn, so these are the same quarter turn and must hit the peak
    // exactly.
    for (const double x : {0.25, 1.25, -0.75}) EXPECT_EQ(phase_table::lookup(table, x), 1.0) << x;
    for (const double x : {nan, inf, -inf, 0.0, -0.0, 1.0}) EXPECT_EQ(phase_table::lookup(table, x), 0.0) << x;
    double worst = 0.0;
    for (int i = 0; i < 100000; ++i) {
        const double x = i * 0.0000123456789;
        worst = std::max(worst, std::abs(phase_table::lookup(table, x) - std::sin(2.0 * std::numbers::pi * x)));
    }
    EXPECT_LT(worst, 2e-10);
}

TEST(HalfbandKernel, OnesGiveOneAndBaselineLimitsStop) {
    const DecimatorCoefficients c = coefficients();
    // An output reads 32 consecutive odd samples, so the 16 outputs of the largest block need 32 +
    // 15 = 47 of them, and one centre each.
    const std::vector<double> odd(47, 1.0), centres(16, 1.0);
    const HalfbandWindow w{odd, centres};
    for (std::size_t a = 0; a < 16; ++a) EXPECT_NEAR(HalfbandKernel::taps_c(c, w, a), 1.0, 1e-15) << a;
    EXPECT_NEAR(HalfbandKernel::taps_d(c, w, 1), 1.0, 1e-15);
    EXPECT_DEATH(HalfbandKernel::taps_a(c, w, 4), "halfband output index beyond its block");
    EXPECT_DEATH(HalfbandKernel::taps_d(c, w, 2), "halfband output index beyond its block");
    const std::vector<double> short_odd(35, 1.0);
    // Index 4 lies inside this routine's block of 8, so it is the length that stops it: 4 + 32 =
    // 36 samples are needed and 35 are given.
    EXPECT_DEATH(HalfbandKernel::taps_b(c, HalfbandWindow{short_odd, centres}, 4), "halfband window too short");
}

TEST(DenseAlignmentHistory, FirstBadValueAndLayout) {
    std::array<ComplexValue, 42> previous{};
    for (std::size_t i = 0; i < 42; ++i) previous[i] = {double(i), -double(i)};
    std::array<double, 32> real{};
    std::array<ComplexValue, 32> complex{};
    for (std::size_t i = 0; i < 32; ++i) complex[i] = {100.0 + double(i), 0.5};

    auto both_bad_real = real;
    both_bad_real[7] = nan;
    both_bad_real[9] = inf;
    auto bad_complex = complex;
    bad_complex[3].im = -inf;
    bad_complex[5].re = nan;
    // The error pairs the input (0 real, 1 complex) with its lowest bad index. The real input is
    // reported first, even though the complex one already fails at index 3.
    EXPECT_EQ(DenseAlignmentHistory::build(previous, both_bad_real, bad_complex).error(), (DenseHistoryError{0, 7}));
    EXPECT_EQ(DenseAlignmentHistory::build(previous, real, bad_complex).error(), (DenseHistoryError{1, 3}));

    const auto h = DenseAlignmentHistory::build(previous, real, complex);
    ASSERT_TRUE(h.has_value());
    // The merged row is previous[0..27], then the first 4 new values, then previous[28..41], and
    // the checks sit at the joins. The other 28 new values go to the recent ring.
    EXPECT_EQ(h->merged[27], previous[27]);
    EXPECT_EQ(h->merged[28], complex[0]);
    EXPECT_EQ(h->merged[31], complex[3]);
    EXPECT_EQ(h->merged[32], previous[28]);
    EXPECT_EQ(h->merged[45], previous[41]);
    EXPECT_EQ(DenseAlignmentHistory::get(h->recent, 0), complex[4]);
    EXPECT_EQ(DenseAlignmentHistory::get(h->recent, 27), complex[31]);
    EXPECT_DEATH(DenseAlignmentHistory::get(h->recent, 28), "dense history index beyond its ring");
}

TEST(OutputDecimator, UnitDcGainAndPlainConvolution) {
    const DecimatorCoefficients design = coefficients();
    OutputDecimatorTaps taps{};
    // 24 halfband taps summing to 0.5, 79 final taps summing to 1.
    double hsum = 0.0, fsum = 0.0;
    for (std::size_t k = 0; k < 24; ++k) hsum += taps[k] = 1.0 / (1.0 + std::abs(double(k) - 11.5));
    for (std::size_t k = 0; k < 24; ++k) taps[k] *= 0.5 / hsum;
    for (std::size_t k = 0; k < 79; ++k) fsum += taps[24 + k] = std::exp(-0.01 * (double(k) - 39.0) * (double(k) - 39.0));
    for (std::size_t k = 0; k < 79; ++k) taps[24 + k] /= fsum;
    (void)design;

    for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
        OutputDecimator s;
        const std::array<double, 4> ones{1.0, 1.0, 1.0, 1.0};
        double y = 0.0;
        // Runs well past the start-up: in mode 2 the response reaches 2*78 + 46 = 202 input
        // samples back, which 51 calls of four samples fill.
        for (int n = 0; n < 200; ++n) y = OutputDecimator::decimate(s, taps, mode, ones);
        EXPECT_NEAR(y, 1.0, 1e-14) << int(mode);
    }

    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(4 * 300);
    for (double& v : x) v = u(rng);
    const auto at = [&](std::int64_t i) { return i < 0 ? 0.0 : x[static_cast<std::size_t>(i)]; };
    // The 4:1 chain as one impulse response: the halfband at the input rate, then the final taps
    // at every second input sample.
    std::array<double, 47> hb{};
    // The centre tap sits at the odd position 23 and the 24 others at the even positions 0 to 46,
    // so they do not overlap.
    hb[23] += 0.5;
    for (std::size_t k = 0; k < 24; ++k) hb[2 * k] += taps[k];
    OutputDecimator two, four;
    for (std::int64_t m = 0; m < 300; ++m) {
        double want2 = 0.0, want4 = 0.0;
        for (std::int64_t k = 0; k < 79; ++k) {
            // An output lines up with the last sample of its block, 2m + 1 here and 4m + 3 in the
            // 4:1 case, where a final tap steps back two input samples and a halfband tap one.
            want2 += taps[24 + std::size_t(k)] * at(2 * m + 1 - k);
            for (std::int64_t d = 0; d < 47; ++d) want4 += taps[24 + std::size_t(k)] * hb[std::size_t(d)] * at(4 * m + 3 - 2 * k - d);
        }
        const std::array<double, 2> in2{at(2 * m), at(2 * m + 1)};
        // The states carry history between calls, so blocks must arrive in order of m and the two
        // modes need separate states.
        EXPECT_NEAR(OutputDecimator::decimate(two, taps, 1, in2), want2, 1e-13) << m;
        const std::array<double, 4> in4{at(4 * m), at(4 * m + 1), at(4 * m + 2), at(4 * m + 3)};
        EXPECT_NEAR(OutputDecimator::decimate(four, taps, 2, in4), want4, 1e-13) << m;
    }
    OutputDecimator s;
    EXPECT_DEATH(OutputDecimator::decimate(s, taps, 3, std::array<double, 4>{}), "output decimator mode beyond 2");
}

using SourceKernelTier = velmora::synth::testing::ForcedTierTest;

// The selection byte decides what is compared: 0 has only the portable code, 1 adds the AVX
// routines and 2 the AVX-512 ones.
TEST_P(SourceKernelTier, VectorTwinsMatchThePortableKernels) {
    const SinePhaseTable table = phase_table::build();
    const std::uint8_t byte = kernel_selection();
    EXPECT_EQ(table.kernel, byte);
    std::mt19937_64 rng(77);
    std::uniform_real_distribution<double> wide(-1e6, 1e6), unit(-1.0, 1.0);

    Phases32 phases{}, got{}, want{};
    for (int batch = 0; batch < 100000 / 32 + 1; ++batch) {
        // Lanes 0, 3, ..., 30 stay within one turn of zero and the rest reach up to a million
        // turns, so small phases and heavy wrapping share a batch.
        for (std::size_t k = 0; k < 32; ++k) phases[k] = k % 3 == 0 ? unit(rng) : wide(rng);
        if (batch == 0) phases[1] = nan, phases[2] = inf, phases[3] = -inf, phases[4] = -0.0, phases[5] = -1e-300;
        phase_table::lookup32(table, phases, got);
        phase_table::lookup_portable(table, phases, want);
        // Comparing bits tells -0.0 from 0.0, which == does not.
        for (std::size_t k = 0; k < 32; ++k) ASSERT_EQ(std::bit_cast<std::uint64_t>(got[k]), std::bit_cast<std::uint64_t>(want[k])) << phases[k];
    }

    BasisTable basis{};
    ControlWindow window{};
    for (int round = 0; round < 100000 / 32 + 1; ++round) {
        for (auto& row : basis) for (double& v : row) v = unit(rng);
        for (double& v : window) v = wide(rng);
        const unsigned channel = static_cast<unsigned>(round % 3);
        interpolation_kernel::expand_portable(basis, window, channel, want);
        // The vector routines are called directly, by tier. At byte 0 the copy makes the
        // comparison below pass trivially.
        if (byte == 2) interpolation_kernel::expand_avx512(basis, window, channel, got);
        else if (byte == 1) interpolation_kernel::expand_avx(basis, window, channel, got);
        else got = want;
        ASSERT_EQ(std::memcmp(got.data(), want.data(), sizeof got), 0) << round;
    }

    const DecimatorCoefficients c = coefficients();
    FinalWindow x{};
    std::vector<double> odd(47), centres(16);
    for (int round = 0; round < 20000; ++round) {
        for (double& v : x) v = unit(rng);
        const double base = symmetric_fir::apply_portable(c.final_taps, x);
        const double vec = byte == 2 ? symmetric_fir::apply_avx512(c.final_taps, x)
                                     : (byte == 1 ? symmetric_fir::apply_avx(c.final_taps, x) : base);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(vec), std::bit_cast<std::uint64_t>(base)) << round;

        for (double& v : odd) v = unit(rng);
        for (double& v : centres) v = unit(rng);
        const HalfbandWindow w{odd, centres};
        std::array<double, 16> block{};
        if (byte >= 1) {
            // Each call overwrites the first 4, 8 or 16 entries, which are checked against the
            // per-output routine of that block size before the next call reuses the buffer.
            HalfbandKernel::block4_avx(c, w, std::span<double, 4>(block.data(), 4));
            for (std::size_t a = 0; a < 4; ++a) ASSERT_EQ(block[a], HalfbandKernel::taps_a(c, w, a));
            HalfbandKernel::block8_avx(c, w, std::span<double, 8>(block.data(), 8));
            for (std::size_t a = 0; a < 8; ++a) ASSERT_EQ(block[a], HalfbandKernel::taps_b(c, w, a));
            HalfbandKernel::block16_avx(c, w, block);
            for (std::size_t a = 0; a < 16; ++a) ASSERT_EQ(block[a], HalfbandKernel::taps_c(c, w, a));
        }
        if (byte == 2) {
            HalfbandKernel::block8_avx512(c, w, std::span<double, 8>(block.data(), 8));
            for (std::size_t a = 0; a < 8; ++a) ASSERT_EQ(block[a], HalfbandKernel::taps_b(c, w, a));
            HalfbandKernel::block16_avx512(c, w, block);
            for (std::size_t a = 0; a < 16; ++a) ASSERT_EQ(block[a], HalfbandKernel::taps_c(c, w, a));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachTier, SourceKernelTier, velmora::synth::testing::forced_tiers, velmora::synth::testing::tier_name);

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
