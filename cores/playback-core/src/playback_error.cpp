/*
 * Turns a playback error into one line of text. The error code picks the wording and which other
 * field is added: the text, the milliseconds, the sample rate or the byte count.
 */
#include "velmora/playback/playback_error.hpp"

namespace velmora::playback {

std::string message(const PlaybackError& e) {
    switch (e.code) {
    case PlaybackErrorCode::Device: return "audio device error: " + e.text;
    case PlaybackErrorCode::Stream: return "audio stream error: " + e.text;
    case PlaybackErrorCode::StartTimedOut:
        return "audio stream start timed out after " + std::to_string(e.milliseconds) + " ms";
    case PlaybackErrorCode::InvalidInput: return "invalid input: " + e.text;
    case PlaybackErrorCode::Io: return "io error: " + e.text;
    case PlaybackErrorCode::UnsupportedChannelLayout: return "unsupported channel layout: " + e.text;
    case PlaybackErrorCode::UnsupportedSampleRate: return "unsupported sample rate: " + std::to_string(e.sample_rate);
    case PlaybackErrorCode::ResampleFailed: return "resample failed: " + e.text;
    case PlaybackErrorCode::AllocationFailed:
        return "audio allocation failed for " + e.text + " (" + std::to_string(e.bytes) + " bytes requested)";
    case PlaybackErrorCode::BackendUnavailable: return "backend unavailable: " + e.text;
    }
    // Reached only by a value outside the listed codes; leaving out a default lets compilers warn
    // when a new code has no case.
    return "audio stream error: unknown playback failure";
}

}  // namespace velmora::playback
