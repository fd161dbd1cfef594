#pragma once

#include <cstdint>

namespace velmora::synth {

// The engine's exponential smoother for gains and controls, in 64-bit floats. The owner sets
// `target` directly. Never allocates.
struct OnePoleSmoother {
    double current = 0.0;
    double target = 0.0;
    double coefficient = 1.0;  // 0..1; 1 jumps to the target at once

    // Covers time_ms at the rate with coefficient 1 − e^(−1/n), n the time in frames; a time
    // or rate that is not finite, or n not above 2^-52, jumps. A non-finite start is 0.
    static OnePoleSmoother create(double start, double time_ms, double sample_rate);

    // One frame toward the target; the new current value.
    double step();
    // As far as `frames` steps go, in one closed-form jump; the new current value.
    double advance(std::uint64_t frames);
};

}  // namespace velmora::synth
