#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "velmora/spectrum/pitch_class_vector.hpp"

// Measures of one magnitude spectrum. Bin k stands for k · sample_rate / frame_len Hz (in
// 32-bit floats); every measure is 0 (or all zeros) when the rate, the bin count or the frame
// length is 0.
namespace velmora::spectrum {

// Root mean square of the samples; 0 for none.
float rms(std::span<const float> samples);

// Σ f·m / Σ m over every bin including bin 0; 0 when Σ m is empty.
float centroid_hz(std::span<const float> magnitudes, std::uint32_t sample_rate, std::uint64_t frame_len);

// Frequency of the first bin where the running power reaches `fraction` of the total; half the
// rate when it never does; 0 for an empty spectrum.
float rolloff_hz(std::span<const float> magnitudes, std::uint32_t sample_rate, std::uint64_t frame_len,
                 float fraction = 0.85f);

// Share of the power between 20 Hz and `upper_hz`, 0..1.
float low_band_ratio(std::span<const float> magnitudes, std::uint32_t sample_rate, std::uint64_t frame_len,
                     float upper_hz = 250.0f);

// Mean positive rise from `previous` to `current` over their common bins.
float positive_flux(std::span<const float> previous, std::span<const float> current);

// Magnitude-weighted mean deviation of the bins between 50 Hz and 5 kHz from the equal-tempered
// grid (A4 = 440 Hz) in cents, -50..50; none when the band holds no energy.
std::optional<float> tuning_offset_cents(std::span<const float> magnitudes, std::uint32_t sample_rate,
                                         std::uint64_t frame_len);

}  // namespace velmora::spectrum

namespace velmora::chroma {

// Normalised pitch-class energy of the bins between 20 Hz and 5 kHz (bin 0 skipped).
spectrum::PitchClassVector from_spectrum(std::span<const float> magnitudes, std::uint32_t sample_rate,
                                         std::uint64_t frame_len);

}  // namespace velmora::chroma
