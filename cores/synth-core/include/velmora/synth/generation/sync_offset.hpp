#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "velmora/synth/sync/sync_pieces.hpp"

namespace velmora::synth {

// What the hard-sync offset needs of a phase law over one sample: its kind (2: no law, a plain
// ramp that starts at the other law's phase), its start phase, the two parameters it is read
// with, its linear-phase pieces, and its rising read (weight tau) when it is already known with
// the bits `evaluate_reverse` gives it.
struct SyncLawState {
    std::uint8_t kind = 0;
    double phase = 0.0;
    double pulse_width = 0.5;
    double phase_offset = 0.0;
    const SyncPieces* pieces = nullptr;  // none reads as no motion at all
    std::optional<double> rising;
};

struct SyncWaveParameters {
    double pulse_width = 0.5;
    double phase_offset = 0.0;
};

// A weight c + d·t over the sample.
struct LinearWeight {
    double c = 0.0;
    double d = 0.0;
};

struct SyncWaveLaw {
    // The law's wave over the current sample interval weighted by alpha + beta·tau: the exact
    // integral over its pieces (`integrate_linear`). Render thread.
    static double evaluate_reverse(double pulse_width, double phase_offset, std::uint8_t shape, const SyncLawState& law,
                                   double alpha, double beta) noexcept;
    // The two-sample linear kernel's value: the first law's part (half the plain wave at the
    // second law's phase for a kind-2 first law, else its rising read with its own parameters)
    // plus the second law's falling read (weight 1 - tau), clamped to [-1, 1]. Shapes: 0 sine,
    // 1 saw, 2 pulse, 3 triangle.
    static double offset(const SyncLawState& first, const SyncWaveParameters& parameters,
                         const SyncLawState& second, std::uint8_t shape) noexcept;
    // The same, with the second law's rising read for the next sample's first part out of the
    // same pass over its pieces (each read with the bits it has alone).
    static double offset(const SyncLawState& first, const SyncWaveParameters& parameters,
                         const SyncLawState& second, std::uint8_t shape, double& second_rising,
                         SineMomentsMemo* memo) noexcept;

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
