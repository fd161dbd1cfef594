#pragma once

#include <cmath>
#include <cstdint>

namespace velmora::synth::modular::detail {

enum class Edge : std::uint8_t { None = 0, Rising = 1, Falling = 2 };

// One step of a threshold detector with hysteresis, in the signal's own precision. An input
// that is unconnected or not finite clears the detector and gives no edge; a high detector
// falls below t - h, a low one rises at or above t + h.
template <class T>
inline Edge step_detector(bool& level, bool connected, T x, T t, T h) noexcept {
    if (!connected || !std::isfinite(x)) {
        level = false;
        return Edge::None;
    }
    if (level) {
        if (x < t - h) {
            level = false;
            return Edge::Falling;
        }
    } else if (x >= t + h) {
        level = true;
        return Edge::Rising;
    }
    return Edge::None;
}

template <class T>
inline bool rose(bool& level, bool connected, T x, T t, T h) noexcept {
    return step_detector(level, connected, x, t, h) == Edge::Rising;
}

template <class T>
inline bool gate_high(T x) noexcept {
    return x >= T{0.5};
}

}  // namespace velmora::synth::modular::detail
