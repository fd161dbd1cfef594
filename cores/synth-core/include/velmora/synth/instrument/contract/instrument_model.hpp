#pragma once

#include <cstdint>
#include <variant>

#include "velmora/synth/instrument/contract/instrument_assets.hpp"
#include "velmora/synth/instrument/contract/performance_event.hpp"
#include "velmora/synth/instruments/fm/fm_settings.hpp"
#include "velmora/synth/instruments/model_settings.hpp"
#include "velmora/synth/instruments/piano/piano_settings.hpp"
#include "velmora/synth/instruments/strings/string_settings.hpp"
#include "velmora/synth/instruments/subtractive/subtractive_settings.hpp"
#include "velmora/synth/modular/mapping/modular_settings.hpp"

namespace velmora::synth {

// The tag of an `InstrumentSpec`.
enum class InstrumentModel : std::uint8_t {
    ModularPatch = 0,
    Subtractive = 1,
    Additive = 2,
    Fm = 3,
    Pluck = 4,
    Guitar = 5,
    Sampler = 6,
    Piano = 7,
    GuitarString = 8,
};

// The settings of model 0: one modular settings update (its kinds are numbered once, in
// `modular::SettingsUpdateKind`). The engine remembers the instrument-wide expression of an
// expression update per track and hands it to a replacement instrument.
using ModularSettingsUpdate = modular::ModularSettingsUpdate;

// A track's instrument settings: the model tag followed by that model's settings record. Each
// model adds its settings record to `settings` beside the modular update; `std::monostate`
// stands for a model whose record carries nothing here. `assets` holds the shared handles of
// the sampler, the sampled piano and the modular instrument.
struct InstrumentSpec {
    InstrumentModel model = InstrumentModel::Subtractive;
    std::variant<std::monostate, ModularSettingsUpdate, PianoSettings, FmSettings, SubtractiveSettings, AdditiveSettings,
                 PluckSettings, GuitarSettings, SamplerSettings, GuitarStringSettings>
        settings;
    InstrumentAssets assets;
};

}  // namespace velmora::synth
