#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "velmora/fx/filter/smoothing.hpp"
#include "velmora/fx/graph/effect_graph_error.hpp"
#include "velmora/fx/graph/parameter_descriptor.hpp"

namespace velmora::fx {

// The descriptor with its range narrowed to what the rate allows: frequency-like keys
// (2, 8, 34, 35, 72, 73, 178, 213) to 0.45·rate, keys 166 and 167 to 0.42·rate, and the delay
// key 5 to at least one sample. Fails with SampleRate outside 8000..384000 Hz and with
// "invalid physical parameter range" when nothing is left. Control side.
std::expected<ParameterDescriptor, EffectGraphError> at_rate(const ParameterDescriptor& descriptor, float sample_rate);

// The run-time record of one parameter value of one node.
struct RuntimeParameter {
    double minimum = 0.0;  // after rate adaptation
    double maximum = 0.0;
    double requested = 0.0;  // the value as built
    double current = 0.0;  // clamped; rounded half away from zero when discrete
    double target = 0.0;   // where `current` glides to, one step per processed frame
    double coefficient = 1.0;  // one-pole step per frame; exactly 1 jumps
    std::uint32_t node = 0;
    std::uint8_t key = 0;
    std::uint8_t flags = 0;  // bit 0: discrete
    ParameterDescriptor descriptor;
    float sample_rate = 48000.0f;

    // One frame of smoothing; returns the new current value. Audio thread.
    double step() { return current = smooth_toward(current, target, coefficient); }

    // One frame of smoothing of the first N records, in order; their new current values. A list
    // shorter than N stops the program. Audio thread.
    template <std::size_t N>
    static std::array<double, N> step_values(std::span<RuntimeParameter> list);

    static std::expected<RuntimeParameter, EffectGraphError> create(const ParameterDescriptor& descriptor,
                                                                    std::uint32_t node, std::uint8_t key,
                                                                    double value, float sample_rate);
};

namespace detail {
[[noreturn]] void stop_short_parameter_list();
}

template <std::size_t N>
std::array<double, N> RuntimeParameter::step_values(std::span<RuntimeParameter> list) {
    std::array<double, N> v{};
    for (std::size_t i = 0; i < N; ++i) {
        if (i >= list.size()) [[unlikely]]
            detail::stop_short_parameter_list();
        v[i] = list[i].step();
    }
    return v;
}

}  // namespace velmora::fx
