/*
 * Stores notes in append order and groups them into fixed-size buckets that carry time and pitch
 * bounds, so a window search can skip whole groups. RollNoteIndex::extend updates the slots, the
 * shared segment list, the id map and the bucket bounds together; WindowWalk reads those bounds to
 * choose buckets and then tests the notes inside them. RollNotes may come without an index, and
 * the walk, the id lookup and the density test then scan its plain views instead.
 */
#include "velmora/piano_roll/note_index.hpp"

#include "roll_math.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::piano_roll {

void RollNoteIndex::extend(const NoteBatch& batch) {
    const std::size_t k = slots_.size();
    Slot slot{};
    // The segments of one note lie side by side in the shared list, so the slot keeps a half-open
    // index range, which stays right when the list grows and moves.
    slot.first_segment = segments_.size();
    segments_.insert(segments_.end(), batch.segments.begin(), batch.segments.end());
    slot.end_segment = segments_.size();
    slot.id = batch.id;
    slot.start = batch.start;
    slot.end = batch.end;
    slot.pitch = batch.pitch;
    slot.velocity = batch.velocity;
    // try_emplace leaves an existing entry alone, so for a repeated id find keeps returning the
    // note added first.
    id_slot_.try_emplace(batch.id, k);
    latest_end_ = std::fmax(latest_end_, batch.end);
    slots_.push_back(slot);
    // k is the slot count before this append, so a multiple of bucket_size opens a new bucket.
    // Bucket b thus starts at slot b * bucket_size, which WindowWalk::next relies on.
    if (k % bucket_size == 0) {
        buckets_.push_back(Bucket{batch.start, batch.end, batch.pitch, batch.pitch});
    } else {
        Bucket& b = buckets_.back();
        b.earliest_start = std::fmin(b.earliest_start, batch.start);
        b.latest_end = std::fmax(b.latest_end, batch.end);
        b.lowest_pitch = std::min(b.lowest_pitch, batch.pitch);
        b.highest_pitch = std::max(b.highest_pitch, batch.pitch);
    }
}

std::optional<RollNoteView> RollNoteIndex::find(NoteId id) const {
    if (id_slot_.empty()) {
        return std::nullopt;
    }
    const auto it = id_slot_.find(id);
    if (it == id_slot_.end()) {
        return std::nullopt;
    }
    return note_view(it->second);
}

RollNoteView RollNoteIndex::note_view(std::size_t slot) const {
    const Slot& s = slots_[slot];
    // Checked before subspan, whose behaviour is undefined for a range outside the list. The
    // returned view borrows from segments_, so a later extend may invalidate it.
    if (s.first_segment > s.end_segment || s.end_segment > segments_.size()) {
        detail::stop_fixed("note slot refers past the segment list");
    }
    return RollNoteView{std::span<const RollSegment>(segments_).subspan(s.first_segment, s.end_segment - s.first_segment),
                        s.id,
                        s.start,
                        s.end,
                        s.pitch,
                        s.velocity};
}

std::optional<RollNoteView> WindowWalk::next() {
    if (const RollNoteIndex* index = notes_.index()) {
        const auto buckets = index->buckets();
        const std::size_t slot_count = index->size();
        for (;;) {
            // The cursors persist between calls, so this resumes just after the note returned
            // last.
            while (position_ < run_end_) {
                RollNoteView view = index->note_view(position_++);
                ++visited_;
                if (window_.holds(view)) {
                    return view;
                }
            }
            // Next bucket whose bounds meet the window.
            while (next_bucket_ < buckets.size() && !buckets[next_bucket_].meets(window_)) {
                ++next_bucket_;
            }
            if (next_bucket_ >= buckets.size()) {
                return std::nullopt;
            }
            position_ = next_bucket_ * RollNoteIndex::bucket_size;
            // The last bucket may be partly filled, so its run stops at the slot count.
            run_end_ = std::min(position_ + RollNoteIndex::bucket_size, slot_count);
            ++next_bucket_;
            ++buckets_entered_;
        }
    }
    const auto views = notes_.views();
    while (position_ < views.size()) {
        const RollNoteView& view = views[position_++];
        ++visited_;
        if (window_.holds(view)) {
            return view;
        }
    }
    return std::nullopt;
}

std::optional<RollNoteView> find_with_pending(const RollNotes& notes, NoteId id) {
    if (const RollNoteIndex* index = notes.index()) {
        return index->find(id);
    }
    for (const RollNoteView& view : notes.views()) {
        if (view.id == id) {
            return view;
        }
    }
    return std::nullopt;
}

bool query_window(const RollNotes& notes, const RollWindow& window, std::uint64_t n) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    // Saturates instead of wrapping for a huge n. With n = 1600 the limit is 4800 notes.
    const std::uint64_t allowed = n > top / 3 ? top : 3 * n;
    if (const RollNoteIndex* index = notes.index()) {
        if (index->size() <= allowed) {
            return false;
        }
        // With an index, whole buckets that meet the window are counted rather than notes, so the
        // answer is an estimate: it turns true at bucket number allowed / bucket_size + 1.
        std::uint64_t skip = allowed / RollNoteIndex::bucket_size;
        for (const RollNoteIndex::Bucket& b : index->buckets()) {
            if (!b.meets(window)) {
                continue;
            }
            if (skip == 0) {
                return true;
            }
            --skip;
        }
        return false;
    }
    const auto views = notes.views();
    if (views.size() <= allowed) {
        return false;
    }
    std::uint64_t inside = 0;
    for (const RollNoteView& view : views) {
        if (window.holds(view) && ++inside > allowed) {
            return true;
        }
    }
    return false;
}

}  // namespace velmora::piano_roll
