/*
 * Builds a mapping install plan by comparing two programs node by node and slot by slot. The plan
 * collects voice items, control updates for the differences, the mapping defaults, the old and new
 * programs and, with a budget, the memory claims.
 */
#include "velmora/synth/testing/mapping_plans.hpp"

#include <utility>

#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/modular/program.hpp"

namespace velmora::synth::testing {

using namespace modular;

std::shared_ptr<modular::MappingInstallPlan> remap_plan(const ModularInstrument& instrument,
                                               std::shared_ptr<const ModularProgram> from,
                                               std::shared_ptr<const ModularProgram> to,
                                               std::vector<std::uint64_t> changed_nodes,
                                               const dsp::SynthesisMemoryBudget* budget, RemapCredit credit) {
    auto p = std::make_shared<modular::MappingInstallPlan>();
    p->sample_rate = instrument.sample_rate();
    p->changed_nodes = std::move(changed_nodes);
    p->items_per_copy = instrument.voice_count();
    p->has_twin = instrument.has_staging() ? 1 : 0;
    // With a staging store each voice gets two items, so 4 voices make 8. The overlay count is
    // read from the plan because `changed_nodes` has already been moved from.
    for (std::uint32_t i = 0; i < (p->has_twin + 1u) * instrument.voice_count(); ++i)
        p->add_voice_item(to, std::vector<std::unique_ptr<EffectiveOverlay>>(p->changed_nodes.size()));
    // Nodes are paired by position, not by id, and what lies beyond the shorter program or value
    // list is skipped; both programs must share one node layout.
    for (std::size_t j = 0; j < to->nodes.size() && j < from->nodes.size(); ++j) {
        const auto specs = to->nodes[j].kind.parameter_specs();
        const auto& next = to->nodes[j].values;
        for (std::size_t k = 0; k < specs.size() && k < next.size() && k < from->nodes[j].values.size(); ++k) {
            if (next[k] == from->nodes[j].values[k]) continue;
            const std::uint64_t address = ParameterAddress::make(to->nodes[j].id.value, specs[k].role, specs[k].index);
            // The new value's precision picks the update type, even if the old value had another.
            if (next[k].is_binary64()) {
                p->controls.push_back({ParameterUpdate64{next[k].as_f64(), address}});
            } else {
                p->controls.push_back({ParameterUpdate32{next[k].as_f32(), address}});
            }
        }
    }
    for (const ProgramMapping& m : to->mappings) {
        if (m.default_value.is_binary64()) {
            p->controls.push_back({MacroUpdate64{m.default_value.as_f64(), m.id}});
        } else {
            p->controls.push_back({MacroUpdate32{m.id, m.default_value.as_f32()}});
        }
    }
    p->control_mappings = control_mappings_of(*to);
    p->old_program = std::move(from);
    p->live_program = to;
    if (p->has_twin != 0) {
        p->twin_program = to;
        p->twin_control_mappings = control_mappings_of(*to);
    }
    // Moved last, since the lines above still read or copy `to`.
    p->new_program = std::move(to);
    if (budget != nullptr) {
        p->budget = *budget;
        p->retired_credit = credit.retired;
        p->new_credit = credit.incoming;
        const std::uint64_t copies = p->has_twin + 1u;
        // The result is dereferenced unchecked, so the budget must have room for the credit times
        // the copies. The retired claims start at zero bytes.
        p->claim = std::move(*budget->reserve(credit.incoming.bytes * copies, credit.incoming.allocations * copies));
        p->retired_claim = std::move(*budget->reserve(0, 0));
        p->twin_retired_claim = std::move(*budget->reserve(0, 0));
    }
    return p;
}

}  // namespace velmora::synth::testing
