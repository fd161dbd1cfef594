#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/modular/control_law.hpp"
#include "velmora/synth/modular/nodes/build_plan.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/modular/storage/storage_recipe.hpp"
#include "velmora/synth/modular/storage/template_layout.hpp"
#include "velmora/synth/voice/voice_bank.hpp"

namespace velmora::synth::modular {

// What a build is asked for beside the program and the rate.
struct BuildInputs {
    std::uint32_t polyphony = 1;
    const NodeAssets* assets = nullptr;  // none: the program binds no asset
    bool staging = false;                // make the staging store even when no node needs it
};

// A modular instrument's build plan (`ModularInstrument::plan_build`): the compiled program, the
// macro values, the internal rate, the wavetable templates' entries with their mip sizing, the
// Granular nodes' grain pool and the totals the build reserves. Everything in it is kept by the
// instrument it builds, so planning allocates only what the build holds.
struct BuildPlan {
    std::shared_ptr<const VoicePlan> program;
    MacroValues macros;
    double internal_rate = 48000.0;
    TemplateSlots<TemplateEntry> wavetables;
    GrainPool grains;
    BuildTotals totals;

    // How the build lays these out: the storage recipe, the bank's form, whether it makes the
    // staging store, the instrument's and the resources' shares of the one reservation (the
    // voice plan and the instrument's handle, which a twin shares, among the resources), and the
    // mapping and kind lists the control laws read.
    StorageRecipe recipe;
    BankPlan bank;
    bool staging = false;
    dsp::StorageSize instrument;
    dsp::StorageSize once;
    dsp::StorageSize resources;
    const NodeAssets* assets = nullptr;
    std::vector<MacroMapping> mappings;
    std::vector<NodeKind> kinds;
};

}  // namespace velmora::synth::modular
