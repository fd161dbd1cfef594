#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velmora::mel {

inline constexpr std::size_t band_count = 16;

// Which of the 16 mel bands between 30 Hz and min(rate / 2, 16 kHz) (at least 31 Hz) bin k
// of a spectrum falls in, or -1 when it lies outside.
int band_of_bin(std::uint64_t k, std::uint32_t sample_rate, std::uint64_t frame_len);

// Log-compressed mel band energies: ln(1 + band / largest band + 1e-6), or the raw sums when
// every band is (nearly) zero. Bin 0 never counts.
std::array<float, band_count> bands(std::span<const float> magnitudes, std::uint32_t sample_rate,
                                    std::uint64_t frame_len);

// Turns band sums into ln(1 + band / largest + 1e-6); leaves them when the largest is empty.
void log_compress(std::array<float, band_count>& band_sums);

// The same from band indices prepared with band_of_bin.
std::array<float, band_count> bands_from_table(std::span<const float> magnitudes, std::span<const std::int8_t> band_table);

}  // namespace velmora::mel
