#pragma once

#include <cstdint>
#include <string>

namespace velmora::playback {

enum class PlaybackErrorCode : std::uint8_t {
    Device,
    Stream,
    StartTimedOut,
    InvalidInput,
    Io,
    UnsupportedChannelLayout,
    UnsupportedSampleRate,
    ResampleFailed,
    AllocationFailed,
    BackendUnavailable,
};

// A failure of playback start-up. `text` is the payload of the text variants (for
// AllocationFailed: what was being allocated); the numbers belong to the variants named.
struct PlaybackError {
    PlaybackErrorCode code = PlaybackErrorCode::Stream;
    std::string text;
    std::uint64_t milliseconds = 0;  // StartTimedOut
    std::uint32_t sample_rate = 0;   // UnsupportedSampleRate
    std::uint64_t bytes = 0;         // AllocationFailed

    static PlaybackError with_text(PlaybackErrorCode code, std::string text) {
        PlaybackError e;
        e.code = code;
        e.text = std::move(text);
        return e;
    }
    static PlaybackError unsupported_sample_rate(std::uint32_t rate) {
        PlaybackError e;
        e.code = PlaybackErrorCode::UnsupportedSampleRate;
        e.sample_rate = rate;
        return e;
    }
    static PlaybackError start_timed_out(std::uint64_t ms) {
        PlaybackError e;
        e.code = PlaybackErrorCode::StartTimedOut;
        e.milliseconds = ms;
        return e;
    }
    static PlaybackError allocation_failed(std::string what, std::uint64_t bytes) {
        PlaybackError e;
        e.code = PlaybackErrorCode::AllocationFailed;
        e.text = std::move(what);
        e.bytes = bytes;
        return e;
    }
    friend bool operator==(const PlaybackError&, const PlaybackError&) = default;
};

// The display text, for example "unsupported sample rate: 0".
std::string message(const PlaybackError& error);

}  // namespace velmora::playback
