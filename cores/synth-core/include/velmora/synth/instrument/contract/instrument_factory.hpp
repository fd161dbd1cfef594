#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "velmora/synth/instrument/contract/errors.hpp"
#include "velmora/synth/instrument/contract/instrument.hpp"
#include "velmora/synth/instrument/contract/instrument_model.hpp"

namespace velmora::synth {

using InstrumentBuild = std::expected<std::unique_ptr<Instrument>, AdmissionError>;

// The shape of the instrument factory, so that engine construction can be handed a fake.
// Arguments: the sample rate, the `InstrumentSpec`, the polyphony given beside it (0: none given),
// an optional shared memory budget (null: none) and a flag passed only to the modular builder.
using InstrumentFactoryFunction = InstrumentBuild (*)(float sample_rate, const InstrumentSpec& spec,
                                                      std::uint32_t polyphony,
                                                      const dsp::SynthesisMemoryBudget* budget, bool build_option);

namespace instrument_factory {

// Builds the instrument the `InstrumentSpec` tag names, inside the sustain adapter for every
// model but the piano. Only the modular build and the sampler can fail: the sampler's bank is
// refused with UnadmittedAssets when it cannot be played, and a budget given for any other
// model than the modular one with UnsupportedInstrument. Cold path.
InstrumentBuild build(float sample_rate, const InstrumentSpec& spec, std::uint32_t polyphony,
                      const dsp::SynthesisMemoryBudget* budget, bool build_option);

}  // namespace instrument_factory

}  // namespace velmora::synth
