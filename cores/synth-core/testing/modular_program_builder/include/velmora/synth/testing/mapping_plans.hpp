#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/modular/mapping/mapping_install.hpp"

namespace velmora::synth::modular {
class ModularInstrument;
}

// Test-only: nothing in the product prepares a mapping install, so tests and benchmarks make
// consistent plans from two builder programs of one node layout.
namespace velmora::synth::testing {

struct RemapCredit {
    dsp::StorageSize retired;
    dsp::StorageSize incoming;
};

// A plan from `from` (the program `instrument` runs) to `to`: a control entry for every base
// value that differs and for every mapping default of `to`, null overlays for `changed_nodes`
// and, with a budget, the credit reserved from it (for both copies when the instrument has a
// staging store, whose cold twin gets its own items).
std::shared_ptr<modular::MappingInstallPlan> remap_plan(const modular::ModularInstrument& instrument,
                                                        std::shared_ptr<const modular::ModularProgram> from,
                                                        std::shared_ptr<const modular::ModularProgram> to,
                                                        std::vector<std::uint64_t> changed_nodes,
                                                        const dsp::SynthesisMemoryBudget* budget = nullptr,
                                                        RemapCredit credit = {});

}  // namespace velmora::synth::testing
