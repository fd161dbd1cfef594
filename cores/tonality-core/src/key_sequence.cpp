/*
 * Tracks the key of a recording over time. The duration is cut into overlapping windows, each
 * window gets a list of key candidates, and a Viterbi pass picks one candidate per window so that
 * brief doubts do not flip the key. The chosen candidates are merged into regions, and the regions
 * vote for one overall key. The steps share no state but are tied by position: windows, candidate
 * lists and chosen indices must all be in the same window order.
 */
#include "velmora/tonality/key_sequence.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace velmora::key {

namespace {

constexpr float empty_level = 1.1920929e-7f;  // 2^-23

// Scores are added along the path, so staying in a key (0.18) beats moving to a key with another
// tonic (-0.12) by 0.30. The new key must make up that gap with its confidence. Switching mode on
// the same tonic, or entering or leaving None, costs less.
float transition(const KeyRegion& previous, const KeyRegion& current) {
    const bool prev_none = previous.mode == KeyMode::None;
    const bool cur_none = current.mode == KeyMode::None;
    if (prev_none && cur_none) return 0.08f;
    if (prev_none || cur_none) return -0.04f;
    if (previous.tonic == current.tonic) return previous.mode == current.mode ? 0.18f : -0.04f;
    return -0.12f;
}

KeyRegion none_candidate(const std::string& source, float confidence) {
    return KeyRegion{source, 0.0f, 0.0f, confidence, KeyMode::None, 0};
}

}  // namespace

std::vector<KeyWindow> analysis_windows(float duration, const KeyAnalysisSettings& settings) {
    const float length = std::clamp(settings.window_seconds, 4.0f, 12.0f);
    std::vector<KeyWindow> windows;
    // The caller turns a non-finite duration into "no key"; stepping towards infinity never ends.
    if (std::isinf(duration)) return windows;
    // A NaN duration also ends up here and gives one window with a NaN end.
    if (!(duration > length)) {
        windows.push_back({0.0f, duration});
        return windows;
    }
    const float hop = std::max(length / 2.0f, 1.0f);
    // Neighbouring windows overlap by half. With a 4 s window and a duration of 10 s they are 0–4,
    // 2–6, 4–8, 6–10 and 8–10.
    for (std::uint64_t k = 0;; ++k) {
        const float t = static_cast<float>(k) * hop;
        if (!(t < duration)) break;
        windows.push_back({t, std::min(t + length, duration)});
    }
    return windows;
}

std::vector<KeyRegion> window_candidates(const spectrum::PitchClassVector& profile, float clarity, float level,
                                         const KeyAnalysisSettings& settings, const std::string& source) {
    std::vector<KeyRegion> out;
    if (clarity < 0.03f || level < settings.min_level) {
        out.push_back(none_candidate(source, 0.0f));
        return out;
    }
    out.reserve(25);
    std::array<float, 24> scores{};
    float best = 0.0f, second = 0.0f;
    // The same factor applies to every key, so it cancels out of the confidence ratio below. It
    // matters for the comparisons with fixed levels, above all the 0.08 test for None.
    const float scale = std::max(clarity, 0.15f);
    for (std::size_t i = 0; i < 24; ++i) {
        // Index i stands for tonic i / 2, with major at even and minor at odd positions. The
        // second loop must use the same mapping, since it reads the scores back by index.
        const KeyMode mode = i % 2 == 0 ? KeyMode::Major : KeyMode::Minor;
        const float s = KeyProfile::score(profile.bins, i / 2, mode) * scale;
        scores[i] = s;
        if (s > best) {
            second = best;
            best = s;
        } else if (s > second) {
            second = s;
        }
    }
    const float clear = std::clamp(clarity, 0.0f, 1.0f);
    for (std::size_t i = 0; i < 24; ++i) {
        const float s = scores[i];
        // Every key but the best has s <= second and so gets 0, and a tie for best leaves all at
        // 0. With a best of 0.6, a second of 0.45 and clarity 0.8 the winner gets 0.25 * 0.8 =
        // 0.2.
        const float confidence = s > empty_level ? std::min(std::max(s - second, 0.0f) / s, 1.0f) * clear : 0.0f;
        out.push_back(KeyRegion{source, 0.0f, 0.0f, confidence, i % 2 == 0 ? KeyMode::Major : KeyMode::Minor,
                                static_cast<std::uint8_t>(i / 2)});
    }
    // When even the best key scores weakly, None receives 0.5 and can win the window. Otherwise it
    // competes with confidence 0.
    out.push_back(none_candidate(source, best < 0.08f ? 0.5f : 0.0f));
    return out;
}

