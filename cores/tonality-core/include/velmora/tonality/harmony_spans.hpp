#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/spectrum/pitch_class_vector.hpp"
#include "velmora/spectrum/tonal_features.hpp"

// What the harmony service prepares before chord and key recognition of a recording.
namespace velmora::harmony {

struct Span {
    float start = 0.0f;  // seconds
    float end = 0.0f;
};

// The tonal summary of one span, in this order.
struct SpanSummary {
    spectrum::PitchClassVector chroma;      // normalised mean chroma of the long frames in the span
    std::array<float, 4> descriptor_a{};    // means of descriptor (0)..(3) of the short frames
    std::uint64_t index = 0;                // position in the span list, skipped spans counted
    std::array<float, 4> descriptor_b{};    // means of descriptor (4)..(7)
    std::array<float, 2> descriptor_c{};    // means of descriptor (8), (9)
    float start = 0.0f;
    float end = 0.0f;
    float rms = 0.0f;
    float onset = 0.0f;
    float low_band = 0.0f;
    float centroid = 0.0f;
    float rolloff = 0.0f;
    float peakiness = 0.0f;
    float percussive_onset = 0.0f;
};

// Beat-to-beat spans (with a tail to the duration when more than 0.05 s is left) given at least
// two beat times; otherwise steps of max(hop, 0.5) s over the duration.
std::vector<Span> analysis_spans(const std::optional<std::vector<float>>& beat_times, float duration_seconds,
                                 float hop_seconds);

// One summary per span longer than 1 ms: chroma from `long_frames` (8192 samples), descriptors
// and scalars from `short_frames` (4096 samples), rms and peakiness from the long frames when
// the span holds no short frame.
std::vector<SpanSummary> span_summaries(std::span<const spectrum::TonalFrame> short_frames,
                                        std::span<const spectrum::TonalFrame> long_frames,
                                        std::span<const Span> spans);

enum class TonalSpectralErrorCode { NonFiniteDuration, SideLengthMismatch };

struct TonalSpectralError {
    TonalSpectralErrorCode code = TonalSpectralErrorCode::NonFiniteDuration;
    std::uint64_t side = 0;  // SideLengthMismatch: sample counts
    std::uint64_t mono = 0;
};

std::string message(const TonalSpectralError& error);

// The recording as the spectral chord analysis reads it.
struct TonalSpectralInput {
    std::vector<float> mono;
    std::optional<std::vector<float>> side;
    std::uint32_t sample_rate = 0;
    float duration = 0.0f;  // seconds

    // Fails for a non-finite duration, and for side samples whose count differs from a non-empty
    // mono signal's when the duration is positive.
    static std::expected<TonalSpectralInput, TonalSpectralError> create(std::vector<float> mono,
                                                                        std::optional<std::vector<float>> side,
                                                                        std::uint32_t sample_rate, float duration);
};

}  // namespace velmora::harmony

namespace velmora::tonal {

// The frames with start <= time < end, in order.
std::vector<spectrum::TonalFrame> frames_in_span(std::span<const spectrum::TonalFrame> frames, float start, float end);

}  // namespace velmora::tonal
