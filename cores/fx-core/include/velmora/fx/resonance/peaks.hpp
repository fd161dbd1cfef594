#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::fx {

// What the resonance suppressor counts as a peak.
struct PeakSettings {
    double low_hz = 0.0;  // detection band
    double high_hz = 0.0;
    double prominence_db = 0.0;  // required rise above the local level
    double floor_db = 0.0;       // detector floor, dB of power
    double cut_cap = 0.0;        // upper bound of a score, at least 0
    double notch_q = 0.0;        // sets the minimum spacing of two peaks
};

struct Peak {
    double frequency = 0.0;  // Hz
    double score = 0.0;

    friend bool operator==(const Peak&, const Peak&) = default;
};

// Four slots; an empty one is (0, 0).
using PeakSlots = std::array<Peak, 4>;

// A candidate of the octave's pitch detector.
struct HarmonicCandidate {
    std::uint8_t valid = 0;  // 1 = valid
    double frequency = 0.0;  // Hz
    double amplitude = 0.0;
};

namespace resonance {

// The four strongest spaced peaks of a power spectrum (one value per FFT bin), located by
// parabolic interpolation in dB and scored by their rise above the local level. `prefix` holds
// the cumulative sums of `power` (prefix[k] = sum of bins below k) and needs size + 1 entries
// where the neighbourhoods reach the top. Audio thread; never allocates. A `cut_cap` below 0 or
// NaN, or a prefix too short, stops the program.
PeakSlots find_peaks(std::span<const double> power, std::span<const double> prefix, double bin_hz,
                     const PeakSettings& settings);

// Values start..end−1 of the periodic Hann window of length n, 0.5 − 0.5·cos(2πi/n) in double
// rounded to f32; empty when end <= start. Built once; allocates.
std::vector<float> periodic_hann_window(std::uint64_t n, std::uint64_t start, std::uint64_t end);

}  // namespace resonance

namespace octave {

enum class HarmonicOutcome : std::uint8_t { Found, Stop, Exhausted };

struct HarmonicStep {
    HarmonicOutcome outcome = HarmonicOutcome::Exhausted;
    double frequency = 0.0;  // Found and Stop
    double amplitude = 0.0;  // Found
};

// Walks the candidates from `position` for the next strong harmonic (at least 1.95 times the
// fundamental, within 0.05 of a whole multiple, amplitude at least 0.965 of the reference) and
// moves past it. A valid candidate not above the lower limit sets `finished` and stops the walk
// there. Never allocates.
HarmonicStep next_harmonic(std::span<const HarmonicCandidate> candidates, std::size_t& position,
                           double lower_limit_hz, double fundamental_hz, double reference_amplitude,
                           bool& finished);

}  // namespace octave

}  // namespace velmora::fx