std::vector<std::size_t> sequence(const std::vector<std::vector<KeyRegion>>& candidates) {
    const std::size_t windows = candidates.size();
    if (windows == 0) return {};
    std::vector<std::vector<std::size_t>> back(windows);
    std::vector<float> scores;
    scores.reserve(candidates[0].size());
    // The first window has no predecessor, so its path scores are the plain confidences.
    for (const KeyRegion& c : candidates[0]) scores.push_back(c.confidence);
    std::vector<float> next;
    for (std::size_t w = 1; w < windows; ++w) {
        const auto& previous = candidates[w - 1];
        const auto& current = candidates[w];
        next.assign(current.size(), -std::numeric_limits<float>::infinity());
        back[w].assign(current.size(), 0);
        for (std::size_t j = 0; j < current.size(); ++j) {
            for (std::size_t l = 0; l < previous.size() && l < scores.size(); ++l) {
                const float s = scores[l] + current[j].confidence + transition(previous[l], current[j]);
                // The strict comparison keeps the earliest predecessor on a tie. If the previous
                // window has no candidates, the scores stay at minus infinity and the back
                // pointers at 0.
                if (s > next[j]) {
                    next[j] = s;
                    back[w][j] = l;
                }
            }
        }
        scores.swap(next);
    }
    // Highest final score; on equal scores the later candidate (None comes last) wins.
    std::size_t last = 0;
    float top = -std::numeric_limits<float>::infinity();
    for (std::size_t j = 0; j < scores.size(); ++j) {
        if (scores[j] >= top) {
            top = scores[j];
            last = j;
        }
    }
    std::vector<std::size_t> path(windows, 0);
    path[windows - 1] = last;
    // Walks the back pointers from the last window to the first. A window without candidates has
    // no pointers, so index 0 is used; segments() then skips that window because 0 is out of its
    // range.
    for (std::size_t w = windows - 1; w > 0; --w) {
        const std::size_t here = path[w];
        path[w - 1] = here < back[w].size() ? back[w][here] : 0;
    }
    return path;
}

std::vector<KeyRegion> segments(const std::vector<KeyWindow>& windows,
                                const std::vector<std::vector<KeyRegion>>& candidates,
                                const std::vector<std::size_t>& chosen, const std::string& source) {
    std::vector<KeyRegion> out;
    const std::size_t n = std::min({windows.size(), candidates.size(), chosen.size()});
    for (std::size_t w = 0; w < n; ++w) {
        if (chosen[w] >= candidates[w].size()) continue;
        const KeyRegion& c = candidates[w][chosen[w]];
        // None windows merge in the same way, as they share tonic 0. When the key changes, the new
        // region starts at its own window's start, so it overlaps the previous region: windows 0–4
        // and 2–6 in different keys give regions 0–4 and 2–6.
        if (!out.empty() && out.back().tonic == c.tonic && out.back().mode == c.mode) {
            KeyRegion& seg = out.back();
            seg.end = windows[w].end;
            // A merged region keeps the highest confidence of its windows, not their mean.
            if (std::isnan(seg.confidence) || c.confidence > seg.confidence) seg.confidence = c.confidence;
            continue;
        }
        out.push_back(KeyRegion{source, windows[w].start, windows[w].end, c.confidence, c.mode, c.tonic});
    }
    return out;
}

std::optional<KeyEstimate> overall_key(const std::vector<KeyRegion>& segs) {
    struct Accumulator {
        bool used = false;
        std::size_t first_index = 0;
        double sum = 0.0;
        float largest = 0.0f;
    };
    std::array<Accumulator, 24> acc{};
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const KeyRegion& s = segs[i];
        if (s.mode != KeyMode::Major && s.mode != KeyMode::Minor) continue;
        const float confidence = std::isnan(s.confidence) ? 0.0f : std::max(s.confidence, 0.0f);
        const float span = s.end - s.start;
        const float length = std::isnan(span) ? 0.0f : std::max(span, 0.0f);
        const float weight = confidence * length;
        // A region without positive, finite weight does not mark its key as used, so if no region
        // qualifies the result is empty.
        if (!(weight > 0.0f) || !std::isfinite(weight)) continue;
        // Two slots per tonic, major first and minor second.
        Accumulator& a = acc[static_cast<std::size_t>(s.tonic % 12) * 2 + (s.mode == KeyMode::Minor ? 1 : 0)];
        if (!a.used) {
            a.used = true;
            a.first_index = i;
            a.largest = s.confidence;
        }
        a.sum += static_cast<double>(weight);
        if (std::isnan(a.largest) || s.confidence > a.largest) a.largest = s.confidence;
    }
    const Accumulator* best = nullptr;
    for (const Accumulator& a : acc) {
        if (!a.used) continue;
        // Equal sums go to the key whose first counted region comes earlier. For example, 10 s at
        // 0.2 gives 2.0 and loses to 6 s at 0.4, which gives 2.4.
        if (best == nullptr || a.sum > best->sum || (a.sum == best->sum && a.first_index < best->first_index)) best = &a;
    }
    if (best == nullptr) return std::nullopt;
    const KeyRegion& first = segs[best->first_index];
    // The reported confidence is the highest of any counted region in that key; the weighted sum
    // serves for the choice alone.
    return KeyEstimate{first.source, best->largest, first.mode, first.tonic};
}

}  // namespace velmora::key
