#pragma once

#include <cstdint>
#include <string>

#include "velmora/pcm/pcm_error.hpp"

namespace velmora::pitch {

enum class PitchErrorCode : std::uint8_t {
    Audio,
    Cancelled,
    BackendUnavailable,
    AnalysisFailed,
};

// The failures of the note models. `audio` is the payload of Audio; `detail` the text of
// BackendUnavailable and AnalysisFailed.
struct PitchError {
    PitchErrorCode code = PitchErrorCode::AnalysisFailed;
    std::string detail;
    pcm::PcmError audio;

    static PitchError from_audio(pcm::PcmError error) {
        return {PitchErrorCode::Audio, {}, std::move(error)};
    }
    static PitchError cancelled() { return {PitchErrorCode::Cancelled, {}, {}}; }
    static PitchError backend_unavailable(std::string text) {
        return {PitchErrorCode::BackendUnavailable, std::move(text), {}};
    }
    static PitchError analysis_failed(std::string text) {
        return {PitchErrorCode::AnalysisFailed, std::move(text), {}};
    }
};

// Audio gives the inner audio error's text unchanged.
std::string message(const PitchError& error);

}  // namespace velmora::pitch
