#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace velmora::synth::modular::detail {

enum class Edge : std::uint8_t { None = 0, Rising = 1, Falling = 2 };

// One step of a threshold detector with hysteresis, in the signal's own precision. An input
// that is unconnected or not finite clears the detector and gives no edge; a high detector
// falls below t - h, a low one rises at or above t + h.
template <class T>
inline Edge step_detector(bool& level, bool connected, T x, T t, T h) noexcept {
    // Written without branches on the input: clocks are ramps and pulses of any shape.
    const bool valid = connected && std::isfinite(x);
    const bool was = level;
    const bool next = valid && (was ? !(x < t - h) : x >= t + h);
    level = next;
    const unsigned rising = static_cast<unsigned>(next && !was);
    const unsigned falling = static_cast<unsigned>(valid && was && !next);
    return static_cast<Edge>(rising | falling << 1);
}

template <class T>
inline bool rose(bool& level, bool connected, T x, T t, T h) noexcept {
    return step_detector(level, connected, x, t, h) == Edge::Rising;
}

template <class T>
inline bool gate_high(T x) noexcept {
    return x >= T{0.5};
}

// A choice control as a byte: clamped to [0, 255] and truncated, NaN 0.
template <class T>
inline std::uint8_t choice_byte(T v) noexcept {
    if (!(v >= T{0})) return 0;
    return v < T{255} ? static_cast<std::uint8_t>(v) : std::uint8_t{255};
}

// A control that takes `fallback` when not finite, then the clamp.
inline float finite_clamped(float v, float fallback, float low, float high) noexcept {
    if (!std::isfinite(v)) v = fallback;
    return v < low ? low : (v > high ? high : v);
}

// Floats compared bit for bit, so a NaN that stays NaN counts as unchanged.
inline bool same_bits(float a, float b) noexcept {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

}  // namespace velmora::synth::modular::detail
