/*
 * Hands out two model files that were assembled into the program, each as a view of its bytes
 * paired with its pin. A model left out at build time still yields its pin, with an empty view, so
 * callers test the bytes or let checked() report the absence.
 */
#include "embedded_models.hpp"

#include <string_view>

#include "velmora/base/incbin.hpp"
#include "velmora/onnx/packed_model.hpp"

// Model files given at build time are assembled into the program.

#ifdef VELMORA_PIANO_MODEL_FILE
VELMORA_INCBIN(velmora_piano_model, VELMORA_PIANO_MODEL_FILE);
extern "C" {
extern const unsigned char velmora_piano_model_begin[];
extern const unsigned char velmora_piano_model_end[];
}
#endif

#ifdef VELMORA_SOUND_EVENT_MODEL_FILE
VELMORA_INCBIN(velmora_sound_event_model, VELMORA_SOUND_EVENT_MODEL_FILE);
extern "C" {
extern const unsigned char velmora_sound_event_model_begin[];
extern const unsigned char velmora_sound_event_model_end[];
}
#endif

namespace velmora::pitch::embedded {

EmbeddedModel piano_container() {
#ifdef VELMORA_PIANO_MODEL_FILE
    // The length is the distance between the begin and end symbols. The view points at program
    // data, so it stays valid for the whole run and nobody frees it.
    return {{velmora_piano_model_begin, static_cast<std::size_t>(velmora_piano_model_end - velmora_piano_model_begin)},
            ModelPins::built_in().piano_model};
#else
    return {{}, ModelPins::built_in().piano_model};
#endif
}

EmbeddedModel sound_event_graph() {
#ifdef VELMORA_SOUND_EVENT_MODEL_FILE
    return {{velmora_sound_event_model_begin,
             static_cast<std::size_t>(velmora_sound_event_model_end - velmora_sound_event_model_begin)},
            ModelPins::built_in().sound_events};
#else
    return {{}, ModelPins::built_in().sound_events};
#endif
}

// Tests go from cheap to costly: presence in the pin, then size, then the digest over the whole
// model. On success the caller gets the same view back, not a copy.
std::expected<std::span<const std::uint8_t>, std::string> checked(const EmbeddedModel& model) {
    const ModelPin& pin = model.pin;
    if (!pin.carried()) return std::unexpected(message(pin.not_in_build()));
    const std::string name = std::string(pin.model) + " (" + std::string(pin.file) + ")";
    if (model.bytes.size() != pin.bytes) {
        return std::unexpected(name + " has " + std::to_string(model.bytes.size()) + " bytes, its pin " +
                               std::to_string(pin.bytes));
    }
    if (packed::hex(packed::sha256(model.bytes)) != pin.sha256) {
        return std::unexpected(name + " does not match its pinned SHA-256");
    }
    return model.bytes;
}

}  // namespace velmora::pitch::embedded
