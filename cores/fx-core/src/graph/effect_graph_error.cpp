/*
 * Turns an effect graph error into text, passing storage and memory errors on to dsp::message and
 * adding the stored detail for invalid graphs.
 */
#include "velmora/fx/graph/effect_graph_error.hpp"

namespace velmora::fx {

std::string message(const EffectGraphError& error) {
    switch (error.code) {
        case EffectGraphErrorCode::Storage: return dsp::message(error.storage);
        case EffectGraphErrorCode::Memory: return dsp::message(error.memory);
        case EffectGraphErrorCode::Invalid: return "invalid effect graph: " + error.text;
        case EffectGraphErrorCode::LimitExceeded: return "effect graph exceeds its document/node/connection/history limit";
        case EffectGraphErrorCode::UnsupportedSchema: return "unsupported effect graph schema";
        // The missing blank between "finite" and "8" is part of the text.
        case EffectGraphErrorCode::SampleRate: return "effect graph sample rate must be finite8..=384kHz";
        case EffectGraphErrorCode::UnequalStereoLengths: return "effect block has unequal stereo lengths";
    }
    // Reached when the code matches none of the cases; leaving out a default lets the compiler
    // warn about an unhandled enumerator.
    return "effect graph error";
}

}  // namespace velmora::fx
