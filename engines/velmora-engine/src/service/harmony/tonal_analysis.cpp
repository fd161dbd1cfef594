/*
 * Estimates the musical key of a recording from its feature frames and from segments already built
 * over them. estimate_key lays time windows over the recording, averages a profile for each, turns
 * the profiles into key candidates, and decodes those into one sequence of regions. Regions with
 * too little confidence lose their key before the overall key is taken from what remains. If that
 * yields nothing, one profile over the sufficiently loud frames decides.
 */
#include "service/harmony/tonal_analysis.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::harmony {
namespace {

// Accumulates chromas and the two statistics, then gives their means.
struct ProfileSum {
    spectrum::PitchClassVector chroma;
    float clarity = 0.0f;
    float level = 0.0f;
    std::size_t count = 0;

    void add(const spectrum::PitchClassVector& c, float peakiness, float rms) {
        for (std::size_t i = 0; i < 12; ++i) chroma[i] += c[i];
        clarity += peakiness;
        level += rms;
        ++count;
    }
    // Divides by count without a check, so callers must test count for zero first. Only the chroma
    // is normalised; clarity and level stay plain means.
    ProfileWindow mean() const {
        ProfileWindow out;
        const auto n = static_cast<float>(count);
        for (std::size_t i = 0; i < 12; ++i) out.profile[i] = chroma[i] / n;
        out.profile = out.profile.normalized();
        out.clarity = clarity / n;
        out.level = level / n;
        return out;
    }
};

}  // namespace

std::expected<std::vector<spectrum::TonalFrame>, engine::EngineError> tonal_features(const pcm::AudioBuffer& signal,
                                                                             std::uint64_t frame_size,
                                                                             std::uint64_t hop) {
    const spectrum::FrameExtractor extractor(fft::FrameParams{frame_size, hop, signal.sample_rate});
    auto frames = tonal::spectral_features(extractor, signal.samples);
    if (!frames) return engine::fail(engine::ErrorKind::Internal, spectrum::message(frames.error()));
    return std::move(*frames);
}

ProfileWindow pitch_class_profile(const TonalFeatures& features, float start, float end) {
    ProfileSum sum;
    for (const SpanSummary& s : features.segments) {
        // Both comparisons are strict, so a segment that merely touches the window's edge is left
        // out. One that overlaps at all counts in full: for the window 2..4 s, a segment at 3.9..6
        // s weighs as much as one at 2..4 s.
        if (s.start < end && s.end > start) sum.add(s.chroma, s.peakiness, s.rms);
    }
    if (sum.count == 0) {
        for (const spectrum::TonalFrame& f : features.frames) {
            if (start <= f.time && f.time < end) sum.add(f.chroma, f.peakiness, f.rms);
        }
    }
    if (sum.count == 0) return {};
    return sum.mean();
}

spectrum::PitchClassVector global_profile(std::span<const spectrum::TonalFrame> frames,
                                          const key::KeyAnalysisSettings& settings) {
    ProfileSum sum;
    for (const spectrum::TonalFrame& f : frames) {
        if (f.rms >= settings.min_level) sum.add(f.chroma, f.peakiness, f.rms);
    }
    if (sum.count == 0) return {};
    return sum.mean().profile;
}

KeyTrack estimate_key(const TonalFeatures& features, const key::KeyAnalysisSettings& settings,
                      const std::string& source) {
    if (!(std::isfinite(features.duration) && features.duration > 0.0f)) return {key::KeyEstimate::none(source), {}};
    const std::vector<key::KeyWindow> windows = key::analysis_windows(features.duration, settings);
    std::vector<std::vector<key::KeyRegion>> candidates;
    candidates.reserve(windows.size());
    for (const key::KeyWindow& w : windows) {
        const ProfileWindow p = pitch_class_profile(features, w.start, w.end);
        candidates.push_back(key::window_candidates(p.profile, p.clarity, p.level, settings, source));
    }
    KeyTrack track;
    track.segments = key::segments(windows, candidates, key::sequence(candidates), source);
    // The floor never falls below 0.04, even when the settings ask for less. With a setting of
    // 0.02, a segment of confidence 0.03 still loses its key, while one at exactly 0.04 keeps it.
    const float floor = std::max(settings.min_segment_confidence, 0.04f);
    for (key::KeyRegion& s : track.segments) {
        if (s.confidence < floor) {
            s.mode = key::KeyMode::None;
            s.confidence = 0.0f;
        }
    }
    // This must follow the loop above, so that the overall key is computed with the weak segments
    // already set to none.
    if (auto overall = key::overall_key(track.segments)) {
        track.key = std::move(*overall);
    } else {
        track.key = key_estimate::best_two(global_profile(features.frames, settings).bins, source);
    }
    return track;
}

}  // namespace velmora::harmony
