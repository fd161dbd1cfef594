#include "velmora/synth/modular/nodes/step_clock.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/saturate.hpp"

namespace velmora::synth::modular {

namespace {

// A "Steps" control that reaches the node as NaN (a non-finite route amount) takes the
// table's default, and no value gives fewer than one step: the index is reduced modulo it.
std::uint64_t step_count(float steps) noexcept {
    if (std::isnan(steps)) return 8;
    return std::max<std::uint64_t>(1, saturate_cast<std::uint64_t>(steps));
}

float clock_rate(float rate) noexcept {
    const float r = std::isfinite(rate) ? rate : 48000.0f;
    return std::clamp(r, 8000.0f, 1536000.0f);
}

}  // namespace

std::array<float, 2> StepClock::tick(std::span<const float> in, std::span<const float> c, bool external_clock,
                                     float sample_rate) noexcept {
    if (in.size() < 2 || c.size() < step_clock_slot::first_offset) fatal("index out of bounds: step sequencer slots");
    const std::uint64_t steps = step_count(c[step_clock_slot::steps]);
    index %= steps;
    const auto offset = [&](std::uint64_t step) {
        if (step >= c.size() - step_clock_slot::first_offset) fatal("index out of bounds: step sequencer pitch offset");
        return c[step_clock_slot::first_offset + step];
    };
    if (!(in[1] >= 0.5f)) return {offset(index), 0.0f};
    const std::uint64_t next = index + 1 == steps ? 0 : index + 1;
    if (external_clock) {
        const bool high = in[0] >= 0.5f;
        if (high && !last_clock_high) {
            // The first edge after a reset plays step 0 rather than skipping it.
            if (clock_seen) index = next;
            clock_seen = true;
        }
        last_clock_high = high;
        return {offset(index), high ? 1.0f : 0.0f};
    }
    const double rate = std::isfinite(c[step_clock_slot::rate]) ? c[step_clock_slot::rate] : 4.0;
    const double fraction = std::isfinite(c[step_clock_slot::gate_fraction]) ? c[step_clock_slot::gate_fraction] : 0.5;
    const double sr = clock_rate(sample_rate);
    const bool gate = phase < fraction * sr && rate > 0.0;
    const float value = offset(index);
    const double y = rate - compensation;
    const double t = phase + y;
    compensation = (t - phase) - y;
    phase = t;
    if (phase >= sr) {
        phase -= sr;
        index = next;
    }
    return {value, gate ? 1.0f : 0.0f};
}

}  // namespace velmora::synth::modular
