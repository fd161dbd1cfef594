#pragma once

#include <atomic>
#include <cstdint>

namespace velmora::device {

// Semitones for the device callback's pitch shifters, written by the control side and read
// once per rendered chunk. Stored as the float's bit pattern.
class PitchShiftControl {
public:
    float semitones() const noexcept;
    void set(float semitones) noexcept;
    // The shift that cancels the pitch change of `speed` (clamped to 0.25..2), plus `offset`,
    // clamped to -24..24; a non-finite speed gives 0.
    void set_for_speed(double speed, float offset) noexcept;

private:
    std::atomic<std::uint32_t> bits_{0};
};

}  // namespace velmora::device
