/*
 * Reduces 32 oversampled values to one output sample per call and builds the tables this needs.
 * SourceKernel::tables_init must run first, since it fills the weights, the filter taps and the
 * kernel choice that later calls read. moments_block expands a trajectory of 20 rows and three
 * columns into 32 points per column. Decimator passes a block through four halfband stages (32,
 * 16, 8, 4, 2) and a 129-tap lowpass; the history lives in rings inside DecimatorState, so blocks
 * must arrive in order.
 */
#include "velmora/synth/modular/source_kernel_tables.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

constexpr double pi = std::numbers::pi;

// Both filters are symmetric and only one half is stored. The halfband offsets g are odd, from -31
// to -1, so the division by g * pi never meets zero.
pr::DecimatorCoefficients design_filters() noexcept {
    pr::DecimatorCoefficients c;
    double sum = 0.0;
    for (std::size_t k = 0; k < 16; ++k) {
        const double g = 2.0 * static_cast<double>(k) - 31.0;
        c.halfband[k] = kaiser_window(g / 32.0) * std::sin(g * pi / 2.0) / (g * pi);
        sum += c.halfband[k];
    }
    // The 16 stored taps are scaled to sum to 0.25, so with their mirror images they give 0.5.
    for (double& h : c.halfband) h *= 0.25 / sum;
    double side = 0.0;
    for (std::size_t k = 0; k <= 64; ++k) {
        const double n = static_cast<double>(k) - 64.0;
        // At k = 64 the offset n is 0 and the sinc would be 0 / 0, so its limit 0.435 is written
        // directly.
        const double raw = k == 64 ? 0.435 : std::sin(0.435 * pi * n) / (pi * n);
        c.final_taps[k] = raw * kaiser_window(n / 64.0);
        if (k < 64) side += c.final_taps[k];
    }
    // The centre tap counts once and the other 64 twice, so the full 129 taps sum to 1 and a
    // constant keeps its level.
    const double divisor = 2.0 * side + c.final_taps[64];
    for (double& g : c.final_taps) g /= divisor;
    c.kernel = pr::kernel_selection();
    c.avx2 = dsp::active_kernel_tier() != dsp::KernelTier::Portable ? 1 : 0;
    return c;
}

// Pairs in: even values to the doubled FIR ring, odd ones to the centre ring (non-finite as
// 0); then the window of the newest m + 31 FIR values and the m centres 16 pairs back.
template <std::size_t M>
pr::HalfbandWindow feed(HalfbandStageState& s, std::span<const double, 2 * M> in, std::array<double, M>& centres) noexcept {
    const auto clean = [](double x) { return std::isfinite(x) ? x : 0.0; };
    for (std::size_t j = 0; j < M; ++j) {
        const std::size_t at = (s.index + j) % 64;
        // Writing each value twice, 64 apart, lets a window that runs past slot 63 be read as one
        // contiguous span.
        s.fir[at] = s.fir[at + 64] = clean(in[2 * j]);
        s.centre[(s.index + j) % 32] = clean(in[2 * j + 1]);
    }
    // Adding 16 modulo 32 is the same as going 16 back. With M = 16, the slots read and those just
    // written are separate halves of the ring.
    for (std::size_t j = 0; j < M; ++j) centres[j] = s.centre[(s.index + j + 16) % 32];
    // s.index must still be the slot of this block's first value here, so it moves on only
    // afterwards. From index 0 with M = 16, start is 33 and the window covers 33 to 79, where 64
    // to 79 are the second copies of the new values. The result points into s.fir and centres, so
    // use it before the next feed.
    const std::size_t start = (s.index + 64 - 31) % 64;
    s.index = (s.index + M) % 64;
    return {std::span<const double>(s.fir.data() + start, M + 31), std::span<const double>(centres)};
}

template <std::size_t M, typename Baseline>
void portable_block(const pr::DecimatorCoefficients& c, const pr::HalfbandWindow& w, std::span<double, M> out,
                    Baseline baseline) noexcept {
    for (std::size_t a = 0; a < M; ++a) out[a] = baseline(c, w, a);
}

// Windows hold at most 32 points, so the index fits the failure's lane byte.
std::unexpected<PhaseReturnFailure> failed(DecimatorStage stage, std::uint64_t lane) noexcept {
    return std::unexpected(PhaseReturnFailure{stage, static_cast<std::uint8_t>(lane)});
}

std::expected<void, std::uint64_t> first_bad(std::span<const double> values) noexcept {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i])) return std::unexpected(i);
    }
    return {};
}

