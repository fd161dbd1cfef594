/*
 * Turns note and onset activations into timed notes in two passes. Onsets are first sharpened with
 * rises in note energy and reduced to local peaks, and each peak is followed forward through a
 * working copy of the energy. Frames used by a note are cleared in that copy, so the optional
 * second pass, which grows notes both ways from the strongest energy left, finds only what the
 * first did not use. Amplitudes come from the untouched note activations, not from the copy.
 * Cancellation is polled throughout and discards the notes found so far.
 */
#include "velmora/pitch/note_decoding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/cancel_flag.hpp"

namespace velmora::pitch {
namespace {

constexpr float float_epsilon = 1.1920929e-7f;
constexpr std::size_t cancel_stride = 256;

bool cancelled(const CancelFlag* cancel) { return cancel != nullptr && cancel->is_cancelled(); }

// Loops poll the flag once per 256 indices, index 0 included, which keeps the cost of polling low.
bool check_due(std::size_t index, const CancelFlag* cancel) {
    return index % cancel_stride == 0 && cancelled(cancel);
}

// True when `v` beats `best`: strictly greater, and a number always beats a value that is not.
bool beats(float v, float best) { return v > best || (std::isnan(best) && !std::isnan(v)); }

// Reads past the end count as silence, so a short matrix needs no separate handling.
float at(std::span<const float> m, std::size_t frame, std::size_t key) {
    const std::size_t i = frame * key_count + key;
    return i < m.size() ? m[i] : 0.0f;
}

// Needs end > begin, since the frame count is the divisor. Both trackers drop too short a range
// before they call this.
float mean_of(std::span<const float> note, std::size_t begin, std::size_t end, std::size_t key) {
    float sum = 0.0f;
    for (std::size_t f = begin; f < end; ++f) sum += at(note, f, key);
    return sum / static_cast<float>(end - begin);
}

std::uint64_t to_ms(float seconds) {
    // Written as a negation so that NaN also becomes 0.
    if (!(seconds > 0.0f)) return 0;
    const float ms = std::round(seconds * 1000.0f);
    constexpr float limit = 18446744073709551616.0f;  // 2^64
    // The limit is tested before the cast, because converting a float outside the integer's range
    // is undefined.
    if (ms >= limit) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

}  // namespace

namespace onsets {

// Raises onsets where note energy jumps, even if the model's onset output is weak there. Only keys
// in the range change, and the result has a full frames * key_count values, padded with zeros when
// the onsets are shorter.
std::expected<std::vector<float>, PitchError> infer_onsets(std::span<const float> note,
                                                           std::span<const float> onset,
                                                           std::size_t frames, KeyRange keys,
                                                           bool infer, const CancelFlag* cancel) {
    const std::size_t n = std::min(frames * key_count, onset.size());
    std::vector<float> out(onset.begin(), onset.begin() + static_cast<std::ptrdiff_t>(n));
    out.resize(frames * key_count, 0.0f);
    if (!infer || frames == 0 || keys.hi < keys.lo) return out;

    float max_onset = 0.0f;
    float max_diff = 0.0f;
    std::vector<float> diff(frames * key_count, 0.0f);
    for (std::size_t f = 0; f < frames; ++f) {
        if (check_due(f, cancel)) return std::unexpected(PitchError::cancelled());
        for (std::size_t k = keys.lo; k <= keys.hi; ++k) {
            const float o = out[f * key_count + k];
            if (o > max_onset) max_onset = o;
            // Frames 0 and 1 have no two predecessors, so their rise stays 0 and their onsets are
            // kept as they are.
            if (f < 2) continue;
            const float now = at(note, f, k);
            const float a = now - at(note, f - 1, k);
            const float b = now - at(note, f - 2, k);
            // The smaller of the rises over one and two frames counts. Energies 0.5, 0.1, 0.6 rise
            // by 0.5 and 0.1, which gives 0.1, so a brief dip does not look like a new note.
            const float rise = b < a ? b : a;
            const float d = rise > 0.0f ? rise : 0.0f;
            diff[f * key_count + k] = d;
            if (d > max_diff) max_diff = d;
        }
    }
    // Without a measurable rise or onset there is nothing to scale by; this also keeps max_diff
    // from being a zero divisor.
    if (!(max_diff > float_epsilon && max_onset > float_epsilon)) return out;
    for (std::size_t f = 0; f < frames; ++f) {
        if (check_due(f, cancel)) return std::unexpected(PitchError::cancelled());
        for (std::size_t k = keys.lo; k <= keys.hi; ++k) {
            // Scales the rises so that the largest equals the largest onset. With max_diff 0.4 and
            // max_onset 0.8, a rise of 0.2 becomes 0.4, which replaces an onset of 0.3 but leaves
            // one of 0.5.
            const float raised = diff[f * key_count + k] / max_diff * max_onset;
            float& o = out[f * key_count + k];
            if (raised > o) o = raised;
        }
    }
    return out;
}

std::expected<std::vector<OnsetCandidate>, PitchError> pick_peaks(std::span<const float> onsets,
                                                                  std::size_t frames, KeyRange keys,
                                                                  float threshold,
                                                                  const CancelFlag* cancel) {
    std::vector<OnsetCandidate> found;
    if (frames < 3 || keys.hi < keys.lo) return found;
    // The first and last frames lack a neighbour and are never peaks.
    for (std::size_t c = 1; c + 1 < frames; ++c) {
        if (check_due(c, cancel)) return std::unexpected(PitchError::cancelled());
        for (std::size_t k = keys.lo; k <= keys.hi; ++k) {
            const float v = at(onsets, c, k);
            // Both neighbours must be strictly lower, so a flat top such as 0.2, 0.6, 0.6, 0.1
            // gives no candidate.
            if (v >= threshold && v > at(onsets, c - 1, k) && v > at(onsets, c + 1, k)) {
                found.push_back({c, k});
            }
        }
    }
    // Found in ascending frame and key order; tracking goes from the end backwards.
    std::reverse(found.begin(), found.end());
    return found;
}

}  // namespace onsets

namespace decoder {

// The copy is what the trackers erase; the activations themselves stay intact for mean_of().
std::vector<float> copy_energy(std::span<const float> note, std::size_t frames) {
    const std::size_t n = std::min(frames * key_count, note.size());
    std::vector<float> energy(note.begin(), note.begin() + static_cast<std::ptrdiff_t>(n));
    energy.resize(frames * key_count, 0.0f);
    return energy;
}

// Also clears the keys on either side, so energy spilling over from a note is not picked up later
// as a note of its own. At the keyboard's edges the range shrinks: key 0 clears keys 0 and 1. The
// end frame is excluded.
void clear_energy(std::span<float> energy, std::size_t frames, std::size_t begin, std::size_t end,
                  std::size_t key) {
    const std::size_t lo = key == 0 ? 0 : key - 1;
    const std::size_t hi = std::min(key + 1, key_count - 1);
    end = std::min(end, frames);
    for (std::size_t f = begin; f < end; ++f) {
        for (std::size_t k = lo; k <= hi; ++k) {
            const std::size_t i = f * key_count + k;
            if (i < energy.size()) energy[i] = 0.0f;
        }
    }
}

// Follows one key forward from an onset until energy stays below the threshold for
// energy_tolerance_frames in a row, or until the last frame, which is not read. A note that is too
// short is dropped without clearing anything, so its energy is still there for the second pass.
std::expected<void, PitchError> track_from_onset(const Tracking& t, std::size_t start,
                                                 std::size_t key, const NoteDecodeParams& params,
                                                 const CancelFlag* cancel,
                                                 std::vector<TranscribedNote>& notes) {
    if (t.frames == 0 || start >= t.frames - 1) return {};
    std::size_t i = start + 1;
    std::size_t misses = 0;
    while (i < t.frames - 1 && misses < energy_tolerance_frames) {
        if (check_due(i, cancel)) return std::unexpected(PitchError::cancelled());
        // A single frame at or above the threshold resets the count, so short dips do not split a
        // note.
        misses = at(t.energy, i, key) < params.frame_threshold ? misses + 1 : 0;
        ++i;
    }
    // Removes the trailing misses, making end the first frame of that quiet run. With start 10,
    // hits through frame 29 and misses in 30 to 34, i stops at 35 and end is 30.
    const std::size_t end = i - misses;
    if (end - start <= params.onset_min_frames) return {};
    const float amplitude = mean_of(t.note, start, end, key);
    clear_energy(t.energy, t.frames, start, end, key);
    push_note(notes, start, end, key, std::clamp(amplitude, 0.0f, 1.0f));
    return {};
}

// Grows a note both ways from an energy peak and reports the range of frames it cleared, which
// RemainingEnergyIndex::refresh() needs. Energy is cleared even when the note turns out too short
// to keep.
std::expected<TouchedFrames, PitchError> track_from_peak(const Tracking& t, std::size_t peak,
                                                         std::size_t key,
                                                         const NoteDecodeParams& params,
                                                         const CancelFlag* cancel,
                                                         std::vector<TranscribedNote>& notes) {
    TouchedFrames touched{peak, peak};
    if (peak >= t.frames) return touched;
    // Cleared before anything else, so a peak that yields no note does not come back with its old
    // value. Only this cell is cleared in the peak's frame, not its neighbours.
    t.energy[peak * key_count + key] = 0.0f;

    // Forward: frames are cleared as they are read; the note ends after the last frame that
    // still held energy.
    std::size_t misses = 0;
    std::size_t i = peak + 1;
    while (i < t.frames - 1 && misses < energy_tolerance_frames) {
        // The value must be read before the next call erases it.
        const float v = at(t.energy, i, key);
        clear_energy(t.energy, t.frames, i, i + 1, key);
        misses = v < params.frame_threshold ? misses + 1 : 0;
        touched.last = i;
        if (check_due(i, cancel)) return std::unexpected(PitchError::cancelled());
        ++i;
    }
    std::size_t end = peak;
    // Steps back over the misses to the last frame that held energy. With peak 20, hits through 29
    // and misses in 30 to 34, i is 35 and end is 29. If every frame missed, end falls back to the
    // peak.
    if (i > peak + 1) end = (i - 1 >= misses) ? i - 1 - misses : 0;

    // Backward, the same way.
    misses = 0;
    std::size_t begin = peak;
    if (peak > 1) {
        std::size_t j = peak - 1;
        std::size_t last_visited = peak;
        // Frame 0 is never read in this direction.
        while (j > 0 && misses < energy_tolerance_frames) {
            const float v = at(t.energy, j, key);
            clear_energy(t.energy, t.frames, j, j + 1, key);
            misses = v < params.frame_threshold ? misses + 1 : 0;
            last_visited = j;
            touched.first = j;
            if (check_due(j, cancel)) return std::unexpected(PitchError::cancelled());
            --j;
        }
        // Undoes the trailing misses: with hits down to frame 15 and misses in 14, 13 and 12,
        // last_visited is 12 and begin is 12 + 3 = 15.
        begin = last_visited + misses;
    }

    const std::size_t length = end > begin ? end - begin : 0;
    if (length <= params.inferred_min_frames) return touched;
    const float amplitude = mean_of(t.note, begin, end, key);
    push_note(notes, begin, end, key, std::clamp(amplitude, 0.0f, 1.0f));
    return touched;
}

// Scans the whole range for the peak. Ties go to the earlier frame and then the lower key, the
// same answer RemainingEnergyIndex gives without a rescan.
std::expected<std::optional<EnergyPeak>, PitchError> strongest_remaining(
    std::span<const float> energy, std::size_t frames, KeyRange keys, const CancelFlag* cancel) {
    if (frames == 0 || keys.hi < keys.lo) return std::optional<EnergyPeak>{};
    EnergyPeak best{0, keys.lo, at(energy, 0, keys.lo)};
    for (std::size_t f = 0; f < frames; ++f) {
        if (check_due(f, cancel)) return std::unexpected(PitchError::cancelled());
        for (std::size_t k = keys.lo; k <= keys.hi; ++k) {
            const float v = at(energy, f, k);
            if (beats(v, best.value)) best = {f, k, v};
        }
    }
    return std::optional<EnergyPeak>{best};
}

// A tournament tree over frames: each row keeps its strongest key, and each inner node the winning
// frame of its two children. The root is node 1, node n has children 2n and 2n + 1, and frame f
// sits at leaves_ + f. With 5 frames and 8 leaves, nodes 8 to 12 hold frames and 13 to 15 are
// padding. The index reads the caller's energy, so that buffer must outlive it and every change
// must be followed by refresh().
RemainingEnergyIndex::RemainingEnergyIndex(std::span<const float> energy, std::size_t frames,
                                           KeyRange keys)
    : energy_(energy), frames_(frames), keys_(keys), row_value_(frames), row_key_(frames) {
    while (leaves_ < frames_) leaves_ *= 2;
    // Padding leaves hold `frames_`, an index that never wins.
    tree_.assign(2 * leaves_, frames_);
    if (frames_ == 0 || keys_.hi < keys_.lo) return;
    for (std::size_t f = 0; f < frames_; ++f) {
        refresh_frame(f);
        tree_[leaves_ + f] = f;
    }
    // Goes from the bottom up, because a node can be decided only after its children.
    for (std::size_t node = leaves_ - 1; node >= 1; --node) {
        tree_[node] = better(tree_[2 * node], tree_[2 * node + 1]);
    }
}

std::size_t RemainingEnergyIndex::better(std::size_t a, std::size_t b) const {
    // Padding must be ruled out first, since frames_ is no valid index into row_value_.
    if (b >= frames_) return a;
    if (a >= frames_) return b;
    // `a` is the earlier frame; it keeps the tie.
    return beats(row_value_[b], row_value_[a]) ? b : a;
}

// Starts at the lowest key and replaces it only when beaten, so equal values keep the lower key.
void RemainingEnergyIndex::refresh_frame(std::size_t frame) {
    std::size_t best_key = keys_.lo;
    float best = at(energy_, frame, keys_.lo);
    for (std::size_t k = keys_.lo + 1; k <= keys_.hi; ++k) {
        const float v = at(energy_, frame, k);
        if (beats(v, best)) {
            best = v;
            best_key = k;
        }
    }
    row_value_[frame] = best;
    row_key_[frame] = best_key;
}

std::optional<EnergyPeak> RemainingEnergyIndex::strongest() const {
    if (frames_ == 0 || keys_.hi < keys_.lo) return std::nullopt;
    const std::size_t f = tree_[1];
    return EnergyPeak{f, row_key_[f], row_value_[f]};
}

// Must run after each tracking step and before the next strongest(), or the tree would offer
// energy that is already cleared. The rows come first because better() compares their values; the
// leaves keep their frame numbers.
void RemainingEnergyIndex::refresh(TouchedFrames touched) {
    if (frames_ == 0 || keys_.hi < keys_.lo) return;
    const std::size_t last = std::min(touched.last, frames_ - 1);
    for (std::size_t f = touched.first; f <= last; ++f) refresh_frame(f);
    // Walk the touched leaves' ancestors level by level.
    std::size_t lo = leaves_ + touched.first;
    std::size_t hi = leaves_ + last;
    // Both ends stay on the same level while they climb. With 8 leaves and frames 2 to 3 touched,
    // nodes 10 to 11 lead to node 5, then 2, then 1.
    while (lo > 1) {
        lo /= 2;
        hi /= 2;
        for (std::size_t node = lo; node <= hi; ++node) {
            tree_[node] = better(tree_[2 * node], tree_[2 * node + 1]);
        }
    }
}

// Frames advance by 256 samples at 22050 Hz, so frame 86 lies at about 0.998 s before correction.
// The integer division then takes off one fixed offset for each full window already passed.
float frame_seconds(std::size_t frame) {
    const float base = static_cast<float>(frame) * 256.0f / 22050.0f;
    const auto windows = static_cast<float>(frame / frames_per_window);
    return base - windows * window_offset_seconds;
}

void push_note(std::vector<TranscribedNote>& notes, std::size_t begin, std::size_t end,
               std::size_t key, float amplitude) {
    TranscribedNote note;
    note.source = "basic-pitch";
    note.start_ms = to_ms(frame_seconds(begin));
    const std::uint64_t end_ms = to_ms(frame_seconds(end));
    // A note lasts at least minimum_note_ms; the comparison keeps the sum from wrapping when the
    // start is close to the largest time.
    const std::uint64_t shortest = note.start_ms > std::numeric_limits<std::uint64_t>::max() - minimum_note_ms
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : note.start_ms + minimum_note_ms;
    note.end_ms = std::max(end_ms, shortest);
    note.confidence = amplitude;
    note.pitch = static_cast<std::uint8_t>(key + lowest_key_midi);
    // Amplitude 0.5 gives 63.5, which rounds to velocity 64.
    note.velocity = static_cast<std::uint8_t>(std::clamp(std::round(amplitude * 127.0f), 0.0f, 127.0f));
    notes.push_back(std::move(note));
}

// Orders by start, then pitch. The stable sort keeps notes equal in both in the order they were
// decoded.
void sort_notes(std::vector<TranscribedNote>& notes) {
    std::stable_sort(notes.begin(), notes.end(), [](const TranscribedNote& a, const TranscribedNote& b) {
        if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
        return a.pitch < b.pitch;
    });
}

}  // namespace decoder

namespace basic_pitch {

std::expected<std::vector<TranscribedNote>, PitchError> decode_notes(
    const KeyActivations& activations, const NoteDecodeParams& params, const CancelFlag* cancel) {
    if (cancelled(cancel)) return std::unexpected(PitchError::cancelled());
    std::vector<TranscribedNote> notes;
    if (activations.note.size() < key_count || activations.onset.size() < key_count) return notes;
    // Only frames present in both matrices count; a trailing partial row is ignored.
    const std::size_t frames = std::min(activations.note.size(), activations.onset.size()) / key_count;

    // A highest note below 21 lies under the keyboard, and subtracting 21 from it further down
    // would wrap around.
    if (params.highest_midi < params.lowest_midi || params.highest_midi <= 20) return notes;
    KeyRange keys;
    // MIDI notes become key indices: 40 to 72 gives keys 19 to 51. A lowest note above the
    // keyboard leaves hi below lo and gives no notes.
    keys.lo = params.lowest_midi <= 20 ? 0 : std::size_t{params.lowest_midi} - 21;
    keys.hi = std::min<std::size_t>(std::size_t{params.highest_midi} - 21, key_count - 1);
    if (keys.hi < keys.lo) return notes;

    auto adjusted = onsets::infer_onsets(activations.note, activations.onset, frames, keys,
                                         params.infer_onsets, cancel);
    if (!adjusted) return std::unexpected(adjusted.error());
    auto candidates = onsets::pick_peaks(*adjusted, frames, keys, params.onset_threshold, cancel);
    if (!candidates) return std::unexpected(candidates.error());

    // Both passes share this buffer through views, so it must not be resized while tracking or
    // index is in use.
    std::vector<float> energy = decoder::copy_energy(activations.note, frames);
    const decoder::Tracking tracking{activations.note, energy, frames};
    for (std::size_t i = 0; i < candidates->size(); ++i) {
        if (check_due(i, cancel)) return std::unexpected(PitchError::cancelled());
        const auto& c = (*candidates)[i];
        if (auto done = decoder::track_from_onset(tracking, c.frame, c.key, params, cancel, notes); !done) {
            return std::unexpected(done.error());
        }
    }

    if (params.infer_notes) {
        // One scan builds the index; each inferred note then refreshes only the frames it
        // touched instead of scanning all of E again.
        decoder::RemainingEnergyIndex index(energy, frames, keys);
        while (true) {
            const auto peak = index.strongest();
            if (!peak) break;
            if (cancelled(cancel)) return std::unexpected(PitchError::cancelled());
            // The strongest value left is not above the threshold, so no other can be. The
            // negation also stops on NaN.
            if (!(peak->value > params.frame_threshold)) break;
            auto touched = decoder::track_from_peak(tracking, peak->frame, peak->key, params, cancel, notes);
            if (!touched) return std::unexpected(touched.error());
            index.refresh(*touched);
        }
    }

    if (cancelled(cancel)) return std::unexpected(PitchError::cancelled());
    decoder::sort_notes(notes);
    return notes;
}

}  // namespace basic_pitch

}  // namespace velmora::pitch
