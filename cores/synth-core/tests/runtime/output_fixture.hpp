#pragma once

#include <cstdint>
#include <memory>

#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/output.hpp"

namespace velmora::synth::modular::testing {

// Resources holding only the shared return filters, as a reconstructed-source program has them.
inline PreparedResources shared_return_filters() {
    auto item = std::make_shared<SharedResource>();
    item->return_plan = std::make_unique<GeneratorReturnPlan>();
    GeneratorReturnPlan::complete(*item->return_plan);
    PreparedResources r;
    r.return_plan = std::move(item);
    return r;
}

// A graph-return stage takes `length` as its gain history, a legacy stage as its tap count.
inline OutputStage make_output_stage(bool graph, std::uint8_t oversampling, std::uint32_t length) {
    ModularProgram program;
    program.oversampling = oversampling;
    const PreparedResources resources = graph ? shared_return_filters() : PreparedResources{};
    return OutputStage::create(program, resources, OutputLayout{graph, length, 0, 0});
}

}  // namespace velmora::synth::modular::testing
