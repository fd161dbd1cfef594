#pragma once

#include <cstdint>
#include <memory>

#include "velmora/synth/instrument/contract/instrument_factory.hpp"

namespace velmora::synth {

// What the factory hands a model's constructor: the sanitised rate and polyphony, the
// specification (the constructor reads and clamps its own settings record) and the clones of
// the shared assets the model keeps. The guitar string takes no polyphony (`polyphony` 0).
struct ModelRequest {
    float sample_rate = 48000.0f;
    std::uint32_t polyphony = 0;
    const InstrumentSpec* spec = nullptr;
    InstrumentAssets assets;
};

// Builds one fixed model; the piano's returns the finished instrument, which is never wrapped.
using ModelConstructor = std::unique_ptr<Instrument> (*)(ModelRequest request);
// Builds the modular instrument from `request.assets.modular_program`, inside the budget when
// one is given; its admission errors are the factory's result unchanged.
using ModularConstructor = InstrumentBuild (*)(ModelRequest request, const dsp::SynthesisMemoryBudget* budget,
                                               bool build_option);
// Whether the validated program plays polyphonically (its glide law 3) or as one mono voice.
using ProgramVoiceMode = bool (*)(const ModularProgram& program);

// One constructor per model tag, indexed by `InstrumentModel`; entry 0 is unused, the modular
// instrument has its own two entries.
struct ModelConstructors {
    ModularConstructor modular = nullptr;
    ProgramVoiceMode program_is_polyphonic = nullptr;
    ModelConstructor fixed[9] = {};
    // Whether the sampler can play the bank; a refused bank fails the build with
    // UnadmittedAssets. None: every bank is taken.
    bool (*check_sample)(const SampleBank* bank) = nullptr;
};

// The constructors the system builds with.
const ModelConstructors& built_in_model_constructors() noexcept;

namespace instrument_factory {

// The rate given to the constructors: not finite gives 48000, else clamped to [8000, 384000]
// and rounded to a whole number, halves away from zero.
float sanitize_rate(float sample_rate) noexcept;

// `build` over another constructor table (tests hand it fakes). Cold path.
InstrumentBuild build_with(const ModelConstructors& constructors, float sample_rate, const InstrumentSpec& spec,
                           std::uint32_t polyphony, const dsp::SynthesisMemoryBudget* budget, bool build_option);

}  // namespace instrument_factory

}  // namespace velmora::synth
