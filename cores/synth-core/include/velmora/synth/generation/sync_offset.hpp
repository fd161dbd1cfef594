#pragma once

#include <cstdint>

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

struct SyncWaveLaw {
    // The master's part (the plain wave at the slave's phase for a kind-2 master, else its reverse
    // read) plus the slave's reverse read, clamped to [-1, 1]. Shapes: 0 sine, 1 saw, 2 pulse,
    // 3 triangle.
    static double offset(const SyncLawState& first, const SyncWaveParameters& parameters,
                         const SyncLawState& second, std::uint8_t shape, SyncReverseEvaluator evaluate_reverse) noexcept;
};

}  // namespace velmora::synth
