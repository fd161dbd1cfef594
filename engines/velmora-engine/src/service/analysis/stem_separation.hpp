#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "velmora/demix/separation.hpp"
#include "velmora/demix/separation_error.hpp"
#include "velmora/demix/separator.hpp"
#include "velmora/demix/stem_file_set.hpp"
#include "velmora/engine/scratch_folder.hpp"
#include "velmora/onnx/runtime_identity.hpp"
#include "velmora/pcm/audio_buffer.hpp"

// The stem separator as the analysis uses it.
namespace velmora::separation {

using scratch::ScratchFolder;

// Checks the request, binds the verified runtime and proves the model file by its digest.
std::expected<demix::UniversalSeparator, engine::EngineError> open_separator(const std::filesystem::path& model,
                                                                     const OnnxRuntimeIdentity& runtime,
                                                                     const demix::SeparationOptions& options);

// The separator's whole run over a recording: estimate, scratch space, model, stem files.
using SeparatorRun = std::function<std::expected<std::vector<demix::StemFile>, demix::SeparationError>(
    const pcm::AudioBuffer& recording, const std::filesystem::path& scratch, const demix::SeparationOptions& options)>;

// The run of `separator` through the six-stem separator of the stem component.
SeparatorRun model_run(demix::UniversalSeparator separator);

// Runs the separator guarded against anything the model code throws, which becomes the
// separator's inference failure; then collects the six stem files it wrote.
std::expected<demix::StemFileSet, engine::EngineError> run_streaming_separator(const SeparatorRun& run,
                                                                       const pcm::AudioBuffer& recording,
                                                                       const std::filesystem::path& scratch,
                                                                       const demix::SeparationOptions& options);

}  // namespace velmora::separation
