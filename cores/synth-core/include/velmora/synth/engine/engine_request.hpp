#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "velmora/synth/instrument/contract/instrument_model.hpp"

namespace velmora::synth {

// One note of a track's note list, in frames of the engine rate.
struct ScheduledNote {
    std::uint64_t start_frame = 0;      // the note-on
    std::uint64_t duration_frames = 1;  // note-on to note-off
    float detune_cents = 0.0f;          // −1200..1200
    float velocity = 0.0f;              // 0..1
    std::uint8_t key = 60;              // 0..127
    friend bool operator==(const ScheduledNote&, const ScheduledNote&) = default;
};

// A playback change, at engine construction or between two blocks.
enum class PlaybackKind : std::uint8_t { LoopOff = 0, Loop = 1, Play = 2, Stop = 3, Seek = 4 };

struct PlaybackAction {
    PlaybackKind kind = PlaybackKind::LoopOff;
    std::uint64_t start_frame = 0;  // Loop
    std::uint64_t end_frame = 0;    // Loop
    std::uint64_t frame = 0;        // Seek

    static constexpr PlaybackAction loop_off() { return {PlaybackKind::LoopOff}; }
    static constexpr PlaybackAction loop(std::uint64_t start, std::uint64_t end) {
        return {PlaybackKind::Loop, start, end, 0};
    }
    static constexpr PlaybackAction play() { return {PlaybackKind::Play}; }
    static constexpr PlaybackAction stop() { return {PlaybackKind::Stop}; }
    static constexpr PlaybackAction seek(std::uint64_t frame) { return {PlaybackKind::Seek, 0, 0, frame}; }
    friend bool operator==(const PlaybackAction&, const PlaybackAction&) = default;
};

// The musical clock an engine starts from; validated at construction.
struct TransportSpec {
    std::optional<double> start_beat;
    std::optional<double> tempo_bpm;
    std::optional<bool> running;
};

struct TrackSpec {
    InstrumentSpec instrument;
    std::uint64_t polyphony = 0;  // 0: the model's default
    std::optional<std::vector<ScheduledNote>> notes;  // sorted by start frame
    std::uint64_t content_end_frame = 0;  // counts only with notes
    float gain = 1.0f;                    // non-finite 1, then 0..4
};

// Everything an engine is built from; construction consumes it.
struct EngineRequest {
    PlaybackAction initial_action;
    std::optional<TransportSpec> transport;
    std::vector<TrackSpec> tracks;
    std::uint64_t voice_limit = 0;  // 0: 128, else 8..1024
    float master_gain = 1.0f;       // non-finite 1, then 0..4
};

}  // namespace velmora::synth
