#pragma once

#include <array>
#include <cstdint>

#include "velmora/synth/sync/sync_pieces.hpp"

namespace velmora::synth {

// What the hard-sync offset needs of a phase law: its kind (2: a plain ramp whose phase is the
// one below), its phase and the two parameters it was built with.
struct SyncLawState {
    std::uint8_t kind = 0;
    double phase = 0.0;
    double pulse_width = 0.5;
    double phase_offset = 0.0;
};

struct SyncWaveParameters {
    double pulse_width = 0.5;
    double phase_offset = 0.0;
};

// The law's waveform over the current sample interval, weighted by alpha + beta * tau.
using SyncReverseEvaluator = double (*)(double pulse_width, double phase_offset, std::uint8_t shape,
                                        const SyncLawState& law, double alpha, double beta);

// A weight c + d·t over the sample.
struct LinearWeight {
    double c = 0.0;
    double d = 0.0;
};

struct SyncWaveLaw {
    // The master's part (the plain wave at the slave's phase for a kind-2 master, else its reverse
    // read) plus the slave's reverse read, clamped to [-1, 1]. Shapes: 0 sine, 1 saw, 2 pulse,
    // 3 triangle.
    static double offset(const SyncLawState& first, const SyncWaveParameters& parameters,
                         const SyncLawState& second, std::uint8_t shape, SyncReverseEvaluator evaluate_reverse) noexcept;

    // The exact integrals of the wave against the renderer's kernel over the sample's pieces.
    // Shapes: 0 sine, 1 saw, 2 pulse (width `pulse_width`), 3 triangle. The piecewise-linear
    // shapes are split at their breakpoints; the sine uses its closed form. Render thread.

    // The piece's ends and its crossings of the shape's breakpoint phases, sorted.
    static Breakpoints breakpoints(double pulse_width, std::uint8_t shape, const SyncPiece& piece,
                                   double start_phase) noexcept;
    // I_j = the sum over the pieces of the integral of wave × K_j, j = 0..3.
    static std::array<double, 4> evaluate(double pulse_width, double phase_offset, std::uint8_t shape,
                                          const SyncPieces& pieces, const KernelCubics& kernel) noexcept;
    // The four sine integrals of one piece, from the phase at its midpoint (series for small
    // angles, closed forms beyond).
    static std::array<double, 4> sine_moments(double begin, double end, double mid_phase, double rate,
                                              const KernelCubics& kernel) noexcept;
    // The integral of wave × (c + d·t) over the pieces.
    static double integrate_linear(double pulse_width, double phase_offset, std::uint8_t shape,
                                   const SyncPieces& pieces, double c, double d) noexcept;
    // Both weights in one pass; each result has the bits `integrate_linear` gives it alone.
    static std::array<double, 2> integrate_linear_pair(double pulse_width, double phase_offset, std::uint8_t shape,
                                                       const SyncPieces& pieces, LinearWeight first,
                                                       LinearWeight second, SineMomentsMemo* memo = nullptr) noexcept;
};

}  // namespace velmora::synth
