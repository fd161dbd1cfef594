#pragma once

#include <cstdint>
#include <vector>

namespace velmora::rhythm {

// One timed event of a timeline; the payload is the caller's own and is copied unchanged.
template <class Payload>
struct TimelineEvent {
    Payload payload;
    std::uint64_t time_frames = 0;
};

// An event delivered inside a render block, at its frame offset from the block's start.
template <class Payload>
struct BlockEvent {
    Payload payload;
    std::uint32_t offset_frames = 0;
};

// A cycle of timed events in audio frames, optionally repeated. Built on a cold path; the
// walk only reads it. Every event list is sorted by time.
template <class Payload>
struct FrameTimeline {
    std::vector<TimelineEvent<Payload>> first_cycle_events;  // walked in state 0
    std::vector<TimelineEvent<Payload>> later_cycle_events;  // walked in states 1 and above
    std::vector<TimelineEvent<Payload>> absolute_events;     // compared with the cycle position
    std::vector<Payload> first_edge_events;                  // delivered whole in state 2
    std::vector<Payload> second_edge_events;                 // delivered whole in state 3
    std::uint64_t cycle_length_frames = 0;
    std::uint64_t identity = 0;
    bool repeat = false;
};

// Cursor states.
inline constexpr std::uint8_t cursor_first_cycle = 0;
inline constexpr std::uint8_t cursor_later_cycle = 1;
inline constexpr std::uint8_t cursor_first_edge = 2;
inline constexpr std::uint8_t cursor_second_edge = 3;
inline constexpr std::uint8_t cursor_finished = 4;

// Where a walk stands on a timeline. Plain data: callers copy it, walk the copy and keep
// the copy only when the walk succeeds.
struct TimelineCursor {
    std::uint64_t position = 0;        // frames into the current cycle
    std::uint64_t cycle_index = 0;     // next entry of the cycle list, or of the edge list in states 2 and 3
    std::uint64_t cycle_count = 0;     // cycles started after the first
    std::uint64_t total = 0;           // frames walked so far
    std::uint64_t start_mark = 0;      // absolute events before this time are held back to the cycle end
    std::uint64_t absolute_index = 0;  // next absolute event to deliver
    std::uint64_t held_back_index = 0; // next held-back absolute event to deliver
    std::uint8_t state = cursor_first_cycle;
    bool absolute_on = false;
    bool absolute_index_set = false;
};

}  // namespace velmora::rhythm