// The two Halfband4 outputs into the doubled output ring, then the final lowpass over the 129
// newest values.
double push_final(DecimatorState& state, const pr::DecimatorCoefficients& c, const std::array<double, 2>& h4) noexcept {
    for (std::size_t i = 0; i < 2; ++i) {
        // Unlike in feed, the index marks the newest value, not the next free slot, hence the + 1.
        // From index 0 the pair goes to slots 1 and 2, start becomes 130, and the window ends at
        // 258, the second copy of slot 2.
        const std::size_t at = (state.index + 1 + i) % 256;
        state.output[at] = state.output[at + 256] = h4[i];
    }
    state.index = (state.index + 2) % 256;
    const std::size_t start = (state.index + 256 - 128) % 256;
    pr::FinalWindow window{};
    std::copy_n(state.output.begin() + static_cast<std::ptrdiff_t>(start), window.size(), window.begin());
    return Decimator::final_return(c.kernel, c.final_taps, window);
}

}  // namespace

// Power series of the modified Bessel function I0. For x = 10 each term is the last one times 25 /
// (j * j), so terms grow up to j = 4 and shrink after j = 5, until one is too small to matter in a
// double sum.
double kaiser_i0(double x) noexcept {
    const double q = (x / 2.0) * (x / 2.0);
    double sum = 1.0, term = 1.0;
    for (int j = 1; j <= 64; ++j) {
        term = term * q / (static_cast<double>(j) * static_cast<double>(j));
        sum += term;
        if (term < sum * 0x1p-52) break;
    }
    return sum;
}

