#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "velmora/chord/candidates.hpp"

// The chord model's timed class probabilities, their check, and their fusion into the spectral
// candidates of an analysis frame.
namespace velmora::chord {

inline constexpr std::size_t model_class_count = 170;
inline constexpr std::size_t model_qualities = 14;          // class = root × 14 + model quality
inline constexpr std::size_t outside_vocabulary_class = 168;
inline constexpr std::size_t no_chord_class = 169;

// One chord-model frame: 170 class probabilities, then start and end in seconds. A list of
// them is one flat run of floats, 172 per frame.
struct PosteriorFrame {
    std::array<float, model_class_count + 2> values{};

    float probability(std::size_t k) const { return values[k]; }
    float start() const { return values[model_class_count]; }
    float end() const { return values[model_class_count + 1]; }
};
static_assert(sizeof(PosteriorFrame) == 172 * sizeof(float));

enum class PosteriorErrorCode { InvalidTimeInterval, OutOfOrder, InvalidProbability, NotNormalized };

struct PosteriorError {
    PosteriorErrorCode code = PosteriorErrorCode::InvalidTimeInterval;
    std::uint64_t frame = 0;
    std::uint64_t klass = 0;  // InvalidProbability
};

std::string message(const PosteriorError& error);

// Appends the posterior frames of window `window` (10 s each): a softmax over each of the first
// `valid_frames` frames of `logits` (170 per frame), none starting at or after `time_limit`.
void hybrid_class_scores(std::vector<PosteriorFrame>& out, std::span<const float> logits, std::uint64_t window,
                         std::uint64_t valid_frames, float time_limit);

namespace ChordPosterior {
// The frames unchanged, or the first violation in frame order.
std::expected<std::span<const PosteriorFrame>, PosteriorError> validate(std::span<const PosteriorFrame> frames);
}  // namespace ChordPosterior

// Folds the model's belief over [start, end] into one frame's candidates, in place.
void fuse_model_posteriors(float start, float end, std::span<ChordCandidate> candidates,
                           std::span<const PosteriorFrame> posteriors, const spectrum::PitchClassVector& pitch_classes);

}  // namespace velmora::chord
