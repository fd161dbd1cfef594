#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

namespace velmora::synth::modular {

// No node hands a value beyond this, or a non-finite one, to the next node.
inline constexpr double node_output_bound = 1000000.0;

// On the sign and magnitude bits, as it runs on every node output: a magnitude beyond the bound
// keeps its sign, NaN and both infinities become +0, and -0 stays -0.
template <class T>
T sanitised_output(T v) noexcept {
    using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    static_assert(sizeof(T) == sizeof(U) && std::numeric_limits<T>::is_iec559);
    constexpr U sign = U{1} << (sizeof(T) * 8 - 1);
    constexpr U bound = std::bit_cast<U>(static_cast<T>(node_output_bound));
    constexpr U infinity = std::bit_cast<U>(std::numeric_limits<T>::infinity());
    const U bits = std::bit_cast<U>(v);
    const U magnitude = bits & ~sign;
    const U clamped = magnitude > bound ? (bits & sign) | bound : bits;
    return std::bit_cast<T>(magnitude >= infinity ? U{0} : clamped);
}

// What the caller does around every node render: clear the outputs before, sanitise them after.
template <class T>
void clear_outputs(std::span<T> outputs) noexcept {
    // Most nodes have one or two outputs: plain stores cost less than a call into memset.
    switch (outputs.size()) {
        case 0: return;
        case 1: outputs[0] = T{0}; return;
        case 2: outputs[0] = outputs[1] = T{0}; return;
        default: std::fill(outputs.begin(), outputs.end(), T{0});
    }
}

template <class T>
void sanitise_outputs(std::span<T> outputs) noexcept {
    // As with clearing: one or two plain steps, no vector loop set up for them.
    switch (outputs.size()) {
        case 0: return;
        case 2: outputs[1] = sanitised_output(outputs[1]); [[fallthrough]];
        case 1: outputs[0] = sanitised_output(outputs[0]); return;
        default: for (T& v : outputs) v = sanitised_output(v);
    }
}

// A family without a binary64 form runs its binary32 render on rounded values in a binary64
// program; its sanitised outputs are widened back.
inline void narrow_values(std::span<const double> wide, std::span<float> narrow) noexcept {
    const std::size_t n = std::min(wide.size(), narrow.size());
    for (std::size_t i = 0; i < n; ++i) narrow[i] = static_cast<float>(wide[i]);
}

inline void widen_sanitised(std::span<const float> narrow, std::span<double> wide) noexcept {
    const std::size_t n = std::min(wide.size(), narrow.size());
    for (std::size_t i = 0; i < n; ++i) wide[i] = static_cast<double>(sanitised_output(narrow[i]));
}

}  // namespace velmora::synth::modular
