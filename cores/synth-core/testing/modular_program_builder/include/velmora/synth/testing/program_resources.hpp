#pragma once

#include <optional>

#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/program.hpp"

namespace velmora::synth::modular {
struct VoicePlan;
}

// Test-only: the resources a voice of a program asks for, with stand-in assets (a sine table, a
// two-frame spectrum of 64 partials, a second of looping tone), so that every node kind of the
// builder's programs builds and renders.
namespace velmora::synth::testing {

// The stand-in assets at index 0, which the voice plan binds every asset node to, with the saw's
// reconstruction template for Moment20 wavetables.
const modular::NodeAssets& stand_in_assets();

// A 16-harmonic saw in two levels (16 and 4 harmonics) as a wavetable reconstruction template,
// made once.
std::shared_ptr<const phase_reconstruction::WavetableTemplate> stand_in_moment_template();

// The stand-in assets and each Granular node's window plan at the plan's internal rate.
modular::ResourceRequest resource_request(const modular::ModularProgram& program, const modular::VoicePlan& plan);

// The same program with every value, modulation term, mapping default and edge amount widened
// and binary64 signals.
modular::ModularProgram widened(modular::ModularProgram program);

// The plan's shared resources built without a budget.
modular::ResourcePlan resource_plan(const modular::ModularProgram& program, const modular::VoicePlan& plan);

// An engine of one modular track (factory model 0) that plays `program` with `polyphony` voices
// and the node assets `assets`, built as the product builds it, within `budget` when one is given;
// the engine's refusal otherwise.
std::expected<Engine, InstrumentBuildError> modular_engine(
    modular::ModularProgram program, float sample_rate, std::uint64_t polyphony = 4,
    std::shared_ptr<const modular::NodeAssets> assets = {},
    const std::optional<dsp::SynthesisMemoryBudget>& budget = std::nullopt);

}  // namespace velmora::synth::testing
