/*
 * Moves a value exponentially towards a target. The create method turns a time constant into a
 * per-frame coefficient, step moves one frame, and advance covers many frames at once along the
 * same curve.
 */
#include "velmora/synth/filter/one_pole_smoother.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::synth {

OnePoleSmoother OnePoleSmoother::create(double start, double time_ms, double sample_rate) {
    OnePoleSmoother s;
    if (std::isfinite(time_ms) && std::isfinite(sample_rate)) {
        const double frames = std::max(sample_rate, 1.0) * (std::max(time_ms, 0.0) * 0.001);
        // 10 ms at 48000 Hz is 480 frames and gives about 0.00208; a zero or non-finite time
        // leaves the coefficient at its default.
        if (std::isfinite(frames) && frames > 0x1.0p-52) s.coefficient = -std::expm1(-1.0 / frames);
    }
    s.current = std::isfinite(start) ? start : 0.0;
    s.target = s.current;
    return s;
}

double OnePoleSmoother::step() {
    if (coefficient == 1.0) {
        current = target;
    } else if (const double gap = target - current; std::isfinite(gap)) {
        current = current + coefficient * gap;
    } else {
        // The difference of two huge values of opposite sign can overflow, so each is weighted
        // separately.
        current = target * coefficient + (1.0 - coefficient) * current;
    }
    return current;
}

double OnePoleSmoother::advance(std::uint64_t frames) {
    if (frames == 0 || current == target) return current;
    if (coefficient != 1.0) {
        // (1 − coefficient)^frames − 1, accurate while the remaining share is near 1.
        const double e = std::expm1(static_cast<double>(frames) * std::log1p(-coefficient));
        // With coefficient 0.5 and 2 frames, e is -0.75, so 0 heading for 1 reaches 0.75, as two
        // steps would.
        if (e != -1.0) {
            const double gap = target - current;
            current = std::isfinite(gap) ? current - gap * e : current * (e + 1.0) - target * e;
            return current;
        }
    }
    current = target;
    return current;
}

}  // namespace velmora::synth
