/*
 * Turns a recording into chord segments and a short preview of candidates. The front end's
 * evidence frames each get a candidate list, recurring chords get a bonus, the model's posteriors
 * are fused in, and the decoder picks one candidate per frame. Each pick becomes a segment
 * reaching to the next frame; the bass is then steadied and the segments are merged. The order
 * matters: merging compares the bass, so bass flicker has to be gone first, and the bonus relies
 * on lists still in the order frame_candidates gave them.
 */
#include "velmora/chord/analysis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <map>

#include "segment_merge.hpp"
#include "velmora/tonality/harmony_spans.hpp"
#include "velmora/tonality/key_estimate.hpp"

namespace velmora::chord {
namespace {

// Both ends count as inside, so a time on a shared border goes to the region listed first; null
// when none holds `t`.
const key::KeyRegion* region_at(std::span<const key::KeyRegion> regions, float t) {
    for (const auto& region : regions) {
        if (region.start <= t && t <= region.end) return &region;
    }
    return nullptr;
}

std::string_view degree_suffix(ChordQuality q) {
    switch (q) {
        case ChordQuality::Minor:
        case ChordQuality::MinorSeventh:
        case ChordQuality::MinorMajorSeventh:
        case ChordQuality::MinorSixth:
        case ChordQuality::MinorNinth:
            return "m";
        case ChordQuality::Diminished:
        case ChordQuality::DiminishedSeventh:
            return "dim";
        case ChordQuality::HalfDiminished:
            return "m7b5";
        case ChordQuality::SeventhSuspendedFourth:
            return "7sus4";
        case ChordQuality::DominantSeventh:
            return "7";
        case ChordQuality::MajorSeventh:
            return "maj7";
        default:
            return "";
    }
}

bool same_chord(const ChordSegment& a, const ChordSegment& b) {
    return a.root == b.root && a.quality == b.quality && a.bass == b.bass;
}

void make_no_chord(ChordSegment& s) {
    s.quality = ChordQuality::NoChord;
    s.root = 0;
    s.bass = 12;
    s.confidence = 0.0f;
    s.degree.reset();
    s.alternatives.clear();
}

}  // namespace

std::optional<std::string> degree_label(std::uint8_t root, ChordQuality quality, const key::KeyRegion& region) {
    if (quality == ChordQuality::NoChord || region.mode == key::KeyMode::None) return std::nullopt;
    static constexpr std::array<int, 7> major{0, 2, 4, 5, 7, 9, 11};
    static constexpr std::array<int, 7> minor{0, 2, 3, 5, 7, 8, 10};
    const auto& scale = region.mode == key::KeyMode::Major ? major : minor;
    // Semitones above the tonic; the + 12 keeps the difference from going negative. G (7) in C
    // major gives 7, at index 4 of the scale, so the digit is '5'; a root outside the scale has no
    // label.
    const int d = ((root % 12) - (region.tonic % 12) + 12) % 12;
    const auto it = std::find(scale.begin(), scale.end(), d);
    if (it == scale.end()) return std::nullopt;
    std::string label(1, static_cast<char>('1' + (it - scale.begin())));
    label += degree_suffix(quality);
    return label;
}

// Works on runs of touching segments with the same root and quality, cut into pieces of equal
// bass. A steady piece keeps its bass; any other takes the bass of the last steady piece before
// it, or of the first steady one when none came before. With no steady piece the whole run gets
// 12, no bass.
void stabilize_bass(std::vector<ChordSegment>& segments, float shortest) {
    std::size_t i = 0;
    while (i < segments.size()) {
        if (segments[i].quality == ChordQuality::NoChord) {
            ++i;
            continue;
        }
        std::size_t run_end = i + 1;
        while (run_end < segments.size() && segments[run_end].root == segments[i].root &&
               segments[run_end].quality == segments[i].quality &&
               segments[run_end].start <= segments[run_end - 1].end) {
            ++run_end;
        }
        const float span = segments[run_end - 1].end - segments[i].start;
        // A piece lasting `c` is steady by itself: with `shortest` at 0.3, a 1 s run asks for 0.5
        // s and a 4 s run for 0.75 s. The bar `e` is for basses that come back within the run.
        const float c = std::max(shortest, std::min(0.5f * span, 0.75f));
        const float e = std::max(shortest, 0.4f);
        struct Piece {
            std::size_t first, last;
            std::uint8_t bass;
            float length;
        };
        std::vector<Piece> pieces;
        for (std::size_t k = i; k < run_end;) {
            std::size_t last = k;
            while (last + 1 < run_end && segments[last + 1].bass == segments[k].bass) ++last;
            pieces.push_back({k, last, segments[k].bass, segments[last].end - segments[k].start});
            k = last + 1;
        }
        std::array<float, 13> support{};
        for (const auto& piece : pieces) {
            if (piece.bass != 12 && piece.length + 0.0001f >= e) support[piece.bass % 13] += piece.length;
        }
        // With `e` at 0.4, two pieces of 0.4 s on the same bass add up to 0.8 s of support and are
        // both steady, even where `c` is 0.75. The 0.0001 absorbs rounding in the subtracted
        // times.
        const auto steady = [&](const Piece& piece) {
            return piece.length + 0.0001f >= c ||
                   (piece.bass != 12 && piece.length + 0.0001f >= e && support[piece.bass % 13] + 0.0001f >= 0.75f);
        };
        std::uint8_t anchor = 12;
        for (const auto& piece : pieces) {
            if (steady(piece)) {
                anchor = piece.bass;
                break;
            }
        }
        for (const auto& piece : pieces) {
            if (steady(piece)) {
                anchor = piece.bass;
            } else {
                for (std::size_t k = piece.first; k <= piece.last; ++k) segments[k].bass = anchor;
            }
        }
        i = run_end;
    }
}

namespace detail {

// Two passes: the first joins equal chords, the second blanks chords that are still too short.
// Since joining comes first, two 0.1 s pieces of one chord make 0.2 s and survive a `shortest` of
// 0.18. `duration` must not be negative, or the clamp has no valid range.
std::vector<ChordSegment> merge_segments(std::vector<ChordSegment> segments, float duration, float shortest) {
    std::vector<ChordSegment> kept;
    std::vector<ChordSegment> joined;
    for (auto& s : segments) {
        s.start = std::clamp(s.start, 0.0f, duration);
        s.end = std::min(duration, std::max(s.start, s.end));
        if (!joined.empty() && same_chord(joined.back(), s) && s.start - joined.back().end <= 0.15f) {
            ChordSegment& previous = joined.back();
            previous.end = s.end;
            // Nothing compares greater than NaN, so a NaN confidence would stick without the extra
            // test. The joined segment keeps the alternatives and degree of its first part.
            if (std::isnan(previous.confidence) || s.confidence > previous.confidence) previous.confidence = s.confidence;
            continue;
        }
        joined.push_back(std::move(s));
    }

    for (auto& s : joined) {
        if (s.quality != ChordQuality::NoChord && s.end - s.start < shortest && !kept.empty()) {
            make_no_chord(s);
        }
        if (!kept.empty()) {
            ChordSegment& previous = kept.back();
            // Blanking creates new no-chord neighbours, which are joined here when they touch
            // exactly. Equal chords on both sides of a blanked one stay separate segments.
            if (previous.quality == ChordQuality::NoChord && s.quality == ChordQuality::NoChord &&
                previous.root == s.root && previous.bass == s.bass && previous.end == s.start) {
                previous.end = s.end;
                continue;
            }
        }
        kept.push_back(std::move(s));
    }

    return kept;
}

}  // namespace detail

std::expected<ChordAnalysis, fft::StftError> analyze(const harmony::TonalSpectralInput& input,
                                                     const ChordAnalysisSettings& settings,
                                                     std::span<const key::KeyRegion> regions,
                                                     std::span<const PosteriorFrame> posteriors) {
    ChordAnalysis result;
    if (!(input.duration > 0.0f) || input.mono.empty()) return result;
    auto front = spectral_front_end(input, settings);
    if (!front) return std::unexpected(std::move(front.error()));
    const auto& frames = *front;
    if (frames.empty()) return result;

    std::vector<std::vector<ChordCandidate>> candidates;
    candidates.reserve(frames.size());
    for (const auto& frame : frames) candidates.push_back(frame_candidates(frame, settings, regions));
    reinforce_recurring(frames, candidates);
    for (std::size_t i = 0; i < std::min(frames.size(), candidates.size()); ++i) {
        fuse_model_posteriors(frames[i].time, frames[i].end, candidates[i], posteriors, frames[i].pitch_classes);
    }
    const auto path = decode_sequence(candidates);
    const std::string method = posteriors.empty() ? spectral_method : hybrid_method;
    const std::size_t keep = static_cast<std::size_t>(std::clamp<std::uint64_t>(settings.max_alternatives, 1, 8));

    std::vector<ChordSegment> segments;
    segments.reserve(path.size());
    for (std::size_t i = 0; i < path.size() && i < frames.size(); ++i) {
        const auto& list = candidates[i];
        if (path[i] >= list.size()) continue;
        const ChordCandidate& c = list[path[i]];
        ChordSegment s;
        // The first segment starts at 0 and the last frame's ends at the duration; in between, an
        // end is the next frame's time, the same float as that segment's start, so the exact
        // comparison in merge_segments works.
        s.start = i == 0 ? 0.0f : frames[i].time;
        s.end = i + 1 < frames.size() ? frames[i + 1].time : input.duration;
        for (const auto& alt : list) {
            if (is_chord(alt)) s.alternatives.push_back(alt);
        }
        // strong_order ranks NaN too, so the comparison stays a valid ordering for the sort.
        std::stable_sort(s.alternatives.begin(), s.alternatives.end(), [](const ChordCandidate& a, const ChordCandidate& b) {
            return std::strong_order(emission(a), emission(b)) > 0;
        });
        if (s.alternatives.size() > keep) s.alternatives.resize(keep);
        if (!is_chord(c)) {
            s.bass = 12;
        } else {
            const auto& bass = frames[i].bass;
            float m = bass[0];
            std::uint8_t a = 0;
            for (std::uint8_t k = 1; k < 12; ++k) {
                if (bass[k] >= m) {
                    m = bass[k];
                    a = k;
                }
            }
            // Another note replaces the root only when it clearly dominates: for a C chord with E
            // at 0.70 and C at 0.20 the bass is E, but E at 0.66 against C at 0.34 stays C, as
            // 0.66 is not above 0.68.
            s.bass = (m > 0.65f && m > 2.0f * bass[c.root % 12] && a != c.root) ? a : c.root;
        }
        const float centre = (frames[i].time + s.end) / 2.0f;
        if (const auto* region = region_at(regions, centre)) s.degree = degree_label(c.root, c.quality, *region);
        s.method = method;
        s.confidence = c.confidence;
        s.root = c.root;
        s.quality = c.quality;
        segments.push_back(std::move(s));
    }

    const float shortest = std::clamp(settings.min_duration, 0.18f, 0.45f);
    stabilize_bass(segments, shortest);

    result.segments = detail::merge_segments(std::move(segments), input.duration, shortest);

    const std::size_t preview_size = static_cast<std::size_t>(std::max<std::uint64_t>(settings.max_alternatives, 1));
    for (const auto& list : candidates) {
        for (std::size_t k = 0; k < std::min<std::size_t>(2, list.size()); ++k) {
            if (result.preview.size() >= preview_size) break;
            result.preview.push_back(list[k]);
        }
        if (result.preview.size() >= preview_size) break;
    }
    return result;
}

}  // namespace velmora::chord
