#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/fft/frames.hpp"
#include "velmora/fft/stft.hpp"
#include "velmora/spectrum/pitch_class_vector.hpp"

namespace velmora::spectrum {

// Features of one STFT frame, in this order.
struct TonalFrame {
    std::array<float, 16> mel{};         // log-compressed mel band energies
    PitchClassVector chroma;             // normalised, 20..5000 Hz
    // (0) onset, (1) level, (2) low-band share, (3) percussive onset, (4) level, (5) brightness,
    // (6) low-band share, (7) roll-off share, (8) peakiness, (9) tilt
    std::array<float, 10> descriptor{};
    float time = 0.0f;                   // seconds
    float rms = 0.0f;
    float centroid = 0.0f;               // Hz
    float flux = 0.0f;                   // positive flux against the previous frame
    float onset = 0.0f;                  // flux / largest flux of the recording, 0..1
    float low_band = 0.0f;               // power share 20..250 Hz, 0..1
    float rolloff = 0.0f;                // 85 % roll-off, Hz
    float tuning = 0.0f;                 // cents, -50..50, 0 without a value
    float peakiness = 0.0f;              // chroma peakiness, 0..1
    float percussive_onset = 0.0f;       // onset · (1 − 0.45 · peakiness), 0..1
};

struct TonalFeatureError {
    std::string detail;
};

// "analysis failed: " and the detail.
std::string message(const TonalFeatureError& error);

// The STFT plan and the framing it was made for.
class FrameExtractor {
public:
    // Stops the program for a zero frame length (the engine's lengths are constants).
    explicit FrameExtractor(const fft::FrameParams& params);

    const fft::FrameParams& params() const { return params_; }
    const fft::StftPlan& plan() const { return plan_; }

    // frame_len / 2 + 1 magnitudes of one frame, or the STFT error's text.
    std::expected<std::vector<float>, std::string> magnitudes(std::span<const float> frame_samples) const;

private:
    fft::FrameParams params_;
    fft::StftPlan plan_;
};

}  // namespace velmora::spectrum

namespace velmora::tonal {

// Features of one frame with onset, percussive_onset and descriptor (0) and (3) still 0.
spectrum::TonalFrame frame_features(float time, std::span<const float> samples, std::span<const float> magnitudes,
                                    std::optional<std::span<const float>> previous, const fft::FrameParams& params);

// Frames of the whole signal in time order, onsets scaled by the recording's largest flux.
// No partial list on failure.
std::expected<std::vector<spectrum::TonalFrame>, spectrum::TonalFeatureError> spectral_features(
    const spectrum::FrameExtractor& extractor, std::span<const float> mono);

}  // namespace velmora::tonal
