/*
 * Builds test signals by summing sine waves into a caller's buffer. Samples are added rather than
 * overwritten, so overlapping calls mix.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace velmora::chord_test {

// Notes with five decaying harmonics, `seconds` long at `rate`, added to `out` from `offset`.
inline void add_chord(std::vector<float>& out, std::uint32_t rate, double offset, double seconds,
                      const std::vector<int>& midi_notes, float level = 0.1f) {
    const auto first = static_cast<std::size_t>(offset * rate);
    const auto n = static_cast<std::size_t>(seconds * rate);
    // Growing fills with zeros and keeps earlier chords; a buffer that is long enough keeps its
    // length.
    if (out.size() < first + n) out.resize(first + n, 0.0f);
    for (int note : midi_notes) {
        // Equal temperament from note 69 at 440 Hz: note 57 gives 220 Hz.
        const double f0 = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        for (int h = 1; h <= 5; ++h) {
            const double amp = static_cast<double>(level) / h;
            for (std::size_t i = 0; i < n; ++i) {
                out[first + i] += static_cast<float>(amp * std::sin(2.0 * M_PI * f0 * h * static_cast<double>(i) / rate));
            }
        }
    }
}

}  // namespace velmora::chord_test
