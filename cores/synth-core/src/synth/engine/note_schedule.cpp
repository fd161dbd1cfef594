/*
 * Starts and ends scheduled notes at given frames. A cursor walks the notes, which must be sorted
 * by start frame, and each started note leaves its release frame in the one slot for its key.
 * pending_ counts the occupied slots, so the slot scans can be skipped when it is zero. sweep
 * handles one frame, and next_event_after names the next frame with something due.
 */
#include "velmora/synth/engine/note_schedule.hpp"

#include <algorithm>

#include "velmora/synth/support/saturate.hpp"

namespace velmora::synth {

void NoteSchedule::sweep(std::uint64_t p, Instrument& wrapper) noexcept {
    // Releases come before starts. If a note on key 60 ends at the frame where another begins, the
    // reverse order would end the new one at once.
    if (pending_ > 0) {
        for (std::size_t key = 0; key < slots_.size(); ++key) {
            ReleaseSlot& slot = slots_[key];
            if (slot.occupied == 0 || slot.due_frame > p) continue;
            slot.occupied = 0;
            --pending_;
            wrapper.note_off(static_cast<std::uint8_t>(key));
        }
    }
    // Notes passed over (after a seek into them, or during a hold) never start.
    while (cursor_ < notes_.size() && notes_[cursor_].start_frame < p) ++cursor_;
    while (cursor_ < notes_.size() && notes_[cursor_].start_frame == p) {
        const ScheduledNote& note = notes_[cursor_++];
        const std::uint8_t key = std::min<std::uint8_t>(note.key, 127);
        wrapper.note_on(key, note.detune_cents, note.velocity);
        // Restarting a held key replaces its release without raising the count: key 60 due at 200
        // and restarted at 150 for 100 frames ends at 250. The saturating sum keeps a huge
        // duration from wrapping to an early frame.
        ReleaseSlot& slot = slots_[key];
        if (slot.occupied == 0) ++pending_;
        slot.occupied = 1;
        slot.due_frame = saturating_add(p, note.duration_frames);
    }
}

// Sends no note_off for the slots it clears, so held notes that should end need release_pending
// first.
void NoteSchedule::seek(std::uint64_t frame) noexcept {
    const auto first = std::lower_bound(notes_.begin(), notes_.end(), frame,
                                        [](const ScheduledNote& n, std::uint64_t f) { return n.start_frame < f; });
    cursor_ = static_cast<std::size_t>(first - notes_.begin());
    slots_.fill({});
    pending_ = 0;
}

// Ends every held note whatever its due frame, leaving the cursor where it is.
void NoteSchedule::release_pending(Instrument& wrapper) noexcept {
    for (std::size_t key = 0; key < slots_.size() && pending_ > 0; ++key) {
        if (slots_[key].occupied == 0) continue;
        slots_[key] = {};
        --pending_;
        wrapper.note_off(static_cast<std::uint8_t>(key));
    }
}

std::optional<std::uint64_t> NoteSchedule::next_event_after(std::uint64_t p) const noexcept {
    std::optional<std::uint64_t> earliest;
    // The notes are sorted: the first start above p from the cursor is the earliest.
    for (std::size_t i = cursor_; i < notes_.size(); ++i) {
        if (notes_[i].start_frame > p) {
            earliest = notes_[i].start_frame;
            break;
        }
    }
    if (pending_ > 0) {
        for (const ReleaseSlot& slot : slots_) {
            if (slot.occupied != 0 && slot.due_frame > p && (!earliest || slot.due_frame < *earliest)) {
                earliest = slot.due_frame;
            }
        }
    }
    return earliest;
}

}  // namespace velmora::synth
