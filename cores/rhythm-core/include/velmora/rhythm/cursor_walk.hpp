#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "velmora/rhythm/frame_timeline.hpp"

namespace velmora::rhythm {

// Codes of a failed walk; the values are fixed (the renderer adds 3 and 5 of its own).
enum class WalkErrorCode : std::uint8_t {
    CannotAdvance = 1,       // the next due time is not after the position
    CapacityExceeded = 6,    // more events are due than the capacity allows
    CycleLimitExceeded = 7,  // more cycles would start inside the block than allowed
    ExactCountMismatch = 8,  // exact mode: capacity reached early, or fewer events delivered
    Overflow = 9,            // a frame count or counter would overflow
};

struct WalkError {
    WalkErrorCode code;
};

std::string message(const WalkError& error);

namespace detail {
// Stops the program on a broken invariant of the walk's caller.
[[noreturn]] void stop_walk(const char* what);

// One walk of CursorWalk::emit; `delivered_` is the delivered count and `used_` the frames
// of the block walked so far.
template <class Payload>
class Walk {
public:
    Walk(const FrameTimeline<Payload>& timeline, TimelineCursor& cursor, std::uint32_t block_frames,
         std::uint32_t cycle_limit, bool exact, std::uint32_t capacity,
         std::optional<std::span<BlockEvent<Payload>>> output)
        : tl_(timeline), cur_(cursor), n_(block_frames), limit_(cycle_limit), exact_(exact),
          capacity_(capacity), output_(output) {}

    std::expected<std::uint32_t, WalkError> run() {
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        if (cur_.total > max - n_) return fail(WalkErrorCode::Overflow);

        std::uint64_t held_end = 0;  // absolute events before the start mark
        const bool wraps = cur_.state <= cursor_later_cycle && tl_.repeat && !cur_.absolute_on;
        if (wraps) {
            if (cur_.position > max - n_) return fail(WalkErrorCode::Overflow);
            if (tl_.cycle_length_frames == 0) stop_walk("repeating timeline with a cycle length of 0");
            if ((cur_.position + n_) / tl_.cycle_length_frames > limit_)
                return fail(WalkErrorCode::CycleLimitExceeded);
        } else if (cur_.absolute_on) {
            const auto& abs = tl_.absolute_events;
            const auto it = std::lower_bound(abs.begin(), abs.end(), cur_.start_mark,
                                             [](const TimelineEvent<Payload>& e, std::uint64_t t) {
                                                 return e.time_frames < t;
                                             });
            held_end = static_cast<std::uint64_t>(it - abs.begin());
            if (!cur_.absolute_index_set) {
                cur_.absolute_index = held_end;
                cur_.absolute_index_set = true;
            }
        }

        const auto& abs = tl_.absolute_events;
        const std::uint64_t cycle_length = tl_.cycle_length_frames;
        std::uint64_t cycles_started = 0;
        for (;;) {
            if (cur_.state == cursor_finished) break;

            if (cur_.absolute_on && cur_.held_back_index < held_end &&
                (cur_.state == cursor_first_edge ||
                 (cur_.state <= cursor_later_cycle && cur_.position == cycle_length))) {
                while (cur_.held_back_index < held_end) {
                    if (!deliver(abs[cur_.held_back_index].payload)) return stopped_;
                    ++cur_.held_back_index;
                }
            }

            if (cur_.state == cursor_first_edge || cur_.state == cursor_second_edge) {
                const auto& edge = cur_.state == cursor_first_edge ? tl_.first_edge_events : tl_.second_edge_events;
                while (cur_.cycle_index < edge.size()) {
                    if (!deliver(edge[cur_.cycle_index])) return stopped_;
                    ++cur_.cycle_index;
                }
                cur_.state = cursor_finished;
                continue;
            }
            if (cur_.state > cursor_finished) break;  // no such state: nothing is due

            const auto& list = cur_.state == cursor_first_cycle ? tl_.first_cycle_events : tl_.later_cycle_events;
            if (cur_.absolute_on) {
                while (cur_.absolute_index < abs.size() && abs[cur_.absolute_index].time_frames == cur_.position) {
                    if (!deliver(abs[cur_.absolute_index].payload)) return stopped_;
                    ++cur_.absolute_index;
                }
            }
            while (cur_.cycle_index < list.size() && list[cur_.cycle_index].time_frames == cur_.position) {
                if (!deliver(list[cur_.cycle_index].payload)) return stopped_;
                ++cur_.cycle_index;
            }

            if (cur_.position != cycle_length) {
                if (used_ == n_) break;
                std::uint64_t next = cycle_length;
                if (cur_.cycle_index < list.size()) next = std::min(next, list[cur_.cycle_index].time_frames);
                if (cur_.absolute_on && cur_.absolute_index < abs.size())
                    next = std::min(next, abs[cur_.absolute_index].time_frames);
                if (next <= cur_.position) return fail(WalkErrorCode::CannotAdvance);
                const std::uint64_t step = std::min<std::uint64_t>(next - cur_.position, n_ - used_);
                cur_.position += step;
                used_ += static_cast<std::uint32_t>(step);
                continue;
            }

            // End of the cycle.
            cur_.cycle_index = 0;
            if (cur_.absolute_on || !tl_.repeat) {
                cur_.state = tl_.repeat ? cursor_first_edge : cursor_finished;
                continue;
            }
            if (cycles_started == max) return fail(WalkErrorCode::Overflow);
            ++cycles_started;
            if (cycles_started > limit_) return fail(WalkErrorCode::CycleLimitExceeded);
            if (cur_.cycle_count == max) return fail(WalkErrorCode::Overflow);
            ++cur_.cycle_count;
            cur_.state = cursor_later_cycle;
            cur_.position = 0;
        }
        return finish();
    }

private:
    std::expected<std::uint32_t, WalkError> fail(WalkErrorCode code) { return std::unexpected(WalkError{code}); }

