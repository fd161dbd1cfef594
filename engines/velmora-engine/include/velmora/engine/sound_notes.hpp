#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "velmora/cancel_flag.hpp"
#include "velmora/engine/engine_error.hpp"
#include "velmora/project/project.hpp"
#include "velmora/synth/engine/engine_request.hpp"

namespace velmora::sound {

inline constexpr std::uint32_t sound_rate = 44100;

// round(max(seconds, 0) × 44100), halves away from zero, saturating; NaN counts as 0.
std::uint64_t frame_of(double seconds);

// One project note in frames, in project note order.
struct TimedNote {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // at least start + 1
    std::uint8_t key = 0;
    std::uint8_t velocity = 1;  // 1..127
    friend bool operator==(const TimedNote&, const TimedNote&) = default;
};

struct ChordSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// One note of the synthesizer's note list.
using SynthNote = synth::ScheduledNote;

std::vector<TimedNote> timed_notes(const project::Project& project);
std::vector<ChordSpan> chord_spans(const project::Project& project);

// An audition's notes as they are: velocity / 127, duration at least 1.
std::vector<SynthNote> plain_notes(std::span<const TimedNote> notes);

// The score's light humanisation, in project note order: chords of three or more notes within
// 529 frames roll upward by 110 frames a note (at most 441), velocities follow the voicing, and
// releases ring on (longer inside a chord span) but stop 793 frames before the same key sounds
// again. `spans` are sorted and do not overlap. Sorted windows keep it near n·log n; the cancel
// flag is checked every 4096 notes.
std::expected<std::vector<SynthNote>, engine::EngineError> humanise(std::span<const TimedNote> notes,
                                                            std::span<const ChordSpan> spans,
                                                            std::uint64_t project_end, const CancelFlag* cancel);

// Audition gain by patch.
float audition_gain(project::Patch patch);

// 0.2 over the RMS of the samples above 0.0001, clamped to 0.75..3.2; 1 when none is.
double normalisation_gain(std::span<const float> samples);

// Above 0.82 in magnitude the sample bends toward 0.95 with a tanh knee; NaN stays NaN.
float soft_limit(float x);

// Adds the 918-sample metronome click at `frame` (1580 Hz on a measure's first beat, else
// 980 Hz), cut at the buffer's end.
void add_click(std::span<float> buffer, std::uint64_t frame, bool first_beat);

// The project's click track: mono at 44,100 Hz, one click per beat of every measure up to the
// project's end, at least one sample long. "Operation cancelled." once the flag is set.
std::expected<std::vector<float>, engine::EngineError> click_track(const project::Project& project, const CancelFlag* cancel);

}  // namespace velmora::sound
