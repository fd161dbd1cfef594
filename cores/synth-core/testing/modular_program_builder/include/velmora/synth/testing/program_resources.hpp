#pragma once

#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/program.hpp"

namespace velmora::synth::modular {
struct VoicePlan;
}

// Test-only: the resources a voice of a program asks for, with stand-in assets (a sine table, a
// two-frame spectrum of 64 partials, a second of looping tone), so that every node kind of the
// builder's programs builds and renders.
namespace velmora::synth::testing {

// The stand-in assets at index 0, which the voice plan binds every asset node to.
const modular::NodeAssets& stand_in_assets();

// A 16-harmonic saw in two levels (16 and 4 harmonics) compiled as a moment bank for
// 32 × `internal_rate`, made once per rate.
std::shared_ptr<const modular::MomentBank> stand_in_moment_bank(double internal_rate);

// The stand-in assets, a band-limited saw's moment bank compiled for the plan's internal rate,
// and each Granular node's window plan at that rate.
modular::ResourceRequest resource_request(const modular::ModularProgram& program, const modular::VoicePlan& plan);

// The same program with every value, mapping default and edge amount widened and binary64
// signals.
modular::ModularProgram widened(modular::ModularProgram program);

// The plan's shared resources built without a budget.
modular::ResourcePlan resource_plan(const modular::ModularProgram& program, const modular::VoicePlan& plan);

}  // namespace velmora::synth::testing
