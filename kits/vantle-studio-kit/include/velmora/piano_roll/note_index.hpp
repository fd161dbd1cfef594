#pragma once

// The roll's note store and the window walk over it. UI thread; read-only once built.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

namespace velmora::piano_roll {

using NoteId = std::uint64_t;

// Opaque per-note payload carried through the views; nothing in the roll reads it.
struct RollSegment {
    std::array<std::uint8_t, 16> bytes{};
};
static_assert(sizeof(RollSegment) == 16);

struct RollNoteView {
    std::span<const RollSegment> segments;
    NoteId id = 0;
    double start = 0.0;  // seconds
    double end = 0.0;    // seconds
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
};

// A query region; pitches inclusive. Every comparison with a NaN time fails.
struct RollWindow {
    double start = 0.0;
    double end = 0.0;
    std::uint8_t lowest = 0;
    std::uint8_t highest = 127;

    bool holds(const RollNoteView& note) const noexcept {
        return note.end >= start && end >= note.start && lowest <= note.pitch && note.pitch <= highest;
    }
};

// What the application adds per note; the segments are copied into the index.
using NoteBatch = RollNoteView;

class RollNoteIndex {
public:
    static constexpr std::size_t bucket_size = 64;

    struct Slot {
        std::size_t first_segment = 0;
        std::size_t end_segment = 0;
        NoteId id = 0;
        double start = 0.0;
        double end = 0.0;
        std::uint8_t pitch = 0;
        std::uint8_t velocity = 0;
    };

    // Bounds of one run of 64 consecutive slots.
    struct Bucket {
        double earliest_start = 0.0;
        double latest_end = 0.0;
        std::uint8_t lowest_pitch = 0;
        std::uint8_t highest_pitch = 0;

        bool meets(const RollWindow& w) const noexcept {
            return latest_end >= w.start && w.end >= earliest_start && highest_pitch >= w.lowest &&
                   w.highest >= lowest_pitch;
        }
    };

    // Cold step: appends one note; a repeated id keeps its first slot in the id map.
    void extend(const NoteBatch& batch);

    std::optional<RollNoteView> find(NoteId id) const;
    // Stops the program when the slot's segment range is reversed or runs past the list.
    RollNoteView note_view(std::size_t slot) const;

    std::size_t size() const noexcept { return slots_.size(); }
    std::span<const Slot> slots() const noexcept { return slots_; }
    std::span<const Bucket> buckets() const noexcept { return buckets_; }
    std::span<const RollSegment> segments() const noexcept { return segments_; }
    double latest_end() const noexcept { return latest_end_; }

private:
    std::vector<Slot> slots_;
    std::vector<RollSegment> segments_;
    std::vector<Bucket> buckets_;
    std::unordered_map<NoteId, std::size_t> id_slot_;
    double latest_end_ = 0.0;
};

class WindowWalk;

// The note source the roll is given for one frame: a plain list or an index.
class RollNotes {
public:
    static RollNotes list(std::span<const RollNoteView> views) noexcept { return RollNotes(views, nullptr); }
    static RollNotes indexed(const RollNoteIndex& index) noexcept { return RollNotes({}, &index); }

    bool has_notes() const noexcept { return index_ != nullptr ? index_->size() > 0 : !list_.empty(); }
    const RollNoteIndex* index() const noexcept { return index_; }
    std::span<const RollNoteView> views() const noexcept { return list_; }

    // Every note inside the window in source (slot) order; never allocates.
    WindowWalk in_window(const RollWindow& window) const noexcept;

private:
    RollNotes(std::span<const RollNoteView> views, const RollNoteIndex* index) : list_(views), index_(index) {}

    std::span<const RollNoteView> list_;
    const RollNoteIndex* index_ = nullptr;
};

// Resumable walk: each next() continues after the note it last yielded. An index walk skips
// every bucket whose bounds miss the window with one test.
class WindowWalk {
public:
    WindowWalk(const RollNotes& notes, const RollWindow& window) noexcept : notes_(notes), window_(window) {}

    std::optional<RollNoteView> next();
    // Note views built so far (list entries looked at, or index slots of meeting buckets).
    std::size_t visited() const noexcept { return visited_; }
    std::size_t buckets_entered() const noexcept { return buckets_entered_; }

private:
    RollNotes notes_;
    RollWindow window_;
    std::size_t position_ = 0;    // next list entry or next slot
    std::size_t run_end_ = 0;     // end of the current bucket's slots
    std::size_t next_bucket_ = 0;
    std::size_t visited_ = 0;
    std::size_t buckets_entered_ = 0;
};

inline WindowWalk RollNotes::in_window(const RollWindow& window) const noexcept { return WindowWalk(*this, window); }

// Lookup in a source: a plain list answers its first view with the id.
std::optional<RollNoteView> find_with_pending(const RollNotes& notes, NoteId id);

// True when the window holds more than 3·n notes: exact for a list, by bucket for an index.
bool query_window(const RollNotes& notes, const RollWindow& window, std::uint64_t n);

// The product's selection, read only.
class RollSelection {
public:
    using IdSet = std::set<NoteId>;

    RollSelection() = default;
    static RollSelection one(NoteId id) noexcept { return RollSelection(id, nullptr); }
    static RollSelection set(const IdSet& ids) noexcept { return RollSelection(0, &ids); }

    bool empty() const noexcept { return !single_ && set_ == nullptr; }
    bool contains(NoteId id) const { return set_ != nullptr ? set_->contains(id) : single_ && id_ == id; }
    // The set when it holds more than one id including `id`; gestures on the whole selection use it.
    const IdSet* group_of(NoteId id) const {
        return set_ != nullptr && set_->size() > 1 && set_->contains(id) ? set_ : nullptr;
    }
    // A one-note selection, or the only member of a one-id set.
    std::optional<NoteId> single_selected() const {
        if (single_) {
            return id_;
        }
        if (set_ != nullptr && set_->size() == 1) {
            return *set_->begin();
        }
        return std::nullopt;
    }
    const IdSet* ids() const noexcept { return set_; }
    std::optional<NoteId> one_id() const noexcept { return single_ ? std::optional<NoteId>(id_) : std::nullopt; }

private:
    RollSelection(NoteId id, const IdSet* ids) noexcept : id_(id), set_(ids), single_(ids == nullptr) {}

    NoteId id_ = 0;
    const IdSet* set_ = nullptr;
    bool single_ = false;
};

// Calls f with the view of every selected id the source holds: set order for an index, list
// order (filtered by membership) for a plain list.
template <class F>
void for_each_selected_note(const RollSelection& selection, const RollNotes& notes, F&& f) {
    if (const auto one = selection.one_id()) {
        if (const auto view = find_with_pending(notes, *one)) {
            f(*view);
        }
        return;
    }
    const RollSelection::IdSet* ids = selection.ids();
    if (ids == nullptr) {
        return;
    }
    if (const RollNoteIndex* index = notes.index()) {
        for (const NoteId id : *ids) {
            if (const auto view = index->find(id)) {
                f(*view);
            }
        }
        return;
    }
    for (const RollNoteView& view : notes.views()) {
        if (ids->contains(view.id)) {
            f(view);
        }
    }
}

}  // namespace velmora::piano_roll
