#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "velmora/cancel_flag.hpp"
#include "velmora/engine/engine_error.hpp"
#include "velmora/engine/job.hpp"
#include "velmora/onnx/model_pins.hpp"
#include "velmora/pcm/recording_set.hpp"
#include "velmora/project/project.hpp"

namespace velmora::analysis {

// Input of the analysis, passed by value.
struct AnalysisSettings {
    float sensitivity = 0.5f;  // nominally 0..1; 0.5 is neutral
    std::uint8_t split = 60;   // MIDI pitch dividing the hands
    bool separate = false;     // a song: separate the keyboard stem first
};

// Output of the analysis.
struct AnalysisResult {
    project::Project project;
    pcm::RecordingSet recordings;
    bool weak_keyboard_stem = false;
    // The models this build carries no identity for whose absence changed the analysis (a song
    // read as a keyboard take, no piano-model pass, spectral chords only), in `Model` order.
    std::vector<Model> models_not_in_build;
};

// The recording analysis (original clip present in the set) as the analysis job runs it: reports
// through `progress`, stops between steps once `cancel` is set and returns the failure text.
using AnalyzeRecording = std::function<std::expected<AnalysisResult, engine::EngineError>(
    pcm::RecordingSet recordings, std::string title, AnalysisSettings settings, const CancelFlag& cancel,
    engine::JobProgress& progress)>;

}  // namespace velmora::analysis
