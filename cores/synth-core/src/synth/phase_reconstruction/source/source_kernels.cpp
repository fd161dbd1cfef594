/*
 * Portable kernels for sine lookup, basis expansion and symmetric filtering, with the choice of
 * processor variant for the sine lookup. The sine table stores cubic coefficients for each cell
 * and the variant chosen when it was built, which lookup32 then follows. The filters fold mirrored
 * samples together before multiplying. The end of the file assembles an alignment history from the
 * previous and the new complex samples and gives bounds-checked access to its ring.
 */
#include "velmora/synth/phase_reconstruction/source_kernels.hpp"

#include <cmath>
#include <numbers>

#include "velmora/dsp/kernel_tier.hpp"
#include "synth/phase_reconstruction/source/kernel_checks.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::phase_reconstruction {

// These numbers are the cases that lookup32 switches on, so the two must change together.
std::uint8_t kernel_selection() noexcept {
    switch (dsp::active_kernel_tier()) {
        case dsp::KernelTier::Avx512f: return 2;
        case dsp::KernelTier::Avx2: return 1;
        case dsp::KernelTier::Portable: break;
    }
    return 0;
}

namespace phase_table {

SinePhaseTable build() noexcept {
    SinePhaseTable table;
    const auto y = [](int index) {
        // Covers the neighbours used below: -1 becomes 1023, 1024 becomes 0 and 1025 becomes 1, so
        // the table closes on itself.
        const int wrapped = (index + 1024) % 1024;
        return std::sin(static_cast<double>(wrapped) * 0.0009765625 * (2.0 * std::numbers::pi));
    };
    for (int i = 0; i < 1024; ++i) {
        const double ym = y(i - 1), y0 = y(i), y1 = y(i + 1), y2 = y(i + 2);
        // Coefficients in ascending powers of t of the cubic through the samples at t = -1, 0, 1
        // and 2. At t = 1 they add up to y1, the next cell's start, so neighbouring cells meet
        // apart from rounding.
        table.cells[static_cast<std::size_t>(i)] = {y0, -ym / 3.0 - y0 / 2.0 + y1 - y2 / 6.0, (ym + y1) / 2.0 - y0,
                                                    (y0 - y1) / 2.0 + (y2 - ym) / 6.0};
    }
    // Fixed here, so a table keeps its variant even if the active tier changes later.
    table.kernel = kernel_selection();
    return table;
}

// The phase counts in turns: 0.25 gives u = 256 and t = 0, and so the cell's first coefficient,
// the sine of a quarter turn. A phase of -0.25 wraps to 0.75. A non-finite phase is read as 0.
double lookup(const SinePhaseTable& table, double phase) noexcept {
    const double x = std::isfinite(phase) ? phase : 0.0;
    double u = 1024.0 * (x - std::floor(x));
    // For a tiny negative phase x - floor(x) can round to 1, which makes u 1024, one past the last
    // cell; that point is the same as 0.
    if (!(u >= 0.0 && u < 1024.0)) u = 0.0;
    const auto i = static_cast<std::int32_t>(u);
    const double t = u - static_cast<double>(i);
    const std::array<double, 4>& c = table.cells[static_cast<std::size_t>(i)];
    return c[0] + t * (c[1] + t * (c[2] + t * c[3]));
}

void lookup_portable(const SinePhaseTable& table, const Phases32& phases, Phases32& out) noexcept {
    for (std::size_t k = 0; k < phases.size(); ++k) out[k] = lookup(table, phases[k]);
}

void lookup32(const SinePhaseTable& table, const Phases32& phases, Phases32& out) noexcept {
    switch (table.kernel) {
        case 2: return lookup_avx512(table, phases, out);
        case 1: return lookup_avx(table, phases, out);
        default: return lookup_portable(table, phases, out);
    }
}

}  // namespace phase_table

namespace interpolation_kernel {

void expand_portable(const BasisTable& basis, const ControlWindow& window, unsigned channel, Phases32& out) noexcept {
    // The window interleaves three channels, so channel 3 would silently read channel 0 of the
    // next group.
    detail::check_channel(channel);
    for (std::size_t k = 0; k < out.size(); ++k) {
        double sum = 0.0;
        for (std::size_t j = 0; j < basis.size(); ++j) sum = sum + window[3 * j + channel] * basis[j][k];
        out[k] = sum;
    }
}

}  // namespace interpolation_kernel

