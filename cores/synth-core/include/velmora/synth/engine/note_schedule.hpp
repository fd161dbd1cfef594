#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "velmora/synth/engine/engine_request.hpp"
#include "velmora/synth/instrument/contract/instrument.hpp"

namespace velmora::synth {

// A track's notes played at exact frames: a cursor over the sorted notes and one release slot
// per MIDI key. Built cold with the engine; sweeping and seeking never allocate.
class NoteSchedule {
public:
    struct ReleaseSlot {
        std::uint64_t occupied = 0;  // 0 or 1
        std::uint64_t due_frame = 0;  // the key's note-off
    };

    NoteSchedule() = default;
    NoteSchedule(std::vector<ScheduledNote> notes, std::uint64_t content_end_frame)
        : notes_(std::move(notes)), content_end_frame_(content_end_frame) {}

    // At frame p: the note-offs due (key order), then skips notes that started before p, then
    // the note-ons starting at p. A second note on a sounding key moves that key's note-off.
    void sweep(std::uint64_t p, Instrument& wrapper) noexcept;
    // Cursor to the first note starting at or after the frame; every slot emptied, no note-off.
    void seek(std::uint64_t frame) noexcept;
    // Sends the note-off of every occupied slot (key order) and empties them.
    void release_pending(Instrument& wrapper) noexcept;
    // The earliest note start or due note-off above p; none when nothing is left.
    std::optional<std::uint64_t> next_event_after(std::uint64_t p) const noexcept;

    const std::array<ReleaseSlot, 128>& release_slots() const { return slots_; }
    const std::vector<ScheduledNote>& notes() const { return notes_; }
    std::uint64_t content_end_frame() const { return content_end_frame_; }
    std::size_t cursor() const { return cursor_; }
    std::uint32_t pending_releases() const { return pending_; }

private:
    std::array<ReleaseSlot, 128> slots_{};
    std::vector<ScheduledNote> notes_;
    std::uint64_t content_end_frame_ = 0;
    std::size_t cursor_ = 0;
    std::uint32_t pending_ = 0;
};

}  // namespace velmora::synth
