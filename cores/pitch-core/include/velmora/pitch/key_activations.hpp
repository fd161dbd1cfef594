#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

#include "velmora/pitch/pitch_error.hpp"

namespace velmora::pitch {

// Piano key positions of the note models: key index = MIDI note - 21.
inline constexpr std::size_t key_count = 88;
inline constexpr int lowest_key_midi = 21;

// The Basic Pitch result of one recording: per model frame (256 samples at 22,050 Hz) a note
// and an onset activation for each of the 88 keys, frame-major (key k of frame f at f*88 + k).
// Both lists have the same length, a multiple of 88; an empty pair means no frames.
struct KeyActivations {
    std::vector<float> note;
    std::vector<float> onset;

    std::size_t frames() const { return note.size() / key_count; }

    // The onset activation of a MIDI note at a frame; absent outside MIDI 21..108 and past
    // the end of the onset list.
    std::optional<float> at(std::size_t frame, int midi_note) const;

    // Checks the invariant: AnalysisFailed when the lengths differ or are not whole frames.
    static std::expected<KeyActivations, PitchError> from_outputs(std::vector<float> note,
                                                                  std::vector<float> onset);
};

}  // namespace velmora::pitch
