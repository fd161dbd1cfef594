#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "velmora/onnx/model_lookup.hpp"
#include "velmora/onnx/runtime_identity.hpp"
#include "velmora/onnx/session.hpp"
#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/pitch/basic_pitch_windows.hpp"
#include "velmora/pitch/key_activations.hpp"
#include "velmora/pitch/pitch_error.hpp"
#include "velmora/pitch/transcription.hpp"

namespace velmora::pitch {

namespace basic_pitch {

// Whether the note model file is present, reported with the digest of its pin (the model that
// set-up converts from the published weights); the file is not hashed here.
velmora::basic_pitch::ModelStatus model_status(const velmora::basic_pitch::ModelSearch& search);

// Binds the verified runtime and opens a session on the model with 2 to 6 intra-op threads.
std::expected<onnx::Session, PitchError> open_session(const std::filesystem::path& model,
                                                      const OnnxRuntimeIdentity& runtime);

// Runs a recording (any rate and layout) through the model in overlapping windows. Cancelling
// `cancel` terminates a run in progress. Nothing partial is returned with an error.
std::expected<KeyActivations, PitchError> transcribe(onnx::Session& session, const pcm::AudioBuffer& audio,
                                                     CancelFlag& cancel, const Progress& progress);

}  // namespace basic_pitch

namespace tensor_output {

// Finds the named output of one run and appends its kept rows (see append_rows).
std::expected<void, PitchError> read_rows(const onnx::RunOutputs& outputs, std::string_view name,
                                          std::vector<float>& target);

}  // namespace tensor_output

}  // namespace velmora::pitch