    std::expected<std::uint32_t, WalkError> finish() {
        if (exact_ && delivered_ != capacity_) return fail(WalkErrorCode::ExactCountMismatch);
        cur_.total += n_;
        return delivered_;
    }

    // False when the walk ends here; `stopped_` then holds its result.
    bool deliver(const Payload& payload) {
        if (delivered_ >= capacity_) {
            if (!exact_) {
                stopped_ = fail(WalkErrorCode::CapacityExceeded);
            } else if (used_ < n_) {
                stopped_ = fail(WalkErrorCode::ExactCountMismatch);
            } else {
                stopped_ = finish();
            }
            return false;
        }
        if (output_) {
            if (delivered_ >= output_->size()) stop_walk("timeline walk output buffer is shorter than the delivered events");
            BlockEvent<Payload>& entry = (*output_)[delivered_];
            entry.payload = payload;
            entry.offset_frames = used_;
        }
        ++delivered_;
        return true;
    }

    const FrameTimeline<Payload>& tl_;
    TimelineCursor& cur_;
    const std::uint32_t n_;
    const std::uint32_t limit_;
    const bool exact_;
    const std::uint32_t capacity_;
    const std::optional<std::span<BlockEvent<Payload>>> output_;
    std::uint32_t delivered_ = 0;  // u
    std::uint32_t used_ = 0;       // s, frames of the block walked
    std::expected<std::uint32_t, WalkError> stopped_{0u};
};

}  // namespace detail

// Advances a cursor by one render block and delivers the events due inside it.
// Audio thread; never allocates, never locks; one binary search per walk.
class CursorWalk {
public:
    // Walks `block_frames` frames and copies the u-th delivered event to output[u]; the
    // buffer must hold every delivered event. A failed walk leaves the cursor partly
    // advanced: walk a copy and keep it on success.
    template <class Payload>
    static std::expected<std::uint32_t, WalkError> emit(const FrameTimeline<Payload>& timeline, TimelineCursor& cursor,
                                                        std::uint32_t block_frames, std::uint32_t cycle_limit,
                                                        bool exact, std::uint32_t capacity,
                                                        std::type_identity_t<std::span<BlockEvent<Payload>>> output) {
        return detail::Walk<Payload>(timeline, cursor, block_frames, cycle_limit, exact, capacity, output).run();
    }

    // The same walk without an output buffer: it only counts.
    template <class Payload>
    static std::expected<std::uint32_t, WalkError> emit(const FrameTimeline<Payload>& timeline, TimelineCursor& cursor,
                                                        std::uint32_t block_frames, std::uint32_t cycle_limit,
                                                        bool exact, std::uint32_t capacity) {
        return detail::Walk<Payload>(timeline, cursor, block_frames, cycle_limit, exact, capacity, std::nullopt).run();
    }
};

}  // namespace velmora::rhythm
