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
    return {{velmora_piano_model_begin, static_cast<std::size_t>(velmora_piano_model_end - velmora_piano_model_begin)},
            VELMORA_PIANO_MODEL_BYTES,
            VELMORA_PIANO_MODEL_SHA256};
#else
    return {};
#endif
}

EmbeddedModel sound_event_graph() {
#ifdef VELMORA_SOUND_EVENT_MODEL_FILE
    return {{velmora_sound_event_model_begin,
             static_cast<std::size_t>(velmora_sound_event_model_end - velmora_sound_event_model_begin)},
            VELMORA_SOUND_EVENT_MODEL_BYTES,
            VELMORA_SOUND_EVENT_MODEL_SHA256};
#else
    return {};
#endif
}

std::expected<std::span<const std::uint8_t>, std::string> checked(const EmbeddedModel& model) {
    if (model.bytes.size() != model.expected_bytes) {
        return std::unexpected("has " + std::to_string(model.bytes.size()) + " bytes, expected " +
                               std::to_string(model.expected_bytes));
    }
    if (packed::hex(packed::sha256(model.bytes)) != std::string_view(model.expected_sha256)) {
        return std::unexpected(std::string("does not match its SHA-256"));
    }
    return model.bytes;
}

}  // namespace velmora::pitch::embedded
