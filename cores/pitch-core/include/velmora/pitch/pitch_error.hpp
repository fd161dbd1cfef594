#pragma once

#include <cstdint>
#include <string>

namespace velmora::pitch {

enum class PitchErrorCode : std::uint8_t {
    Audio,
    Cancelled,
    BackendUnavailable,
    AnalysisFailed,
};

// The failures of the note models. `detail` is the text of BackendUnavailable and
// AnalysisFailed, and the inner audio error's text for Audio.
struct PitchError {
    PitchErrorCode code = PitchErrorCode::AnalysisFailed;
    std::string detail;

    static PitchError cancelled() { return {PitchErrorCode::Cancelled, {}}; }
    static PitchError backend_unavailable(std::string text) {
        return {PitchErrorCode::BackendUnavailable, std::move(text)};
    }
    static PitchError analysis_failed(std::string text) {
        return {PitchErrorCode::AnalysisFailed, std::move(text)};
    }
};

std::string message(const PitchError& error);

}  // namespace velmora::pitch
