#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "velmora/synth/faults/synthesis_faults.hpp"
#include "velmora/synth/phase_reconstruction/source_kernels.hpp"

// The read-only tables of the reconstructed and moment sources, built once per patch, and the
// kernels over them: 20-point Lagrange interpolation at 32 points per sample, four halfband
// stages 32 → 2 and the 129-tap final lowpass, with a checked form of the whole chain.
namespace velmora::synth::modular {

namespace pr = phase_reconstruction;

struct SourceKernelTables {
    pr::BasisTable lagrange{};  // row n: node n's weight at the 32 positions
    std::uint8_t interpolation_kernel = 0;
    pr::SinePhaseTable sine;
    pr::DecimatorCoefficients filters;  // halfband and final taps, filter choice, AVX2 flag
};

// I0(x) as 1 + Σ t_j, t_j = t_{j−1}·(x/2)²/j², until a term falls below the sum × 2^−52 or
// after 64 terms.
double kaiser_i0(double x) noexcept;
// I0(10·√max(0, 1 − r²)) / I0(10).
double kaiser_window(double r) noexcept;

struct LagrangeBasis {
    // Node n (0..19, at n − 9) at positions i/32, i = 1..32; a node above 19 stops the program.
    static std::array<double, 32> weights(std::size_t n) noexcept;
};

// The three interpolated series, phase, phase modulation and level.
using MomentsBlock = std::array<pr::Phases32, 3>;

struct SourceKernel {
    static void tables_init(SourceKernelTables& tables) noexcept;
    // trajectory: 20 points × {phase, phase modulation, level}, interleaved.
    static void moments_block(const SourceKernelTables& tables, const pr::ControlWindow& trajectory, bool constant,
                              double increment, MomentsBlock& out) noexcept;
};

// FIR-branch ring stored twice in a row, so that windows never wrap; centre-branch ring.
struct HalfbandStageState {
    std::array<double, 128> fir{};
    std::array<double, 32> centre{};
    std::uint64_t index = 0;
    friend bool operator==(const HalfbandStageState&, const HalfbandStageState&) = default;
};

struct DecimatorState {
    std::array<HalfbandStageState, 4> stages{};
    std::array<double, 512> output{};  // 256 entries twice
    std::uint64_t index = 0;
    friend bool operator==(const DecimatorState&, const DecimatorState&) = default;
};

struct Decimator {
    static void halfband1(HalfbandStageState& s, const pr::DecimatorCoefficients& c, std::span<const double, 32> in,
                          std::span<double, 16> out) noexcept;
    static void halfband2(HalfbandStageState& s, const pr::DecimatorCoefficients& c, std::span<const double, 16> in,
                          std::span<double, 8> out) noexcept;
    static void halfband3(HalfbandStageState& s, const pr::DecimatorCoefficients& c, std::span<const double, 8> in,
                          std::span<double, 4> out) noexcept;
    static void halfband4(HalfbandStageState& s, const pr::DecimatorCoefficients& c, std::span<const double, 4> in,
                          std::span<double, 2> out) noexcept;
    static double final_return(std::uint8_t kernel, const pr::FinalTaps& taps, const pr::FinalWindow& window) noexcept;
    // The whole chain unchecked: non-finite stage values go on as 0.
    static double decimate(DecimatorState& state, const SourceKernelTables& tables,
                           std::span<const double, 32> in) noexcept;
    // The sample, or the stage and lane of the first non-finite value; a bad input writes nothing.
    static std::expected<double, PhaseReturnFailure> decimate_checked(DecimatorState& state,
                                                                      const SourceKernelTables& tables,
                                                                      std::span<const double, 32> in) noexcept;
};

}  // namespace velmora::synth::modular
