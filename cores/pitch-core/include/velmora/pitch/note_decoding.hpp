#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "velmora/pitch/key_activations.hpp"
#include "velmora/pitch/pitch_error.hpp"
#include "velmora/pitch/transcribed_note.hpp"

namespace velmora {
class CancelFlag;
}

namespace velmora::pitch {

struct NoteDecodeParams {
    std::uint64_t inferred_min_frames = 8;
    std::uint64_t onset_min_frames = 6;
    float onset_threshold = 0.5f;
    float frame_threshold = 0.3f;
    std::uint8_t lowest_midi = 21;
    std::uint8_t highest_midi = 108;
    bool infer_onsets = false;
    bool infer_notes = false;
};

namespace basic_pitch {

// Turns one recording's activations into notes sorted by start, then pitch. The only failure
// is Cancelled (checked when `cancel` is given); malformed input gives fewer or no notes.
std::expected<std::vector<TranscribedNote>, PitchError> decode_notes(
    const KeyActivations& activations, const NoteDecodeParams& params, const CancelFlag* cancel);

}  // namespace basic_pitch

// Key indices lo..hi, both included.
struct KeyRange {
    std::size_t lo = 0;
    std::size_t hi = key_count - 1;
};

// The steps of decode_notes. Matrices are frame-major, 88 keys per frame, `frames` rows.
namespace onsets {

// The onset matrix raised where the note activations rise steeply (when `infer` is set).
std::expected<std::vector<float>, PitchError> infer_onsets(std::span<const float> note,
                                                           std::span<const float> onset,
                                                           std::size_t frames, KeyRange keys,
                                                           bool infer, const CancelFlag* cancel);

struct OnsetCandidate {
    std::size_t frame = 0;
    std::size_t key = 0;
    friend bool operator==(const OnsetCandidate&, const OnsetCandidate&) = default;
};

// Peaks in time at or above `threshold`, ordered by frame descending, then key descending.
std::expected<std::vector<OnsetCandidate>, PitchError> pick_peaks(std::span<const float> onsets,
                                                                  std::size_t frames, KeyRange keys,
                                                                  float threshold,
                                                                  const CancelFlag* cancel);

}  // namespace onsets

namespace decoder {

inline constexpr std::size_t energy_tolerance_frames = 11;
inline constexpr std::size_t frames_per_window = 172;
inline constexpr float window_offset_seconds = 0.010326076f;
inline constexpr std::uint64_t minimum_note_ms = 30;

// The note matrix being decoded and the remaining energy E, a copy that tracking clears.
struct Tracking {
    std::span<const float> note;
    std::span<float> energy;
    std::size_t frames = 0;
};

std::vector<float> copy_energy(std::span<const float> note, std::size_t frames);

// Zeroes E over frames [begin, end) for key indices key-1..key+1 (clipped to the keyboard).
void clear_energy(std::span<float> energy, std::size_t frames, std::size_t begin, std::size_t end,
                  std::size_t key);

// Follows an onset at frame `start` forward; adds a note and clears its energy when it lasts
// more than the onset minimum.
std::expected<void, PitchError> track_from_onset(const Tracking& t, std::size_t start,
                                                 std::size_t key, const NoteDecodeParams& params,
                                                 const CancelFlag* cancel,
                                                 std::vector<TranscribedNote>& notes);

// Frames [first, last] whose energy a call may have changed.
struct TouchedFrames {
    std::size_t first = 0;
    std::size_t last = 0;
};

// Follows the energy from a peak forward and backward, clearing it as it goes; adds a note
// when the span is longer than the inferred minimum.
std::expected<TouchedFrames, PitchError> track_from_peak(const Tracking& t, std::size_t peak,
                                                         std::size_t key,
                                                         const NoteDecodeParams& params,
                                                         const CancelFlag* cancel,
                                                         std::vector<TranscribedNote>& notes);

struct EnergyPeak {
    std::size_t frame = 0;
    std::size_t key = 0;
    float value = 0.0f;
    friend bool operator==(const EnergyPeak&, const EnergyPeak&) = default;
};

// The largest entry of E in the key range by a scan: ties go to the earliest frame, then the
// lowest key; a value that is not a number never beats a number. None when E is empty.
std::expected<std::optional<EnergyPeak>, PitchError> strongest_remaining(
    std::span<const float> energy, std::size_t frames, KeyRange keys, const CancelFlag* cancel);

// The same answer as strongest_remaining, kept up to date as E is cleared: a maximum per
// frame and a tournament tree over frames, so finding the peak costs O(1) and refreshing
// touched frames O(keys + log frames) each.
class RemainingEnergyIndex {
public:
    RemainingEnergyIndex(std::span<const float> energy, std::size_t frames, KeyRange keys);

    std::optional<EnergyPeak> strongest() const;

    // Re-reads frames [first, last] of E.
    void refresh(TouchedFrames touched);

private:
    void refresh_frame(std::size_t frame);
    std::size_t better(std::size_t a, std::size_t b) const;

    std::span<const float> energy_;
    std::size_t frames_ = 0;
    KeyRange keys_;
    std::vector<float> row_value_;       // best value per frame
    std::vector<std::size_t> row_key_;   // its key
    std::size_t leaves_ = 1;             // leaf count, a power of two >= frames
    std::vector<std::size_t> tree_;      // frame index of the winner per node; leaves_ + i is frame i
};

// Seconds of a frame: f * 256 / 22,050 minus the model's window offset per completed window.
float frame_seconds(std::size_t frame);

// Appends the note of frames [begin, end) at key index `key` with amplitude 0..1.
void push_note(std::vector<TranscribedNote>& notes, std::size_t begin, std::size_t end,
               std::size_t key, float amplitude);

// Stable sort by start_ms, then pitch.
void sort_notes(std::vector<TranscribedNote>& notes);

}  // namespace decoder

}  // namespace velmora::pitch
