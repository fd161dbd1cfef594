/*
 * Holds the table of model files this build knows by size and SHA-256, and answers whether a
 * model's files are all carried. The table is made once, on the first call to built_in, and
 * in_build only reads its entries.
 */
#include "velmora/onnx/model_pins.hpp"

// The build defines each pin from scripts/pins at configure time.
#ifndef VELMORA_PIN_NOTE_MODEL
#error "the build defines the model pins"
#endif

namespace velmora {
namespace {

ModelPin pin(std::string_view model, std::string_view file, std::uint64_t bytes, std::string_view sha256) {
    return ModelPin{model, file, bytes, std::string(sha256)};
}

}  // namespace

ModelRuntimeError ModelPin::not_in_build() const {
    return ModelRuntimeError::unavailable(std::string(model) + " (" + std::string(file) +
                                          ") is not available in this build, which carries no identity for it");
}

const ModelPins& ModelPins::built_in() {
    // Each VELMORA_PIN_ macro supplies the last two arguments of pin, the byte count and the
    // digest text. Entries are matched by position, so their order has to follow the members of
    // ModelPins.
    static const ModelPins pins{
        pin("the note model", "model.onnx", VELMORA_PIN_NOTE_MODEL),
        pin("the chord model's classifier", "btc-170-log-cqt.onnx", VELMORA_PIN_CHORD_CLASSIFIER),
        pin("the chord model's front end", "btc-170-cqt.onnx", VELMORA_PIN_CHORD_FRONT_END),
        pin("the six-stem separation model", "htdemucs_6s_fp16weights.onnx", VELMORA_PIN_STEM_MODEL),
        pin("the high-resolution piano model", "piano-model.xpak", VELMORA_PIN_PIANO_MODEL),
        pin("the sound-event classifier", "sound-event-model.onnx", VELMORA_PIN_SOUND_EVENTS),
    };
    return pins;
}

bool ModelPins::in_build(Model model) const {
    switch (model) {
        case Model::NoteModel: return note_model.carried();
        // The chord model is split over two files, so one pin without the other counts as absent.
        case Model::ChordModel: return chord_classifier.carried() && chord_front_end.carried();
        case Model::StemModel: return stem_model.carried();
        case Model::PianoModel: return piano_model.carried();
        case Model::SoundEvents: return sound_events.carried();
    }
    return false;
}

}  // namespace velmora
