/*
 * Converts raw model logits into timed probability frames, checks such frames, and uses them to
 * adjust chord candidates found from pitch classes. Each frame stores its class probabilities
 * followed by a start and an end time in the same array. hybrid_class_scores appends frames window
 * by window, validate confirms their order and normalization, and fuse_model_posteriors relies on
 * that order to find the frames overlapping a segment.
 */
#include "velmora/chord/posterior.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::chord {
namespace {

using spectrum::empty_level;

constexpr float model_frame_seconds = 0.09259259f;  // 10 s / 108 frames

}  // namespace

// The class number appears just for InvalidProbability; validate stores 0 there for the other
// codes. A code without a case yields an empty string.
std::string message(const PosteriorError& error) {
    const std::string frame = std::to_string(error.frame);
    switch (error.code) {
        case PosteriorErrorCode::InvalidTimeInterval:
            return "invalid posterior time interval at frame " + frame;
        case PosteriorErrorCode::OutOfOrder:
            return "posterior frame " + frame + " violates the ordered BTC window contract";
        case PosteriorErrorCode::InvalidProbability:
            return "invalid posterior probability at frame " + frame + ", class " + std::to_string(error.klass);
        case PosteriorErrorCode::NotNormalized:
            return "posterior probabilities at frame " + frame + " do not sum to one";
    }
    return {};
}

// Each window covers ten seconds, so frame 5 of window 2 starts near 20.463 s. Since rows are
// appended, windows must be passed in ascending order for the result to satisfy validate.
// Incomplete trailing rows are ignored, and output stops at time_limit.
void hybrid_class_scores(std::vector<PosteriorFrame>& out, std::span<const float> logits, std::uint64_t window,
                         std::uint64_t valid_frames, float time_limit) {
    if (valid_frames == 0) return;
    const float window_start = static_cast<float>(window) * 10.0f;
    const float window_end = static_cast<float>(window + 1) * 10.0f;
    const std::size_t available = logits.size() / model_class_count;
    for (std::size_t i = 0; i < available && i < valid_frames; ++i) {
        const float time = static_cast<float>(i) * model_frame_seconds + window_start;
        if (time >= time_limit) break;
        const auto row = logits.subspan(i * model_class_count, model_class_count);
        // Subtracting the row maximum before exp makes the largest term 1, so large logits cannot
        // overflow: 1000 and 998 become 1 and 0.135, then 0.881 and 0.119 after division.
        float m = -std::numeric_limits<float>::infinity();
        for (float v : row) {
            if (v > m) m = v;
        }
        PosteriorFrame frame;
        float sum = 0.0f;
        for (std::size_t k = 0; k < model_class_count; ++k) {
            frame.values[k] = std::exp(row[k] - m);
            sum += frame.values[k];
        }
        for (std::size_t k = 0; k < model_class_count; ++k) frame.values[k] /= sum;
        const bool last = i + 1 == valid_frames;
        frame.values[model_class_count] = time;
        // The last valid frame is stretched to the window's end, which closes any gap left by
        // rounding or by a short window.
        frame.values[model_class_count + 1] =
            std::min(time_limit, last ? window_end : time + model_frame_seconds);
        out.push_back(frame);
    }
}

namespace ChordPosterior {

// Returns the caller's own span, not a copy, or the first error found. Zero-length frames, gaps
// and overlaps pass as long as neither starts nor ends go backwards.
std::expected<std::span<const PosteriorFrame>, PosteriorError> validate(std::span<const PosteriorFrame> frames) {
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const PosteriorFrame& frame = frames[f];
        const float start = frame.start();
        const float end = frame.end();
        if (!std::isfinite(start) || !std::isfinite(end) || !(0.0f <= start) || !(start <= end)) {
            return std::unexpected(PosteriorError{PosteriorErrorCode::InvalidTimeInterval, f, 0});
        }
        if (f > 0 && (frames[f - 1].start() > start || frames[f - 1].end() > end)) {
            return std::unexpected(PosteriorError{PosteriorErrorCode::OutOfOrder, f, 0});
        }
        double sum = 0.0;
        for (std::size_t k = 0; k < model_class_count; ++k) {
            const float p = frame.probability(k);
            if (!std::isfinite(p) || p < 0.0f || p > 1.0f) {
                return std::unexpected(PosteriorError{PosteriorErrorCode::InvalidProbability, f, k});
            }
            sum += static_cast<double>(p);
        }
        // The allowance is 170 float epsilons, about 0.00002, for rounding in the stored floats;
        // summing in double adds almost none.
        if (std::fabs(sum - 1.0) > 170.0 * 1.1920928955078125e-07) {
            return std::unexpected(PosteriorError{PosteriorErrorCode::NotNormalized, f, 0});
        }
    }
    return frames;
}

}  // namespace ChordPosterior

