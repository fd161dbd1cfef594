#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmora/fft/stft.hpp"
#include "velmora/spectrum/pitch_class_vector.hpp"

namespace velmora::harmony {
struct TonalSpectralInput;
}

// The spectral chord front end: about ten evidence records per second of a recording.
namespace velmora::chord {

// The tuning of one chord analysis run, in the order the harmony service fills it.
struct ChordAnalysisSettings {
    std::uint64_t max_alternatives = 12;  // alternatives per segment and preview length
    float smoothing_span = 1.0f;          // seconds of evidence smoothing
    float unused_third = 0.25f;           // not read by chord recognition
    float margin_base = 0.12f;            // confidence scale
    float energy_floor = 0.005f;          // frames below this energy are too weak for chords
    float min_duration = 0.5f;            // shortest chord, seconds (clamped to 0.18..0.45)
    float unused_seventh = 0.018f;        // not read by chord recognition
    float extra_tone_penalty = 0.012f;    // per template tone beyond three
};

// The evidence of one analysed frame.
struct FrameEvidence {
    float time = 0.0f;  // seconds, centre of the frame
    float end = 0.0f;   // seconds, min(time + 0.1, duration)
    spectrum::PitchClassVector pitch_classes;  // sums to 1, or all 0
    spectrum::PitchClassVector bass;           // sums to 1, or all 0
    float energy = 0.0f;                       // RMS within half a hop of the centre
    float concentration = 0.0f;                // share on the three largest pitch classes, 0..1
    bool single_note = false;
};

// The analysis grid of a recording.
struct FrontEndGrid {
    std::uint64_t frame_len = 0;  // N
    std::uint64_t hop = 0;
    std::uint32_t rate = 1;       // the sample rate, 0 read as 1
    std::uint64_t bin_lo = 0;
    std::uint64_t bin_hi = 0;
};

FrontEndGrid front_end_grid(std::uint32_t sample_rate);

// What the per-frame step reads besides the frame itself. The side spans are empty when there
// is no side signal (or no entry for the frame).
struct FrameAnalysisContext {
    std::span<const float> side_magnitudes;
    std::span<const float> side_harmonic;
    std::span<const float> side_samples;
    std::uint64_t frame_len = 0;
    std::uint64_t hop = 0;
    std::uint32_t rate = 1;
    float tuning_cents = 0.0f;
    float duration = 0.0f;
    float energy_floor = 0.005f;
};

// Evidence of one frame before smoothing, from its spectrum, samples and harmonic spectrum.
FrameEvidence analyze_frame(const FrameAnalysisContext& context, std::uint64_t index, const fft::SpectrumFrame& spectrum,
                            const fft::SignalFrame& frame, std::span<const float> harmonic);

// Share of `p` on its three largest entries against the rest, 0..1; 0 for an empty vector or energy.
float concentration(const spectrum::PitchClassVector& p, float energy);

// Similarity-weighted smoothing over ±round(span × 5) frames (1..10), read from a copy.
void smooth_evidence(std::vector<FrameEvidence>& evidence, float span_seconds);

// The evidence list of a recording. Holds only the seven spectra the harmonic median needs at
// a time, so memory does not grow with the recording.
std::expected<std::vector<FrameEvidence>, fft::StftError> spectral_front_end(const harmony::TonalSpectralInput& input,
                                                                            const ChordAnalysisSettings& settings);

}  // namespace velmora::chord
