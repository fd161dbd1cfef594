#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmora/pitch/key_activations.hpp"
#include "velmora/pitch/transcribed_note.hpp"

namespace velmora::pitch::piano {

inline constexpr std::uint64_t frame_ms = 10;
inline constexpr float offset_threshold = 0.3f;
inline constexpr unsigned onset_neighbourhood = 2;
inline constexpr unsigned offset_neighbourhood = 4;
inline constexpr float note_off_level = 0.1f;   // frame output at or below it releases a key
inline constexpr std::uint64_t dropped_ms = 24;  // notes of this length or shorter are dropped

// One output matrix of the piano model: `frames` rows of 88 keys, frame-major.
struct KeyMatrix {
    std::span<const float> values;
    std::size_t frames = 0;

    float at(std::size_t frame, std::size_t key) const { return values[frame * key_count + key]; }
};

// The four outputs of one segment, each `frames` x 88.
struct SegmentOutputs {
    KeyMatrix reg_onset;
    KeyMatrix reg_offset;
    KeyMatrix frame;
    KeyMatrix velocity;
};

enum class PianoNotePhase : std::uint8_t { Idle, Sounding, SoundingOffsetFound };

// One key's decoder state; times in milliseconds from the start of the recording.
struct PianoNoteState {
    PianoNotePhase phase = PianoNotePhase::Idle;
    std::uint64_t offset_ms = 0;  // offset found while sounding
    std::uint64_t start_ms = 0;
    float confidence = 0.0f;      // onset regression at the onset frame
    std::uint8_t velocity = 1;    // 1..127
};

// The decoder of one run: every key starts Idle, and the state lives across all segments.
struct PianoDecoder {
    std::array<PianoNoteState, key_count> keys{};
    float onset_threshold = 0.5f;
    std::vector<TranscribedNote> notes;
};

// The sub-frame shift in milliseconds (-5..5) of a peak of a regression matrix at (frame,
// key) above `threshold`, where the values rise over `neighbourhood` frames towards it and
// fall over as many after it; none when there is no such peak. A value that is not a number
// is no peak.
std::optional<int> regression_peak(const KeyMatrix& matrix, std::size_t frame, std::size_t key, float threshold,
                                   unsigned neighbourhood);

// Advances the decoder over frames first..end-1 of one segment whose frame 0 is frame
// `segment_start` of the recording.
void decode_notes(PianoDecoder& decoder, const SegmentOutputs& outputs, std::uint64_t segment_start,
                  std::size_t first, std::size_t end);

// Closes every sounding key at `end_ms` and returns all notes sorted by start, then pitch.
std::vector<TranscribedNote> finish_notes(PianoDecoder& decoder, std::uint64_t end_ms);

}  // namespace velmora::pitch::piano