// Gives 1 at r = 0 and 1 / I0(10) at both ends; the max keeps the root real if r lies beyond 1.
double kaiser_window(double r) noexcept {
    return kaiser_i0(10.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / kaiser_i0(10.0);
}

// Weights of node n at 32 points between nodes 9 and 10, which the offset of 9 puts at positions 0
// and 1. The last point, d = 1, falls on node 10, so that node weighs 1 there and the others 0.
std::array<double, 32> LagrangeBasis::weights(std::size_t n) noexcept {
    if (n > 19) fatal("Lagrange node beyond 19");
    std::array<double, 32> w{};
    const double an = static_cast<double>(n) - 9.0;
    for (std::size_t i = 1; i <= 32; ++i) {
        const double d = static_cast<double>(i) / 32.0;
        double product = 1.0;
        for (std::size_t m = 0; m < 20; ++m) {
            if (m == n) continue;
            const double am = static_cast<double>(m) - 9.0;
            product *= (d - am) / (an - am);
        }
        w[i - 1] = product;
    }
    return w;
}

void SourceKernel::tables_init(SourceKernelTables& tables) noexcept {
    for (std::size_t n = 0; n < 20; ++n) tables.lagrange[n] = LagrangeBasis::weights(n);
    tables.interpolation_kernel = pr::kernel_selection();
    tables.sine = pr::phase_table::build();
    tables.filters = design_filters();
}

void SourceKernel::moments_block(const SourceKernelTables& tables, const pr::ControlWindow& trajectory,
                                 bool constant, double increment, MomentsBlock& out) noexcept {
    for (unsigned s = 0; s < 3; ++s) {
        pr::Phases32& series = out[s];
        if (s == 0 && constant) {
            // Index 27 is row 9 of column 0, the value at position 0. The line rises from there: p
            // = 15 adds half the increment and p = 31 all of it.
            for (std::size_t p = 0; p < 32; ++p) series[p] = trajectory[27] + increment * (static_cast<double>(p + 1) / 32.0);
            continue;
        }
        const double first = trajectory[s];
        bool equal = true;
        // Twenty equal values need no interpolation. A NaN does not equal itself, so a column
        // holding one goes on to the kernel.
        for (std::size_t j = 1; j < 20 && equal; ++j) equal = trajectory[3 * j + s] == first;
        if (equal) {
            series.fill(first);
        } else if (tables.interpolation_kernel == 2) {
            pr::interpolation_kernel::expand_avx512(tables.lagrange, trajectory, s, series);
        } else if (tables.interpolation_kernel == 1) {
            pr::interpolation_kernel::expand_avx(tables.lagrange, trajectory, s, series);
        } else {
            pr::interpolation_kernel::expand_portable(tables.lagrange, trajectory, s, series);
        }
    }
}

void Decimator::halfband1(HalfbandStageState& s, const pr::DecimatorCoefficients& c, std::span<const double, 32> in,
                          std::span<double, 16> out) noexcept {
    std::array<double, 16> centres{};
    const pr::HalfbandWindow w = feed<16>(s, in, centres);
    if (c.kernel == 2) pr::HalfbandKernel::block16_avx512(c, w, out);
    else if (c.kernel == 1) pr::HalfbandKernel::block16_avx(c, w, out);
    else portable_block<16>(c, w, out, &pr::HalfbandKernel::taps_c);
}

void Decimator::halfband2(HalfbandStageState& s, const pr::DecimatorCoefficients& c, std::span<const double, 16> in,
                          std::span<double, 8> out) noexcept {
    std::array<double, 8> centres{};
    const pr::HalfbandWindow w = feed<8>(s, in, centres);
    if (c.kernel == 2) pr::HalfbandKernel::block8_avx512(c, w, out);
    else if (c.kernel == 1) pr::HalfbandKernel::block8_avx(c, w, out);
    else portable_block<8>(c, w, out, &pr::HalfbandKernel::taps_b);
}

void Decimator::halfband3(HalfbandStageState& s, const pr::DecimatorCoefficients& c, std::span<const double, 8> in,
                          std::span<double, 4> out) noexcept {
    std::array<double, 4> centres{};
    const pr::HalfbandWindow w = feed<4>(s, in, centres);
    if (c.kernel != 0) pr::HalfbandKernel::block4_avx(c, w, out);
    else portable_block<4>(c, w, out, &pr::HalfbandKernel::taps_a);
}

void Decimator::halfband4(HalfbandStageState& s, const pr::DecimatorCoefficients& c, std::span<const double, 4> in,
                          std::span<double, 2> out) noexcept {
    std::array<double, 2> centres{};
    const pr::HalfbandWindow w = feed<2>(s, in, centres);
    portable_block<2>(c, w, out, &pr::HalfbandKernel::taps_d);
}

double Decimator::final_return(std::uint8_t kernel, const pr::FinalTaps& taps, const pr::FinalWindow& window) noexcept {
    if (kernel == 2) return pr::symmetric_fir::apply_avx512(taps, window);
    if (kernel == 1) return pr::symmetric_fir::apply_avx(taps, window);
    return pr::symmetric_fir::apply_portable(taps, window);
}

// Nothing is reported here: feed stores non-finite stage inputs as 0 and the loop over h4 does the
// same for the output ring, so a bad value does not linger in the history.
double Decimator::decimate(DecimatorState& state, const SourceKernelTables& tables,
                           std::span<const double, 32> in) noexcept {
    const pr::DecimatorCoefficients& c = tables.filters;
    std::array<double, 16> h1{};
    std::array<double, 8> h2{};
    std::array<double, 4> h3{};
    std::array<double, 2> h4{};
    halfband1(state.stages[0], c, in, h1);
    halfband2(state.stages[1], c, h1, h2);
    halfband3(state.stages[2], c, h2, h3);
    halfband4(state.stages[3], c, h3, h4);
    for (double& v : h4) v = std::isfinite(v) ? v : 0.0;
    return push_final(state, c, h4);
}

// Takes the same path as decimate but stops at the first stage that yields a non-finite value. A
// bad input is refused before any ring changes; a later failure returns with the rings up to that
// stage already advanced and the following ones not.
std::expected<double, PhaseReturnFailure> Decimator::decimate_checked(DecimatorState& state,
                                                                      const SourceKernelTables& tables,
                                                                      std::span<const double, 32> in) noexcept {
    if (const auto bad = first_bad(in); !bad) return failed(DecimatorStage::Input, bad.error());
    const pr::DecimatorCoefficients& c = tables.filters;
    std::array<double, 16> h1{};
    std::array<double, 8> h2{};
    std::array<double, 4> h3{};
    std::array<double, 2> h4{};
    halfband1(state.stages[0], c, in, h1);
    if (const auto bad = first_bad(h1); !bad) return failed(DecimatorStage::Halfband1, bad.error());
    halfband2(state.stages[1], c, h1, h2);
    if (const auto bad = first_bad(h2); !bad) return failed(DecimatorStage::Halfband2, bad.error());
    halfband3(state.stages[2], c, h2, h3);
    if (const auto bad = first_bad(h3); !bad) return failed(DecimatorStage::Halfband3, bad.error());
    halfband4(state.stages[3], c, h3, h4);
    if (const auto bad = first_bad(h4); !bad) return failed(DecimatorStage::Halfband4, bad.error());
    const double y = push_final(state, c, h4);
    if (!std::isfinite(y)) return failed(DecimatorStage::FinalReturn, 0);
    return y;
}

}  // namespace velmora::synth::modular
