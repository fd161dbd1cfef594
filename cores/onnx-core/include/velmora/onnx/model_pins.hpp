#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/onnx/model_runtime_error.hpp"

namespace velmora {

// The expected content of one model file: its byte size and lower-case SHA-256, constants of that
// file (of a placed file's unpacked content; of a file carried in the program, as it is). The
// build reads them from the file's pin (scripts/pins); a build that could not have the file
// carries no identity for it, and the model is then not available, whatever file is placed.
struct ModelPin {
    std::string_view model;  // what the model is, for messages
    std::string_view file;   // the file's name
    std::uint64_t bytes = 0;
    std::string sha256;      // empty when this build carries no identity for the file

    bool carried() const { return !sha256.empty(); }
    // Unavailable, naming the model and saying that this build carries no identity for it.
    ModelRuntimeError not_in_build() const;
};

// The models a recording's analysis may use, as the resource status and the status line name them.
enum class Model : std::uint8_t { NoteModel, ChordModel, StemModel, PianoModel, SoundEvents };

// The pins of every model file the program knows.
struct ModelPins {
    ModelPin note_model;
    ModelPin chord_classifier;
    ModelPin chord_front_end;
    ModelPin stem_model;
    ModelPin piano_model;
    ModelPin sound_events;

    // The pins this build was made with.
    static const ModelPins& built_in();
    // Whether every file of the model is pinned.
    bool in_build(Model model) const;
};

}  // namespace velmora
