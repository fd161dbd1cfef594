#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmora/fft/stft.hpp"
#include "velmora/spectrum/pitch_class_vector.hpp"

// What one analysis frame says about pitch: spectral peaks, harmonic support, the pitch-class
// vector with harmonics subtracted, the bass pitch class and whether the frame is a single note.
namespace velmora::chord {

struct SpectralPeak {
    float frequency = 0.0f;  // Hz, interpolated
    float weight = 0.0f;     // strength for selection and sorting
    float residual = 0.0f;   // strength left for the pitch-class vector
};

struct FramePitchEvidence {
    spectrum::PitchClassVector pitch_classes;  // normalised, or all zero
    spectrum::PitchClassVector bass;           // one entry 1, or all zero
    bool single_note = false;
};

// The magnitude and harmonic spectra of one frame with what every step derives from them.
struct FrameContext {
    std::span<const float> magnitudes;
    std::span<const float> harmonic;
    float bin_hz = 0.0f;        // sample rate / frame length
    float tuning_cents = 0.0f;
    float max_magnitude = 0.0f; // largest magnitude, NaN ignored
    float max_harmonic = 0.0f;  // largest harmonic value, NaN ignored
};

struct PeakLists {
    std::vector<SpectralPeak> spectral;  // peaks of the magnitude spectrum
    std::vector<SpectralPeak> harmonic;  // where the harmonic spectrum is strong
    std::vector<SpectralPeak> weighted;  // weighted by tuning and sharpness
    spectrum::PitchClassVector bass;     // 1 at the pitch class of the lowest clear bass peak
};

// Harmonic (steady) part of frame `frame` within bins bin_lo..bin_hi: the magnitude scaled by
// T² / (T² + P²) with T the median over 7 neighbouring frames and P over 17 neighbouring bins.
// Zero outside the band; empty when the frame index is out of range.
std::vector<float> harmonic_persistence(std::span<const fft::SpectrumFrame> frames, std::size_t frame,
                                        std::size_t bin_lo, std::size_t bin_hi);

// All-zero evidence unless the spectra have the same length above 2 and rate and length are set.
FramePitchEvidence frame_bass_evidence(std::span<const float> harmonic, std::span<const float> magnitudes,
                                       std::uint32_t sample_rate, std::uint64_t frame_len, float tuning_cents);

// Peak picking with sub-bin interpolation over 40..5500 Hz, in order of increasing frequency.
PeakLists bass_pitch(const FrameContext& context);

// Raises each weighted peak by the support of its second and third harmonics among `spectral`.
void harmonic_support(const FrameContext& context, std::vector<SpectralPeak>& weighted,
                      std::span<const SpectralPeak> spectral);

// Whether one of the first 8 peaks explains the frame as the harmonics of one note.
bool single_note_test(std::span<const SpectralPeak> peaks, float reference_level);

// Harmonic histogram: entry n (1..16) sums the weights of the peaks near n·f0; entry 0 unused.
using HarmonicHistogram = std::array<float, 17>;

// Exponent d of h_n ≈ h_1 / n^d from harmonics 2 and 3 that reach `floor`, clamped to 0..3;
// none without such harmonics.
std::optional<float> harmonic_decay(const HarmonicHistogram& histogram, float floor);

}  // namespace velmora::chord
