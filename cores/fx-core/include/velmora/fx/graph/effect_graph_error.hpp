#pragma once

#include <cstdint>
#include <string>

#include "velmora/dsp/memory.hpp"

namespace velmora::fx {

// The variants of the one error of the effects graph, in declaration order. Validation raises
// only UnsupportedSchema, LimitExceeded and Invalid; block processing only UnequalStereoLengths.
enum class EffectGraphErrorCode : std::uint8_t {
    Storage,
    Memory,
    Invalid,
    LimitExceeded,
    UnsupportedSchema,
    SampleRate,
    UnequalStereoLengths,
};

// `text` is the payload of Invalid, `storage` of Storage, `memory` of Memory.
struct EffectGraphError {
    EffectGraphErrorCode code = EffectGraphErrorCode::Invalid;
    std::string text;
    dsp::SynthesisStorageError storage = dsp::SynthesisStorageError::InvalidShape;
    dsp::SynthesisMemoryError memory;

    static EffectGraphError of(EffectGraphErrorCode code) {
        EffectGraphError e;
        e.code = code;
        return e;
    }
    static EffectGraphError invalid(std::string text) {
        EffectGraphError e;
        e.code = EffectGraphErrorCode::Invalid;
        e.text = std::move(text);
        return e;
    }
    static EffectGraphError from_storage(dsp::SynthesisStorageError error) {
        EffectGraphError e;
        e.code = EffectGraphErrorCode::Storage;
        e.storage = error;
        return e;
    }
    static EffectGraphError from_memory(const dsp::SynthesisMemoryError& error) {
        EffectGraphError e;
        e.code = EffectGraphErrorCode::Memory;
        e.memory = error;
        return e;
    }

    friend bool operator==(const EffectGraphError&, const EffectGraphError&) = default;
};

// The fixed display text: the payload's text for Storage and Memory, "invalid effect graph: "
// and the text for Invalid, the variant's own text otherwise.
std::string message(const EffectGraphError& error);

}  // namespace velmora::fx
