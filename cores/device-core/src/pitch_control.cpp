/*
 * Keeps a pitch shift, in semitones, as the bits of one atomic word, so readers and writers need
 * no lock.
 */
#include "velmora/device/pitch_control.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmora::device {

float PitchShiftControl::semitones() const noexcept {
    return std::bit_cast<float>(bits_.load(std::memory_order_relaxed));
}

void PitchShiftControl::set(float semitones) noexcept {
    bits_.store(std::bit_cast<std::uint32_t>(semitones), std::memory_order_relaxed);
}

void PitchShiftControl::set_for_speed(double speed, float offset) noexcept {
    if (!std::isfinite(speed)) {
        set(0.0f);
        return;
    }
    // With no offset, speed 2.0 gives -12, 0.5 gives +12 and 1.0 gives 0.
    const double s = -12.0 * std::log2(std::clamp(speed, 0.25, 2.0)) + static_cast<double>(offset);
    set(static_cast<float>(std::clamp(s, -24.0, 24.0)));
}

}  // namespace velmora::device
