#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "../voices/spectrum_probe.hpp"

// Pitch readings of rendered instruments: the FFT peak near a frequency and the frequency of the
// first whole cycle of a sine.
namespace velmora::synth::testing_support {

inline constexpr std::size_t pitch_fft_size = std::size_t{1} << 18;

inline double key_hz(double key, double cents = 0.0) { return 440.0 * std::exp2((key + cents / 100.0 - 69.0) / 12.0); }

inline double cents_off(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

// The FFT peak of `signal` (Hann window, zero-padded) within a semitone of `near`.
inline double peak_hz(const std::vector<float>& signal, double near, double rate = 48000.0) {
    return peak_near(magnitudes(signal, pitch_fft_size), rate / static_cast<double>(pitch_fft_size), near, 0.06);
}

// The magnitude of the FFT peak nearest `hz`.
inline double level_near(const std::vector<float>& signal, double hz, double rate = 48000.0) {
    return level_at(magnitudes(signal, pitch_fft_size), rate / static_cast<double>(pitch_fft_size), hz);
}

// From the first rising zero crossing to the next.
inline double first_cycle_hz(const std::vector<float>& s, double rate = 48000.0) {
    std::vector<double> crossings;
    for (std::size_t i = 1; i < s.size() && crossings.size() < 2; ++i) {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) crossings.push_back(static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]));
    }
    return crossings.size() == 2 ? rate / (crossings[1] - crossings[0]) : 0.0;
}

}  // namespace velmora::synth::testing_support
