#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "velmora/cancel_flag.hpp"
#include "velmora/engine/analysis_services.hpp"
#include "velmora/pitch/note_decoding.hpp"
#include "velmora/pitch/transcribed_note.hpp"
#include "velmora/project/clock_data.hpp"
#include "velmora/project/project.hpp"

// The pipeline's own steps, apart from the services it calls.
namespace velmora::analysis {

// Samples per cancel check of the backing subtraction.
inline constexpr std::size_t backing_chunk_samples = 16'384;
// One more than the project limit, so that validation reports an oversized result.
inline constexpr std::size_t max_added_notes = project::max_notes + 1;

// The keyboard-take decoder's settings for a sensitivity.
pitch::NoteDecodeParams take_decode_params(float sensitivity);

// The estimate's BPM when it is finite with confidence at least 0.12, else 120.
float clock_bpm(const std::expected<TempoEstimate, engine::EngineError>& estimate);

// The tick of the recording's end, at least 1; a recording within the time limit never ends past
// it through the tick's rounding.
std::uint64_t recording_end_tick(const project::ClockData& clock, double seconds);
// `end_tick` lowered to the last tick within the time limit when the recording lasts at most that
// long; a longer recording keeps its end and fails validation instead of losing its last notes.
std::uint64_t end_tick_within_limit(const project::ClockData& clock, std::uint64_t end_tick, double seconds);

// A separated stem is weak when it gave no note, or fewer than 3 over at least 30 s.
bool weak_keyboard_stem(bool separated, std::size_t notes, double seconds);

// backing = clamp(recording - stem, -1, 1) over the samples both have, checking the flag before
// every chunk of 16,384 samples.
std::expected<void, engine::EngineError> subtract_backing(std::span<float> recording, std::span<const float> stem,
                                                  const CancelFlag& cancel);

// Adds the notes in order until 120,001 were added; a note starting at or after end_tick is
// skipped. Neither sorts nor validates.
void place_notes(project::Project& project, std::span<const pitch::TranscribedNote> notes);

}  // namespace velmora::analysis
