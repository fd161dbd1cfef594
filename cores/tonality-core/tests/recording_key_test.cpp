// Key of whole synthetic recordings, through the harmony service's calling order: tonal frames
// of 4096 and 8192 samples, 0.5 s span summaries, 4 s key windows, the key path and the overall
// key.
#include <gtest/gtest.h>

#include <cmath>

#include "velmora/spectrum/tonal_features.hpp"
#include "velmora/tonality/harmony_spans.hpp"
#include "velmora/tonality/key_sequence.hpp"

namespace velmora::key {
namespace {

// Rendering and frame extraction must use the same rate, or every pitch would shift. The highest
// note here is 75, about 622 Hz, so its sixth harmonic near 3733 Hz lies well below half the rate.
constexpr std::uint32_t rate = 22050;

struct Note {
    int midi;
    float start;     // seconds
    float duration;  // seconds
    float gain = 1.0f;
};

// A plucked additive tone: six harmonics at 1/n, 10 ms attack, exponential decay.
std::vector<float> render(const std::vector<Note>& notes, float total_seconds) {
    std::vector<float> out(static_cast<std::size_t>(total_seconds * static_cast<float>(rate)), 0.0f);
    for (const Note& n : notes) {
        const double f0 = 440.0 * std::pow(2.0, (n.midi - 69) / 12.0);
        const auto begin = static_cast<std::size_t>(n.start * static_cast<float>(rate));
        const auto len = static_cast<std::size_t>(n.duration * static_cast<float>(rate));
        // The second condition cuts a note that runs past the end of the buffer.
        for (std::size_t i = 0; i < len && begin + i < out.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            // The last factor fades the note to zero over its final 20 ms. Without it a note would
            // stop with a jump, and that click would spread energy over all pitch classes.
            const double env = std::min(1.0, t / 0.01) * std::exp(-1.5 * t) * std::min(1.0, (n.duration - t) / 0.02);
            double v = 0.0;
            for (int h = 1; h <= 6; ++h) v += std::sin(2.0 * M_PI * f0 * h * t) / h;
            // Notes are added, so chords overlap in the buffer. Six harmonics at 1/n reach at most
            // 2.45, so four chord notes at gain 0.8 stay below 4 · 0.08 · 0.8 · 2.45 = 0.63.
            out[begin + i] += static_cast<float>(0.08 * n.gain * env * v);
        }
    }
    return out;
}

// A melody of equal steps followed by block chords (bass note plus triad).
std::vector<Note> piece(const std::vector<int>& melody, float step, const std::vector<std::vector<int>>& chords,
                        float chord_seconds) {
    std::vector<Note> notes;
    float t = 0.0f;
    for (const int m : melody) {
        notes.push_back({m, t, step});
        t += step;
    }
    // The clock runs on from the melody, so chords never sound over it: eight steps of 0.5 s put
    // the first chord at 4 s.
    for (const auto& chord : chords) {
        for (const int m : chord) notes.push_back({m, t, chord_seconds, 0.8f});
        t += chord_seconds;
    }
    return notes;
}

struct ProfileStats {
    spectrum::PitchClassVector profile;
    float clarity = 0.0f;
    float level = 0.0f;
};

// The window profile: summaries overlapping the window, else the frames inside it.
ProfileStats pitch_class_profile(const std::vector<harmony::SpanSummary>& summaries,
                                 const std::vector<spectrum::TonalFrame>& frames, const KeyWindow& w) {
    ProfileStats out;
    std::size_t count = 0;
    for (const auto& s : summaries) {
        // Both comparisons are strict, so a summary that only touches the window is left out: for
        // a window from 4 to 8 s, the span 3.5 to 4.0 does not count and 4.0 to 4.5 does. A span
        // that straddles an edge counts in full.
        if (!(s.start < w.end && s.end > w.start)) continue;
        for (std::size_t i = 0; i < 12; ++i) out.profile[i] += s.chroma[i];
        out.clarity += s.peakiness;
        out.level += s.rms;
        ++count;
    }
    if (count == 0) {
        for (const auto& f : frames) {
            if (!(w.start <= f.time && f.time < w.end)) continue;
            for (std::size_t i = 0; i < 12; ++i) out.profile[i] += f.chroma[i];
            out.clarity += f.peakiness;
            out.level += f.rms;
            ++count;
        }
    }
    // Returning here avoids a division by zero; the zero clarity and level then lead to a window
    // without a key.
    if (count == 0) return {};
    for (float& v : out.profile.bins) v /= static_cast<float>(count);
    out.profile = out.profile.normalized();
    // Clarity and level remain plain means, because window_candidates compares them with fixed
    // limits; only the profile is scaled to a common size.
    out.clarity /= static_cast<float>(count);
    out.level /= static_cast<float>(count);
    return out;
}

spectrum::PitchClassVector recording_profile(const std::vector<spectrum::TonalFrame>& frames,
                                             const KeyAnalysisSettings& settings) {
    spectrum::PitchClassVector sum;
    std::size_t count = 0;
    for (const auto& f : frames) {
        // Quiet frames are left out of both the sum and the divisor, so long silences do not
        // dilute the profile.
        if (f.rms < settings.min_level) continue;
        for (std::size_t i = 0; i < 12; ++i) sum[i] += f.chroma[i];
        ++count;
    }
    if (count == 0) return {};
    for (float& v : sum.bins) v /= static_cast<float>(count);
    return sum.normalized();
}

struct RecordingKey {
    KeyEstimate key;
    std::vector<KeyRegion> segments;
};

// Runs the whole chain in the order its data requires: frames, span summaries, window candidates,
// path, segments, overall key. The mono samples must be at the file's rate, since the duration is
// derived from it.
RecordingKey estimate(const std::vector<float>& mono) {
    const std::string source = "velmora-mix";
    const KeyAnalysisSettings settings;
    const float duration = static_cast<float>(mono.size()) / static_cast<float>(rate);
    // An empty recording has duration 0 and leaves here, before any frames are extracted.
    if (!(std::isfinite(duration) && duration > 0.0f)) return {KeyEstimate::none(source), {}};
    const auto shorts = tonal::spectral_features(spectrum::FrameExtractor({4096, 512, rate}), mono);
    const auto longs = tonal::spectral_features(spectrum::FrameExtractor({8192, 2048, rate}), mono);
    EXPECT_TRUE(shorts.has_value() && longs.has_value());
    const auto spans = harmony::analysis_spans(std::nullopt, duration, 0.25f);
    const auto summaries = harmony::span_summaries(*shorts, *longs, spans);

    const auto windows = analysis_windows(duration, settings);
    // One list is added per window, in window order, because segments matches windows, candidates
    // and the chosen path by index.
    std::vector<std::vector<KeyRegion>> candidates;
    for (const auto& w : windows) {
        const auto stats = pitch_class_profile(summaries, *longs, w);
        candidates.push_back(window_candidates(stats.profile, stats.clarity, stats.level, settings, source));
    }
    auto segs = segments(windows, candidates, sequence(candidates), source);
    for (auto& s : segs) {
        // The configured limit applies but can't fall below 0.04. A weak segment keeps its times
        // and loses only its key. This must come before overall_key, which ignores segments
        // without a key.
        if (s.confidence < std::max(settings.min_segment_confidence, 0.04f)) {
            s.mode = KeyMode::None;
            s.confidence = 0.0f;
        }
    }
    auto overall = overall_key(segs);
    // When no segment kept a key, the long frames of the whole recording are ranked as one
    // profile. That may still give no key, as it does for silence.
    if (!overall) overall = KeyRanking::best_two(recording_profile(*longs, settings).bins, source);
    return {*overall, segs};
}

struct PieceCase {
    const char* name;
    std::vector<Note> notes;
    float seconds;
    int tonic;
    KeyMode mode;
};

TEST(RecordingKey, SyntheticPiecesGiveTheirKeys) {
    // C major: the scale C4..C5, then I–IV–V–I.
    const auto c_major = piece({60, 62, 64, 65, 67, 69, 71, 72}, 0.5f,
                               {{48, 60, 64, 67}, {41, 65, 69, 72}, {43, 67, 71, 74}, {48, 60, 64, 67}}, 2.0f);
    // A minor: the natural minor scale A3..A4, then i–iv–V–i with the raised leading note.
    const auto a_minor = piece({57, 59, 60, 62, 64, 65, 67, 69}, 0.5f,
                               {{45, 57, 60, 64}, {50, 62, 65, 69}, {40, 64, 68, 71}, {45, 57, 60, 64}}, 2.0f);
    // E-flat major: the scale Eb4..Eb5, then I–IV–V–I.
    const auto e_flat = piece({63, 65, 67, 68, 70, 72, 74, 75}, 0.5f,
                              {{51, 63, 67, 70}, {44, 56, 60, 63}, {46, 58, 62, 65}, {51, 63, 67, 70}}, 2.0f);
    // Each piece lasts 8 · 0.5 + 4 · 2 = 12 s, so 12.5 s leaves half a second of silence at the
    // end.
    const std::vector<PieceCase> cases{{"C major", c_major, 12.5f, 0, KeyMode::Major},
                                       {"A minor", a_minor, 12.5f, 9, KeyMode::Minor},
                                       {"E-flat major", e_flat, 12.5f, 3, KeyMode::Major}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = estimate(render(c.notes, c.seconds));
        EXPECT_EQ(result.key.tonic, c.tonic);
        EXPECT_EQ(result.key.mode, c.mode);
        EXPECT_GT(result.key.confidence, 0.0f);
        EXPECT_EQ(result.key.source, "velmora-mix");
    }
}

TEST(RecordingKey, SilenceHasNoKey) {
    // Six seconds of zeros have a valid duration, so the early return is not taken and the full
    // chain runs. Every frame is too quiet for the fallback profile, which stays all zero and
    // ranks as no key.
    const auto result = estimate(std::vector<float>(rate * 6, 0.0f));
    EXPECT_EQ(result.key.mode, KeyMode::None);
    EXPECT_EQ(result.key.confidence, 0.0f);
    for (const auto& s : result.segments) EXPECT_EQ(s.mode, KeyMode::None);
}

}  // namespace
}  // namespace velmora::key
