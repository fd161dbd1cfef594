#pragma once

#include <memory>

namespace velmora::synth {

// The shared assets an `InstrumentSpec` may carry. Each record belongs to the model that
// reads it; the `InstrumentSpec` only holds counted handles, which the factory clones into the
// instrument so that one bank or program can serve the instruments of several tracks.
struct SampleBank;
struct PianoBank;
struct PianoStreamingRuntime;
namespace modular {
struct ModularProgram;
struct NodeAssets;
}
using modular::ModularProgram;

struct InstrumentAssets {
    std::shared_ptr<const SampleBank> sample_bank;                 // sampler
    std::shared_ptr<const PianoBank> piano_bank;                   // sampled piano, with the runtime
    std::shared_ptr<const PianoStreamingRuntime> piano_streaming;  // sampled piano, with the bank
    std::shared_ptr<const ModularProgram> modular_program;         // modular instrument, validated
    // The modular instrument's wavetable, spectral and sample nodes bind these by asset index.
    std::shared_ptr<const modular::NodeAssets> modular_assets;
};

}  // namespace velmora::synth
