/*
 * Turns a PitchError into one line of text: audio errors use the PCM layer's wording, cancellation
 * a fixed phrase, the others a prefix plus their detail.
 */
#include "velmora/pitch/pitch_error.hpp"

namespace velmora::pitch {

std::string message(const PitchError& error) {
    switch (error.code) {
    case PitchErrorCode::Audio: return pcm::message(error.audio);
    case PitchErrorCode::Cancelled: return "operation cancelled";
    case PitchErrorCode::BackendUnavailable: return "backend unavailable: " + error.detail;
    case PitchErrorCode::AnalysisFailed: return "analysis failed: " + error.detail;
    }
    return "analysis failed: " + error.detail;
}

}  // namespace velmora::pitch
