/*
 * Moves through transcribed notes in start order and joins a repeated note to the one before it
 * when the activations show no fresh attack. For each note a cursor finds the nearest model frame,
 * peak_frame reads the key's strongest onset around it, and neighbourhood_peak gives the loudest
 * onset of any key to compare with. Notes of different pitches never join, and a note's start time
 * is left as it is.
 */
#include "velmora/engine/attacks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "service/attacks/peak_frame.hpp"

namespace velmora::attacks {
namespace {

constexpr std::uint64_t repeat_gap_ms = 35;
// An onset this strong counts as an attack whatever the other keys do; a weaker one must reach
// neighbourhood_share of the strongest onset nearby.
constexpr float sure_attack = 0.86f;
constexpr float neighbourhood_share = 0.85f;
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

float onset_at(const pitch::KeyActivations& activations, std::size_t frame, int midi_note) {
    return activations.at(frame, midi_note).value_or(0.0f);
}

// The operands are unsigned, so the smaller is always subtracted from the larger to avoid
// wrapping.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// The largest onset activation of any key over frames first..last.
float neighbourhood_peak(const pitch::KeyActivations& activations, std::size_t first, std::size_t last) {
    float peak = 0.0f;
    for (std::size_t f = first; f <= last; ++f) {
        for (std::size_t k = 0; k < pitch::key_count; ++k) {
            peak = std::max(peak, onset_at(activations, f, pitch::lowest_key_midi + static_cast<int>(k)));
        }
    }
    return peak;
}

}  // namespace

std::uint64_t frame_millis(std::size_t frame) {
    const double f = static_cast<double>(frame);
    // Frame 171 lies at 1.9853 s. Frame 172 would be at 1.9969 s but loses one shift and lands at
    // 1.9866 s, so times still rise across the step, which the cursor walk below depends on.
    const double seconds = f * 256.0 / 22050.0 - std::floor(f / 172.0) * 0.010326076;
    return static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * 1000.0));
}

OnsetPeak peak_frame(const pitch::KeyActivations& activations, int midi_note, std::size_t first, std::size_t last) {
    OnsetPeak best{first, onset_at(activations, first, midi_note)};
    for (std::size_t f = first + 1; f <= last; ++f) {
        const float v = onset_at(activations, f, midi_note);
        if (v >= best.value) best = {f, v};
    }
    return best;
}

std::vector<pitch::TranscribedNote> refine_onsets(std::vector<pitch::TranscribedNote> notes,
                                                  const pitch::KeyActivations& activations) {
    const std::size_t frames = activations.frames();
    if (frames == 0) return notes;
    const std::size_t last_frame = frames - 1;

    // Output position of the last kept note per pitch (a byte, so any pitch value indexes it).
    std::array<std::size_t, 256> last_kept;
    last_kept.fill(none);
    std::vector<pitch::TranscribedNote> out;
    out.reserve(notes.size());
    std::size_t cursor = 0;
    std::uint64_t cursor_ms = frame_millis(0);

    for (pitch::TranscribedNote& note : notes) {
        // The cursor only moves forward: notes come in start order.
        while (cursor < last_frame) {
            const std::uint64_t next_ms = frame_millis(cursor + 1);
            // Stops as soon as the next frame is no closer, so a tie keeps the earlier frame. For
            // a start at 15 ms, frame 1 (12 ms) beats frame 0, and frame 2 (23 ms) ends the walk.
            if (distance(next_ms, note.start_ms) >= distance(cursor_ms, note.start_ms)) break;
            ++cursor;
            cursor_ms = next_ms;
        }
        const std::size_t earlier = last_kept[note.pitch];
        // Starts at most 35 ms after the earlier note's end, or overlaps it.
        if (earlier != none && (note.start_ms <= out[earlier].end_ms ||
                                note.start_ms - out[earlier].end_ms <= repeat_gap_ms)) {
            const OnsetPeak peak =
                peak_frame(activations, note.pitch, cursor == 0 ? 0 : cursor - 1, std::min(cursor + 1, last_frame));
            // Centred on the peak just found, not on the cursor, so it can look one frame beyond
            // the first window; both ends are clamped to the existing frames.
            const float around = neighbourhood_peak(activations, peak.frame == 0 ? 0 : peak.frame - 1,
                                                    std::min(peak.frame + 1, last_frame));
            // With 0.55 as the strongest onset nearby, 0.5 passes because the bar is 0.4675; with
            // 0.6 the bar is 0.51 and it fails. The test for a value above 0 keeps complete
            // silence, where 0 >= 0 holds, from counting as an attack.
            const bool attack =
                peak.value >= sure_attack || (peak.value > 0.0f && peak.value >= neighbourhood_share * around);
            if (!attack) {
                // The maximum keeps a longer earlier note from being shortened. last_kept stays
                // put, so a chain of repeats all joins the same note.
                out[earlier].end_ms = std::max(out[earlier].end_ms, note.end_ms);
                continue;
            }
        }
        // Taken before the push, when the size is the index the note is about to get.
        last_kept[note.pitch] = out.size();
        out.push_back(std::move(note));
    }
    return out;
}

}  // namespace velmora::attacks
