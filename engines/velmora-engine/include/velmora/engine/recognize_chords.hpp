#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "velmora/cancel_flag.hpp"
#include "velmora/engine/engine_error.hpp"
#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/project/project.hpp"

namespace velmora::harmony {

// Chords and key recognised in a recording, for the caller to install into the project.
struct RecognizedHarmony {
    std::vector<project::Chord> chords;  // in ticks of the project's clock, within its end_tick
    std::optional<project::TonalKey> key;
    bool chord_model_not_in_build = false;  // spectral chords only: this build has no chord model
};

// The audio road of the harmony service over the mono 22,050 Hz mix: tonal features, a key
// over time, and the spectral chord analysis, combined with the chord model's frame posteriors
// when the chord model files are present (a present model that cannot be loaded or run fails).
// A build that carries no identity for the chord model recognises spectral chords only, and
// says so.
// Reads the project's clock and end_tick only. Stops with "Operation cancelled." once `cancel`
// is set (checked between steps and before each 10 s chunk of the chord model); otherwise the
// first failing step's text.
std::expected<RecognizedHarmony, engine::EngineError> recognize_chords(const pcm::AudioBuffer& mix,
                                                               const project::Project& project,
                                                               const CancelFlag& cancel);

}  // namespace velmora::harmony
