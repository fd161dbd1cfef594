/*
 * Provides the calculations of recording analysis: decoder thresholds, clock tempo, end tick, the
 * weak-stem test, removal of a stem from the recording, and the turning of transcribed notes into
 * project notes. The steps share no state and work on their arguments alone. place_notes reads the
 * project's clock, end tick and split, so these must be set before it runs.
 */
#include "analysis_steps.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::analysis {

pitch::NoteDecodeParams take_decode_params(float sensitivity) {
    // Centres the sensitivity on 0. A clamped value of 0.75 gives d = 0.25, so the onset threshold
    // falls to 0.435, the frame threshold to 0.26, and both inference switches turn on.
    const float d = piano::clamp_sensitivity(sensitivity) - 0.5f;
    pitch::NoteDecodeParams params;
    params.inferred_min_frames = 8;
    params.onset_min_frames = 6;
    params.onset_threshold = 0.5f - 0.26f * d;
    params.frame_threshold = 0.3f - 0.16f * d;
    params.lowest_midi = 21;
    params.highest_midi = 108;
    params.infer_onsets = d >= 0.08f;
    params.infer_notes = d >= 0.22f;
    return params;
}

float clock_bpm(const std::expected<TempoEstimate, engine::EngineError>& estimate) {
    // The finite test is needed beside the confidence test, since a confident estimate could still
    // carry a NaN or infinite tempo.
    if (estimate && std::isfinite(estimate->bpm) && estimate->confidence >= 0.12f) return estimate->bpm;
    return 120.0f;
}

std::uint64_t recording_end_tick(const project::ClockData& clock, double seconds) {
    return end_tick_within_limit(clock, std::max<std::uint64_t>(clock.tick_at_seconds(seconds), 1), seconds);
}

std::uint64_t end_tick_within_limit(const project::ClockData& clock, std::uint64_t end_tick, double seconds) {
    // Written as a negation so that a NaN duration also returns the end tick unchanged.
    if (!(seconds <= project::max_project_seconds)) return end_tick;
    return std::max<std::uint64_t>(project::clamp_end_tick(clock, end_tick, project::max_project_seconds), 1);
}

bool weak_keyboard_stem(bool separated, std::size_t notes, double seconds) {
    if (!separated) return false;
    if (notes == 0) return true;
    // Two notes in 40 seconds are weak, while two notes in 20 seconds are not.
    return seconds >= 30.0 && notes < 3;
}

std::expected<void, engine::EngineError> subtract_backing(std::span<float> recording, std::span<const float> stem,
                                                  const CancelFlag& cancel) {
    const std::size_t n = std::min(recording.size(), stem.size());
    for (std::size_t begin = 0; begin < n; begin += backing_chunk_samples) {
        // Cancelling midway leaves the earlier chunks already subtracted, so the buffer is then
        // only partly changed.
        if (auto ok = engine::check_cancel(cancel); !ok) return ok;
        const std::size_t end = std::min(n, begin + backing_chunk_samples);
        for (std::size_t i = begin; i < end; ++i) {
            recording[i] = std::clamp(recording[i] - stem[i], -1.0f, 1.0f);
        }
    }
    return {};
}

void place_notes(project::Project& project, std::span<const pitch::TranscribedNote> notes) {
    std::size_t added = 0;
    for (const pitch::TranscribedNote& n : notes) {
        // Counts notes that were added, so skipped ones do not use up the limit.
        if (added == max_added_notes) break;
        const std::uint64_t start = project.clock.tick_at_seconds(static_cast<double>(n.start_ms) / 1000.0);
        std::uint64_t end = project.clock.tick_at_seconds(static_cast<double>(n.end_ms) / 1000.0);
        // Gives a note at least one tick, so one starting and ending at tick 480 ends at 481. The
        // test for the largest value keeps start + 1 from wrapping to 0.
        end = std::max(end, start == UINT64_MAX ? start : start + 1);
        end = std::min(end, project.end_tick);
        if (end <= start) continue;
        project::Note note;
        note.start = start;
        note.end = end;
        note.pitch = n.pitch;
        // Velocity 0 is raised to 1, because a MIDI note-on with velocity 0 means note-off.
        note.velocity = n.velocity == 0 ? std::uint8_t{1} : std::min<std::uint8_t>(n.velocity, 127);
        // A pitch equal to the split goes to the right hand.
        note.hand = n.pitch < project.split ? project::Hand::Left : project::Hand::Right;
        // NaN is handled apart because std::clamp would pass it through.
        note.confidence = std::isnan(n.confidence) ? 0.0f : std::clamp(n.confidence, 0.0f, 1.0f);
        project.add_note(note);
        ++added;
    }
}

}  // namespace velmora::analysis
