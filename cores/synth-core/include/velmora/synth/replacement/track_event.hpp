#pragma once

#include <cstdint>

#include "velmora/synth/instrument/contract/performance_event.hpp"

namespace velmora::synth {

// An event for one track, tag byte first: 0..6 a performance event (its tag), 7 note-on by
// key, 8 note-off by key, 9 sustain, 10 release all, 11 silence all; other tags are ignored.
struct TrackEvent {
    std::uint8_t tag = 255;
    PerformanceEvent performance{PerformanceEvent::NoteOffById{}};  // tags 0..6
    float cents = 0.0f;            // 7
    float velocity = 0.0f;         // 7, 0..1
    std::uint8_t key = 0;          // 7, 8
    bool pedal_down = false;       // 9

    static PerformanceEvent idle() { return {PerformanceEvent::NoteOffById{}}; }
    static TrackEvent of(const PerformanceEvent& event) {
        return {static_cast<std::uint8_t>(event.tag()), event, 0.0f, 0.0f, 0, false};
    }
    static TrackEvent note_on(std::uint8_t key, float cents, float velocity) {
        return {7, idle(), cents, velocity, key, false};
    }
    static TrackEvent note_off(std::uint8_t key) { return {8, idle(), 0.0f, 0.0f, key, false}; }
    static TrackEvent sustain(bool down) { return {9, idle(), 0.0f, 0.0f, 0, down}; }
    static TrackEvent release_all() { return {10, idle(), 0.0f, 0.0f, 0, false}; }
    static TrackEvent silence_all() { return {11, idle(), 0.0f, 0.0f, 0, false}; }
};

}  // namespace velmora::synth
