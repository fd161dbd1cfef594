#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

// The numeric kernels of the source programs: the sine table and its 32-phase lookups, the
// basis expansion, the halfband and final decimation filters, the dense alignment history and
// the output decimator. Each vector twin is callable only where the processor has its
// extension; the selection byte a builder stores chooses among them once per table.
namespace velmora::synth::phase_reconstruction {

// 0 baseline, 1 256-bit vectors, 2 512-bit vectors, from the active kernel tier.
std::uint8_t kernel_selection() noexcept;

using Phases32 = std::array<double, 32>;

struct SinePhaseTable {
    std::array<std::array<double, 4>, 1024> cells{};  // c0..c3 of the cubic over cell i
    std::uint8_t kernel = 0;
};

namespace phase_table {

SinePhaseTable build() noexcept;
// One phase in cycles; a non-finite phase reads as 0.
double lookup(const SinePhaseTable& table, double phase) noexcept;
void lookup_portable(const SinePhaseTable& table, const Phases32& phases, Phases32& out) noexcept;
void lookup_avx(const SinePhaseTable& table, const Phases32& phases, Phases32& out) noexcept;
void lookup_avx512(const SinePhaseTable& table, const Phases32& phases, Phases32& out) noexcept;
// The variant the table's selection byte names.
void lookup32(const SinePhaseTable& table, const Phases32& phases, Phases32& out) noexcept;

}  // namespace phase_table

// Row j holds basis function j at the 32 panel points.
using BasisTable = std::array<std::array<double, 32>, 20>;
// 20 rows of three interleaved channels.
using ControlWindow = std::array<double, 60>;

namespace interpolation_kernel {

// out[k] = Σ_j window[3j + channel] × basis[j][k], summed from 0 in j order. A channel above 2
// stops the program.
void expand_portable(const BasisTable& basis, const ControlWindow& window, unsigned channel, Phases32& out) noexcept;
void expand_avx(const BasisTable& basis, const ControlWindow& window, unsigned channel, Phases32& out) noexcept;
void expand_avx512(const BasisTable& basis, const ControlWindow& window, unsigned channel, Phases32& out) noexcept;

}  // namespace interpolation_kernel

using FinalTaps = std::array<double, 65>;   // g_0..g_64, g_64 the centre
using FinalWindow = std::array<double, 129>;

namespace symmetric_fir {

// y = Σ_{k<64} g_k (x_k + x_{128−k}) + g_64 x_64, summed in eight partial sums over k mod 8 and
// folded in one order by every variant, so all three give the same bits.
double apply_portable(const FinalTaps& taps, const FinalWindow& x) noexcept;
double apply_avx(const FinalTaps& taps, const FinalWindow& x) noexcept;
double apply_avx512(const FinalTaps& taps, const FinalWindow& x) noexcept;

}  // namespace symmetric_fir

struct DecimatorCoefficients {
    std::array<double, 16> halfband{};  // odd offsets −31, −29, …, −1, mirrored
    FinalTaps final_taps{};
    std::uint8_t kernel = 0;
    std::uint8_t avx2 = 0;
};

// A run of odd-phase samples (at least 31 + outputs long) and one centre sample per output.
struct HalfbandWindow {
    std::span<const double> odd;
    std::span<const double> centres;
};

// y_a = 0.5 × centre_a + Σ_k h_k (x_{a+k} + x_{a+31−k}), added in k order after the centre term.
struct HalfbandKernel {
    // Baseline kernels for blocks of 4, 8, 16 and 2 outputs; an index at or beyond the block or
    // a window too short for it stops the program.
    static double taps_a(const DecimatorCoefficients& c, const HalfbandWindow& w, std::size_t a) noexcept;
    static double taps_b(const DecimatorCoefficients& c, const HalfbandWindow& w, std::size_t a) noexcept;
    static double taps_c(const DecimatorCoefficients& c, const HalfbandWindow& w, std::size_t a) noexcept;
    static double taps_d(const DecimatorCoefficients& c, const HalfbandWindow& w, std::size_t a) noexcept;

    // Whole blocks; the window must hold 31 + width odd samples and width centres.
    static void block4_avx(const DecimatorCoefficients& c, const HalfbandWindow& w, std::span<double, 4> out) noexcept;
    static void block8_avx(const DecimatorCoefficients& c, const HalfbandWindow& w, std::span<double, 8> out) noexcept;
    static void block8_avx512(const DecimatorCoefficients& c, const HalfbandWindow& w,
                              std::span<double, 8> out) noexcept;
    static void block16_avx(const DecimatorCoefficients& c, const HalfbandWindow& w,
                            std::span<double, 16> out) noexcept;
    static void block16_avx512(const DecimatorCoefficients& c, const HalfbandWindow& w,
                               std::span<double, 16> out) noexcept;
};

struct ComplexValue {
    double re = 0.0;
    double im = 0.0;
    friend bool operator==(const ComplexValue&, const ComplexValue&) = default;
};

// A ring of 32 complex entries read from a start offset.
struct DenseRing {
    std::array<ComplexValue, 32> entries{};
    std::size_t offset = 0;
};

struct DenseHistoryError {
    std::uint8_t list = 0;  // 0 real values, 1 complex values
    std::size_t index = 0;
    friend bool operator==(const DenseHistoryError&, const DenseHistoryError&) = default;
};

// A validated, time-reversed copy of a source's recent values: the previous 42 complex values
// with the first four new ones after the previous 28th, the other 28 new ones through the ring
// at offset 4, and the 32 real values.
struct DenseAlignmentHistory {
    std::array<ComplexValue, 46> merged{};
    DenseRing recent;
    std::array<double, 32> real{};

    static std::expected<DenseAlignmentHistory, DenseHistoryError> build(
        const std::array<ComplexValue, 42>& previous, const std::array<double, 32>& real,
        const std::array<ComplexValue, 32>& complex) noexcept;
    // The entry at index + offset; a sum above 31 stops the program.
    static const ComplexValue& get(const DenseRing& ring, std::size_t index) noexcept;
};

// 24 halfband taps, then 79 final taps, supplied by the output stage.
using OutputDecimatorTaps = std::array<double, 103>;

// One output channel's decimator back to the sample rate: mode 0 passes through, 1 decimates
// 2:1 with the final taps, 2 decimates 4:1 through the halfband stage first.
// Each ring holds its newest sample at `position` and older ones above it, stored twice in a
// row so that a filter's window never wraps.
struct OutputDecimator {
    std::array<double, 2 * 64> halfband_ring{};
    std::size_t halfband_position = 0;
    std::array<double, 2 * 128> final_ring{};
    std::size_t final_position = 0;

    // A mode above 2 or fewer inputs than the mode needs stops the program.
    static double decimate(OutputDecimator& state, const OutputDecimatorTaps& taps, std::uint8_t mode,
                           std::span<const double> input) noexcept;
    static double halfband_stage(OutputDecimator& state, const OutputDecimatorTaps& taps, double first,
                                 double second) noexcept;
};

}  // namespace velmora::synth::phase_reconstruction
