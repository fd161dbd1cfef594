#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Per-bin quantities shared by the single measures and the frame kernel, so that both compute
// exactly the same floats.
namespace velmora::spectrum::detail {

inline float bin_frequency(std::uint64_t k, std::uint32_t sample_rate, std::uint64_t frame_len) {
    return static_cast<float>(k) * static_cast<float>(sample_rate) / static_cast<float>(frame_len);
}

inline float midi_of(float f) { return 12.0f * std::log2(f / 440.0f) + 69.0f; }

// Pitch class of a bin for the chroma (20..5000 Hz), or -1.
inline int chroma_class(float f) {
    if (!(f >= 20.0f && f <= 5000.0f)) return -1;
    const float note = std::round(midi_of(f));
    const int pc = static_cast<int>(std::fmod(note, 12.0f));
    return pc < 0 ? pc + 12 : pc;
}

// Deviation from the semitone grid in cents for the tuning estimate (50..5000 Hz), or NaN.
inline float tuning_deviation(float f) {
    if (!(f >= 50.0f && f <= 5000.0f)) return std::numeric_limits<float>::quiet_NaN();
    const float p = midi_of(f);
    return (p - std::round(p)) * 100.0f;
}

inline bool in_low_band(float f, float upper_hz) { return f >= 20.0f && f <= upper_hz; }

}  // namespace velmora::spectrum::detail
