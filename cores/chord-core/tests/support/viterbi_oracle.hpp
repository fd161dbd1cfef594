/*
 * Finds the best-scoring path through lists of chord candidates without pruning any predecessor.
 * One forward pass keeps the best score per candidate and a back pointer to its predecessor; the
 * path of indices is then read from the last frame to the first.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "velmora/chord/candidates.hpp"

namespace velmora::chord_test {

// A direct Viterbi over every predecessor pair, the reference for the grouped decoder.
inline std::vector<std::uint64_t> decode_exhaustive(std::span<const std::vector<chord::ChordCandidate>> frames) {
    // No frames, or one frame without candidates, means no complete path exists, so the result is
    // empty.
    if (frames.empty()) return {};
    for (const auto& f : frames) {
        if (f.empty()) return {};
    }
    constexpr float minus_infinity = -std::numeric_limits<float>::infinity();
    std::vector<float> delta;
    for (const auto& c : frames[0]) delta.push_back(chord::emission(c));
    std::vector<std::vector<std::uint64_t>> back(frames.size());
    for (std::size_t t = 1; t < frames.size(); ++t) {
        std::vector<float> next(frames[t].size(), minus_infinity);
        back[t].assign(frames[t].size(), 0);
        for (std::size_t j = 0; j < frames[t].size(); ++j) {
            const float e = chord::emission(frames[t][j]);
            for (std::size_t i = 0; i < frames[t - 1].size(); ++i) {
                if (std::isnan(delta[i])) continue;
                // Float addition is not associative: another grouping could round differently and
                // turn a tie.
                const float v = (delta[i] + e) + chord::transition_score(frames[t - 1][i], frames[t][j]);
                // The strict comparison keeps the lowest predecessor index on a tie, whereas the
                // final choice below takes the highest.
                if (v > next[j]) {
                    next[j] = v;
                    back[t][j] = i;
                }
            }
        }
        delta = std::move(next);
    }
    std::uint64_t best = 0;
    float best_value = minus_infinity;
    for (std::size_t j = 0; j < delta.size(); ++j) {
        if (delta[j] >= best_value) {
            best_value = delta[j];
            best = j;
        }
    }
    std::vector<std::uint64_t> path(frames.size());
    path.back() = best;
    for (std::size_t t = frames.size() - 1; t > 0; --t) path[t - 1] = back[t][path[t]];
    return path;
}

}  // namespace velmora::chord_test