namespace symmetric_fir {

// Eight partial sums over k mod 8, folded as the vector twins fold their lanes, so that every
// variant gives the same bits.
double apply_portable(const FinalTaps& g, const FinalWindow& x) noexcept {
    std::array<double, 8> lane{};
    // Sample k is paired with its mirror 128 - k, which needs one multiplication for two of the
    // 129 samples. The centre, 64, has no partner and is added last.
    for (std::size_t k = 0; k < 64; ++k) lane[k % 8] = lane[k % 8] + g[k] * (x[k] + x[128 - k]);
    const double a = lane[0] + lane[4], b = lane[1] + lane[5], c = lane[2] + lane[6], d = lane[3] + lane[7];
    return ((a + c) + (b + d)) + g[64] * x[64];
}

}  // namespace symmetric_fir

namespace {

double halfband_output(const DecimatorCoefficients& c, const HalfbandWindow& w, std::size_t a,
                       std::size_t width) noexcept {
    if (a >= width) fatal("halfband output index beyond its block");
    // Checks only what this one output reads, up to odd[a + 31] and centres[a], whereas
    // check_block covers a whole block.
    if (w.odd.size() <= a + 31 || w.centres.size() <= a) fatal("halfband window too short for its output");
    double y = 0.5 * w.centres[a];
    // Pairs the 32 odd samples from the outside in: for a = 3, k = 0 joins odd[3] and odd[34], and
    // k = 15 joins odd[18] and odd[19].
    for (std::size_t k = 0; k < 16; ++k) y = y + c.halfband[k] * (w.odd[a + k] + w.odd[a + 31 - k]);
    return y;
}

}  // namespace

// The four entry points share the same arithmetic and differ only in the block width that bounds
// a: 4, 8, 16 and 2.
double HalfbandKernel::taps_a(const DecimatorCoefficients& c, const HalfbandWindow& w, std::size_t a) noexcept {
    return halfband_output(c, w, a, 4);
}
double HalfbandKernel::taps_b(const DecimatorCoefficients& c, const HalfbandWindow& w, std::size_t a) noexcept {
    return halfband_output(c, w, a, 8);
}
double HalfbandKernel::taps_c(const DecimatorCoefficients& c, const HalfbandWindow& w, std::size_t a) noexcept {
    return halfband_output(c, w, a, 16);
}
double HalfbandKernel::taps_d(const DecimatorCoefficients& c, const HalfbandWindow& w, std::size_t a) noexcept {
    return halfband_output(c, w, a, 2);
}

std::expected<DenseAlignmentHistory, DenseHistoryError> DenseAlignmentHistory::build(
    const std::array<ComplexValue, 42>& previous, const std::array<double, 32>& real,
    const std::array<ComplexValue, 32>& complex) noexcept {
    // The first number of the error tells real (0) from complex (1) input, and the second is the
    // index. The previous entries are not checked here.
    for (std::size_t i = 0; i < real.size(); ++i) {
        if (!std::isfinite(real[i])) return std::unexpected(DenseHistoryError{0, i});
    }
    for (std::size_t i = 0; i < complex.size(); ++i) {
        if (!std::isfinite(complex[i].re) || !std::isfinite(complex[i].im)) {
            return std::unexpected(DenseHistoryError{1, i});
        }
    }
    DenseAlignmentHistory h;
    std::size_t n = 0;
    // The first four new samples go in after 28 previous ones, at places 28 to 31, and the other
    // 14 previous entries follow, 46 in all.
    for (std::size_t i = 0; i < 28; ++i) h.merged[n++] = previous[i];
    for (std::size_t i = 0; i < 4; ++i) h.merged[n++] = complex[i];
    for (std::size_t i = 28; i < 42; ++i) h.merged[n++] = previous[i];
    h.recent.entries = complex;
    // The ring skips the four samples merged above, so index 0 reads complex[4] and the last valid
    // index is 27.
    h.recent.offset = 4;
    h.real = real;
    return h;
}

const ComplexValue& DenseAlignmentHistory::get(const DenseRing& ring, std::size_t index) noexcept {
    // Testing index first keeps 31 - index from wrapping, and the second test avoids a sum that
    // could overflow. Indices do not wrap around the ring: with offset 4, index 28 is fatal.
    if (index > 31 || ring.offset > 31 - index) fatal("dense history index beyond its ring");
    return ring.entries[index + ring.offset];
}

}  // namespace velmora::synth::phase_reconstruction
