/*
 * Builds a chord list without overlaps: a start inside the previous chord moves to its end, and a
 * chord left with no length is dropped.
 */
#include "domain/harmony/chord_append.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::harmony {

void append_chord(std::vector<project::Chord>& chords, std::uint64_t start, std::uint64_t end,
                  const std::string& label, float confidence) {
    if (!chords.empty()) {
        project::Chord& previous = chords.back();
        const std::uint64_t given_start = start;
        start = std::max(start, previous.end);
        if (start >= end) return;
        // With a previous end of 480, the same label from 400 to 960 extends it to 960.
        if (previous.end >= given_start && previous.label == label) {
            previous.end = end;
            if (std::isnan(previous.confidence) || confidence < previous.confidence) previous.confidence = confidence;
            return;
        }
    }
    chords.push_back(project::Chord{start, end, label, confidence});
}

}  // namespace velmora::harmony
