/*
 * Scores the 252 chords against each frame and finds the best path of one candidate per frame.
 * frame_candidates ranks the chords by template score and key, derives confidences and appends no
 * chord; reinforce_recurring then raises qualities heard often on a root. decode_sequence is a
 * Viterbi pass that sorts predecessors into groups sharing one transition score, so that a
 * candidate reads group summaries instead of every predecessor, and trace_back turns its
 * back-pointers into the path. Lists have to stay best first until reinforce_recurring has read
 * their first entries.
 */
#include "velmora/chord/candidates.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "velmora/base/fatal.hpp"
#include "velmora/tonality/key_estimate.hpp"

namespace velmora::chord {
namespace {

using spectrum::empty_level;
using spectrum::PitchClassVector;

// push and read_entry take this value to mean that nothing is stored, so it must differ from every
// quality code.
constexpr std::uint8_t no_quality = 22;  // an empty quality slot in a decoder group
constexpr float minus_infinity = -std::numeric_limits<float>::infinity();

std::uint8_t code(ChordQuality q) { return static_cast<std::uint8_t>(q); }

float tone_sum(const PitchClassVector& p, std::uint8_t root, ChordQuality quality) {
    float s = 0.0f;
    for (const auto& tone : harmony::chord_quality_tones(quality)) s += p[(root + tone.interval) % 12];
    return s;
}

bool every_tone_at_least(const PitchClassVector& p, std::uint8_t root, ChordQuality quality, float level,
                         bool strict) {
    for (const auto& tone : harmony::chord_quality_tones(quality)) {
        const float v = p[(root + tone.interval) % 12];
        if (strict ? !(v > level) : !(v >= level)) return false;
    }
    return true;
}

const key::KeyRegion* region_at(std::span<const key::KeyRegion> regions, float t) {
    for (const auto& region : regions) {
        if (region.start <= t && t <= region.end) return &region;
    }
    return nullptr;
}

bool in_scale(key::KeyMode mode, int degree) {
    static constexpr std::array<int, 7> major{0, 2, 4, 5, 7, 9, 11};
    static constexpr std::array<int, 7> minor{0, 2, 3, 5, 7, 8, 10};
    const auto& scale = mode == key::KeyMode::Major ? major : minor;
    return std::find(scale.begin(), scale.end(), degree) != scale.end();
}

// One predecessor pushed into a group, summarising the group's first pushes up to it.
struct ScoreGroupEntry {
    std::uint64_t predecessor = 0;
    // Best score among qualities other than `best_quality`; it counts only when
    // `runner_up_quality` is set, and is then not above `best`.
    float runner_up = 0.0f;
    std::uint8_t runner_up_quality = no_quality;
    float best = 0.0f;
    std::uint8_t best_quality = no_quality;
};

// Earlier entries are not changed, so `group[k]` summarises pushes 0 to k. Pushing 0.9 for quality
// 0, then 0.7 and 1.0 for quality 1, ends with best 1.0 for quality 1 and runner-up 0.9 for
// quality 0. Two slots with different qualities are enough, since a reader excludes at most one.
void push(std::vector<ScoreGroupEntry>& group, std::uint64_t i, float x, std::uint8_t q) {
    ScoreGroupEntry entry{i, 0.0f, no_quality, x, q};
    if (!group.empty()) {
        const ScoreGroupEntry& last = group.back();
        if (last.best_quality == q) {
            entry.best = std::max(last.best, x);
            entry.runner_up = last.runner_up;
            entry.runner_up_quality = last.runner_up_quality;
        } else {
            float r = last.runner_up;
            std::uint8_t rq = last.runner_up_quality;
            if (rq == no_quality || x > r) {
                r = x;
                rq = q;
            }
            if (r <= last.best) {
                entry.best = last.best;
                entry.best_quality = last.best_quality;
                entry.runner_up = r;
                entry.runner_up_quality = rq;
            } else {
                entry.best = r;
                entry.best_quality = rq;
                entry.runner_up = last.best;
                entry.runner_up_quality = last.best_quality;
            }
        }
    }
    group.push_back(entry);
}

// What an entry offers a candidate: its best, or (for the same root with another quality) the
// best among qualities other than `exclude`; nothing when that is missing.
bool read_entry(const ScoreGroupEntry& entry, std::uint8_t exclude, float& value) {
    if (exclude == no_quality || entry.best_quality != exclude) {
        value = entry.best;
        return true;
    }
    if (entry.runner_up_quality == no_quality) return false;
    value = entry.runner_up;
    return true;
}

// Stays as it is when no group offers anything: pointer 0 is still valid, as decode_sequence lets
// no empty frame through.
struct Best {
    float value = minus_infinity;
    std::uint64_t predecessor = 0;
};

// The last entry gives the group's maximum at once; the search is for who reached it first. Offers
// equal in value go to the lower predecessor, so the result does not depend on the order in which
// groups are offered.
void offer(const std::vector<ScoreGroupEntry>& group, std::uint8_t exclude, float e, float term, Best& best) {
    if (group.empty()) return;
    float read = 0.0f;
    if (!read_entry(group.back(), exclude, read)) return;
    // The bisection repeats this sum in the same order; rounded differently, an entry could miss
    // its own maximum.
    const float value = (read + e) + term;
    // Only a larger value, or an equal one from an earlier predecessor, can be taken.
    if (value == minus_infinity || !(value >= best.value)) return;
    // Entries never decrease, so the first one reaching the value is found by bisection.
    std::size_t lo = 0;
    std::size_t hi = group.size() - 1;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        float v = 0.0f;
        if (read_entry(group[mid], exclude, v) && (v + e) + term >= value) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    const std::uint64_t predecessor = group[lo].predecessor;
    if (value > best.value || (value == best.value && predecessor < best.predecessor)) {
        best.value = value;
        best.predecessor = predecessor;
    }
}

// Distance around the circle of twelve semitones, at most 6: C to G is 7 up but 5 down, which
// costs 0.026 × 5 / 6 ≈ 0.022.
float root_change(int r, int r2) {
    const int a = std::abs(r - r2);
    const int d = std::min(a, 12 - a);
    return -0.026f * static_cast<float>(d) / 6.0f;
}

}  // namespace

float emission(const ChordCandidate& c) { return is_chord(c) ? c.score + 0.18f * c.confidence : c.score; }

float max_pitch_class(const PitchClassVector& p) {
    float m = 0.0f;
    for (float v : p.bins) {
        if (v > m) m = v;
    }
    return m;
}

// decode_sequence does not call this but uses the same numbers group by group, so both must change
// together.
float transition_score(const ChordCandidate& from, const ChordCandidate& to) {
    if (!is_chord(from) && !is_chord(to)) return 0.65f;
    if (!is_chord(from) || !is_chord(to)) return -0.08f;
    if (from.root == to.root) return from.quality == to.quality ? 0.65f : -0.03f;
    return root_change(from.root, to.root);
}

namespace chord_template {

// Mixes the share of sounding tones, bass and root strength, tone total and weighted tone mean,
// less foreign energy and penalties. Equal thirds on a triad with all bass on its root give 0.08 +
// 0.09 + 0.027 + 0.3 + 0.273 = 0.77 before the extension penalty.
float score(const FrameEvidence& evidence, std::uint8_t root, ChordQuality quality,
            const ChordAnalysisSettings& settings) {
    const auto tones = harmony::chord_quality_tones(quality);
    const auto* info = harmony::chord_quality_info(quality);
    if (tones.empty() || info == nullptr) return 0.0f;
    const auto& p = evidence.pitch_classes;
    std::array<bool, 12> marked{};
    int present = 0;
    float S = 0.0f;
    float W = 0.0f;
    float D = 0.0f;
    for (const auto& tone : tones) {
        const std::size_t pc = (root + tone.interval) % 12;
        const float c = p[pc];
        marked[pc] = true;
        if (c > 0.035f) ++present;
        S += c;
        W += tone.weight;
        D += c * tone.weight;
    }
    float U = 0.0f;
    for (std::size_t k = 0; k < 12; ++k) {
        if (!marked[k]) U += p[k];
    }
    const float n = static_cast<float>(tones.size());
    const float E = (settings.extra_tone_penalty + 0.005f) * (n - 3.0f) + info->extension_penalty;
    const float F = p[root] < 0.025f ? 0.035f : 0.0f;
    const float s = (static_cast<float>(present) / n) * 0.08f + evidence.bass[root] * 0.09f + p[root] * 0.08f +
                    S * 0.3f + (D / std::max(W, empty_level)) * 0.82f - U * 0.3f - E - F;
    // std::max would hand NaN through here, and a NaN score would break the ordering that the sort
    // needs.
    if (std::isnan(s)) return 0.0f;
    return std::max(s, 0.0f);
}

}  // namespace chord_template

std::vector<ChordCandidate> frame_candidates(const FrameEvidence& ev, const ChordAnalysisSettings& settings,
                                             std::span<const key::KeyRegion> regions) {
    const auto& p = ev.pitch_classes;
    const float max_pc = max_pitch_class(p);
    float beta = 0.0f;
    for (float v : ev.bass.bins) beta += v;
    int strong = 0;
    for (float v : p.bins) {
        if (v >= 0.18f * max_pc) ++strong;
    }
    // Without any bass energy, at least three pitch classes must reach 18% of the strongest one.
    if (ev.single_note || ev.energy < settings.energy_floor || (beta == 0.0f && strong < 3)) {
        return {ChordCandidate{0.0f, 0.0f, ChordQuality::NoChord, 0}};
    }

    std::vector<ChordCandidate> out;
    out.reserve(harmony::chord_state_count + 1);
    // This order decides ties in the stable sort: lower root first, then lower quality code.
    for (std::uint8_t r = 0; r < 12; ++r) {
        for (std::uint8_t q = 0; q < harmony::chord_quality_count; ++q) {
            const auto quality = static_cast<ChordQuality>(q);
            out.push_back({chord_template::score(ev, r, quality, settings), 0.0f, quality, r});
        }
    }
    const float centre = (ev.time + ev.end) / 2.0f;
    if (const auto* region = region_at(regions, centre); region != nullptr && region->mode != key::KeyMode::None) {
        for (auto& c : out) {
            const int d = (c.root - region->tonic % 12 + 12) % 12;
            // Only the root is checked against the scale, not the other tones. A score may fall
            // below 0 here and then gets confidence 0.
            if (in_scale(region->mode, d)) {
                c.score += 0.018f * region->confidence;
            } else {
                c.score -= 0.004f * region->confidence;
            }
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const ChordCandidate& a, const ChordCandidate& b) {
        return a.score > b.score;
    });

    const ChordCandidate top_before = out.front();
    const float L = tone_sum(p, top_before.root, top_before.quality);
    float multiplier = 1.0f;
    // A frame made almost wholly of the top chord's tones gets its scores stretched: L at 0.8
    // gives 1, 0.875 gives 2, 0.95 and up gives 3. The ranking stays, but the gaps grow against
    // the fixed transition scores.
    if (every_tone_at_least(p, top_before.root, top_before.quality, 0.15f * max_pc, false)) {
        multiplier = 1.0f + 2.0f * std::clamp((L - 0.8f) / 0.15f, 0.0f, 1.0f);
    }
    const float second = out.size() > 1 ? out[1].score : 0.0f;
    const float margin = std::clamp(settings.margin_base * 0.42f, 0.035f, 0.16f);
    for (auto& c : out) {
        const float s = c.score;
        if (s <= 0.0f) {
            c.confidence = 0.0f;
        } else {
            // The default settings give a margin of 0.0504. A top score of 0.30 over a second of
            // 0.28 gets 0.28 × 0.397 + 0.72 = 0.83. Only a candidate ahead of the second earns
            // from the first part, so the others stay at 0.72 or below, under the 0.82 that
            // reinforce_recurring asks for.
            c.confidence =
                std::clamp(0.28f * std::min(std::max(s - second, 0.0f) / std::max(margin, 0.001f), 1.0f) +
                               0.72f * std::min(std::max(s / (margin * 4.5f), 0.0f), 1.0f),
                           0.0f, 1.0f);
        }
        // Scaled last, because confidence is measured on the plain score.
        c.score = s * multiplier;
    }
    const ChordCandidate& top = out.front();
    // Starts from the top chord's emission, so no chord competes on the decoder's scale. With no
    // class above 0.8, L 0.9 and concentration 0.6 put it 0.224 below; L 0.4 and concentration 0.3
    // put it 0.136 above.
    const float none = top.score + 0.18f * top.confidence + 0.5f * std::max(max_pc - 0.8f, 0.0f) +
                       0.2f * (0.5f - ev.concentration) + 0.6f * (0.56f - L);
    // Appended after sorting, so front() remains a chord whatever this score is.
    out.push_back({none, 0.0f, ChordQuality::NoChord, 0});
    return out;
}

// Two passes, so that each bonus rests on counts from the whole recording. Counting reads only
// front(), and the lists are not sorted again after the bonus.
void reinforce_recurring(std::span<const FrameEvidence> evidence, std::span<std::vector<ChordCandidate>> candidates) {
    const std::size_t n = std::min(evidence.size(), candidates.size());
    std::array<std::array<std::uint64_t, harmony::chord_quality_count>, 12> counter{};
    for (std::size_t f = 0; f < n; ++f) {
        if (candidates[f].empty()) continue;
        const ChordCandidate& c = candidates[f].front();
        if (!(c.confidence > 0.82f) || code(c.quality) > 20 || c.root > 11) continue;
        const auto& p = evidence[f].pitch_classes;
        if (!(tone_sum(p, c.root, c.quality) > 0.8f)) continue;
        if (!every_tone_at_least(p, c.root, c.quality, 0.04f * max_pitch_class(p), true)) continue;
        ++counter[c.root][code(c.quality)];
    }
    std::array<std::uint64_t, 12> most{};
    for (std::size_t r = 0; r < 12; ++r) most[r] = *std::max_element(counter[r].begin(), counter[r].end());
    for (std::size_t f = 0; f < n; ++f) {
        for (auto& c : candidates[f]) {
            if (code(c.quality) > 20 || c.root > 11) continue;
            // The bonus is relative to the root's commonest quality: with 16 frames of one and 4
            // of another, the first gains 0.08 and the second 0.08 × √(4/16) = 0.04. Fewer than
            // five frames for the commonest give nothing.
            const std::uint64_t G = most[c.root];
            if (G < 5) continue;
            c.score += 0.08f * std::sqrt(static_cast<float>(counter[c.root][code(c.quality)]) / static_cast<float>(G));
        }
    }
}

std::vector<std::uint64_t> decode_sequence(std::span<const std::vector<ChordCandidate>> candidates) {
    if (candidates.empty()) return {};
    for (const auto& frame : candidates) {
        if (frame.empty()) return {};
    }
    std::vector<float> delta;
    delta.reserve(harmony::chord_state_count + 1);
    for (const auto& c : candidates[0]) delta.push_back(emission(c));

    // back[0] stays empty, since the first frame has no predecessor and trace_back stops at t = 1.
    std::vector<std::vector<std::uint64_t>> back(candidates.size());
    std::vector<ScoreGroupEntry> none_group;
    std::array<std::vector<ScoreGroupEntry>, 12> root_groups;
    std::array<std::vector<ScoreGroupEntry>, harmony::chord_state_count> state_groups;
    std::vector<float> next;
    for (std::size_t t = 1; t < candidates.size(); ++t) {
        const auto& previous = candidates[t - 1];
        none_group.clear();
        for (auto& g : root_groups) g.clear();
        for (auto& g : state_groups) g.clear();
        for (std::size_t i = 0; i < previous.size(); ++i) {
            const float x = delta[i];
            if (std::isnan(x)) continue;
            const ChordCandidate& c = previous[i];
            const std::uint8_t q = code(c.quality);
            if (!is_chord(c)) {
                push(none_group, i, x, q);
            } else {
                if (c.root > 11 || q > 20) base::fatal_broken_invariant("chord candidate root or quality out of range");
                push(root_groups[c.root], i, x, q);
                push(state_groups[c.root * harmony::chord_quality_count + q], i, x, q);
            }
        }
        const auto& frame = candidates[t];
        next.assign(frame.size(), minus_infinity);
        auto& pointers = back[t];
        pointers.assign(frame.size(), 0);
        for (std::size_t j = 0; j < frame.size(); ++j) {
            const ChordCandidate& c = frame[j];
            const float e = emission(c);
            Best best;
            if (!is_chord(c)) {
                offer(none_group, no_quality, e, 0.65f, best);
                for (std::size_t r = 0; r < 12; ++r) offer(root_groups[r], no_quality, e, -0.08f, best);
            } else {
                const std::uint8_t q = code(c.quality);
                offer(none_group, no_quality, e, -0.08f, best);
                offer(state_groups[c.root * harmony::chord_quality_count + q], no_quality, e, 0.65f, best);
                for (std::size_t r = 0; r < 12; ++r) {
                    if (r == c.root) {
                        // The same chord was already offered from its state group at 0.65, so only
                        // the root's other qualities are read here.
                        offer(root_groups[r], q, e, -0.03f, best);
                    } else {
                        offer(root_groups[r], no_quality, e, root_change(c.root, static_cast<int>(r)), best);
                    }
                }
            }
            next[j] = best.value;
            pointers[j] = best.predecessor;
        }
        delta.swap(next);
    }
    std::uint64_t final_index = 0;
    float final_value = minus_infinity;
    for (std::size_t j = 0; j < delta.size(); ++j) {
        // With >= the last of equal candidates wins here, unlike among predecessors, where the
        // first wins; NaN is passed over.
        if (delta[j] >= final_value) {
            final_value = delta[j];
            final_index = j;
        }
    }
    return trace_back(back, final_index, candidates);
}

std::vector<std::uint64_t> trace_back(std::span<const std::vector<std::uint64_t>> back, std::uint64_t last,
                                      std::span<const std::vector<ChordCandidate>> candidates) {
    std::vector<std::uint64_t> path(candidates.size());
    // On an empty path, size() - 1 below would wrap around.
    if (path.empty()) return path;
    path.back() = last;
    for (std::size_t t = candidates.size() - 1; t > 0; --t) {
        const auto& pointers = back[t];
        if (path[t] >= pointers.size()) base::fatal_broken_invariant("chord path index past its back-pointers");
        path[t - 1] = pointers[path[t]];
        if (path[t - 1] >= candidates[t - 1].size()) base::fatal_broken_invariant("chord back-pointer past its frame");
    }
    return path;
}

}  // namespace velmora::chord