// Adjusts the candidates of segment a to b in place. Nothing changes if no candidate is a chord,
// no frame overlaps, or nearly all probability is outside the vocabulary.
void fuse_model_posteriors(float a, float b, std::span<ChordCandidate> candidates,
                           std::span<const PosteriorFrame> posteriors, const spectrum::PitchClassVector& p) {
    if (posteriors.empty()) return;
    if (std::none_of(candidates.begin(), candidates.end(), [](const ChordCandidate& c) { return is_chord(c); })) {
        return;
    }
    // The binary search skips frames ending at or before a and is correct just for ascending ends;
    // the loop below likewise stops at the first start past the segment.
    const auto first = std::partition_point(posteriors.begin(), posteriors.end(),
                                            [a](const PosteriorFrame& f) { return !(f.end() > a); });
    std::array<float, model_class_count> acc{};
    float total = 0.0f;
    for (auto it = first; it != posteriors.end() && it->start() < b; ++it) {
        const float overlap = std::max(0.0f, std::min(b, it->end()) - std::max(a, it->start()));
        total += overlap;
        for (std::size_t k = 0; k < model_class_count; ++k) acc[k] += overlap * it->probability(k);
    }
    if (!(total > 0.0f)) return;
    std::array<float, model_class_count> avg{};
    for (std::size_t k = 0; k < model_class_count; ++k) avg[k] = acc[k] / total;
    const float known = std::clamp(1.0f - avg[outside_vocabulary_class], 0.0f, 1.0f);
    if (!(known > 0.01f)) return;
    // Trust is coverage times known share: frames covering half the segment with 0.8 known give
    // 0.4. The cap handles overlapping frames that add up to more than the segment.
    const float w = std::min(1.0f, total / std::max(b - a, empty_level)) * known;
    std::array<float, 12> root_p{};
    for (std::size_t r = 0; r < 12; ++r) {
        float s = 0.0f;
        for (std::size_t m = 0; m < model_qualities; ++m) s += avg[r * model_qualities + m];
        root_p[r] = s / known;
    }
    const float no_chord_p = std::max(avg[no_chord_class] / known, 0.0001f);
    const float max_pc = max_pitch_class(p);

    for (auto& c : candidates) {
        if (!is_chord(c)) {
            c.score += 0.3f * w * std::log(no_chord_p);
            continue;
        }
        const std::size_t r = c.root % 12;
        const auto* info = harmony::chord_quality_info(c.quality);
        // K compares this quality with the best one on the same root: 0 if it is the best,
        // ln(0.25) = -1.39 for 0.05 against 0.2, and never below -3. Qualities the model has no
        // index for keep the full -3.
        float K = -3.0f;
        if (info != nullptr && info->model_quality_index) {
            float largest = avg[r * model_qualities];
            for (std::size_t m = 1; m < model_qualities; ++m) largest = std::max(largest, avg[r * model_qualities + m]);
            K = std::clamp(std::log(std::max(avg[r * model_qualities + *info->model_quality_index], 0.0001f) /
                                    std::max(largest, 0.0001f)),
                           -3.0f, 0.0f);
        }
        // J weakens that penalty when the audio itself supports the chord: it has a third, and
        // each tone reaches 15% of the strongest class. A tone sum of 0.8 leaves J at 1, 0.875
        // gives 0.525, and 0.95 or more gives 0.05.
        float J = 1.0f;
        if (max_pc > empty_level && info != nullptr) {
            bool has_third = false;
            bool all_present = true;
            float tones = 0.0f;
            for (const auto& tone : info->tones) {
                if (tone.interval == 3 || tone.interval == 4) has_third = true;
                const float v = p[(r + tone.interval) % 12];
                if (!(v >= 0.15f * max_pc)) all_present = false;
                tones += v;
            }
            if (has_third && all_present) J = 1.0f - 0.95f * std::clamp((tones - 0.8f) / 0.15f, 0.0f, 1.0f);
        }
        c.score += 0.3f * w * std::log(std::max(root_p[r], 0.0001f)) + 0.12f * w * K * J;
        // With w at 0 the confidence is unchanged; at full trust a root probability of 0.25 halves
        // it.
        c.confidence = std::sqrt(root_p[r] * w + (1.0f - w)) * c.confidence;
    }
}

}  // namespace velmora::chord
