/*
 * Wraps a compiled effect graph runtime as an effect chain and supplies the builder that makes
 * such chains. Building takes two steps: set_up plans the graph and reports its storage and
 * latency, then compile consumes that plan. When one chain replaces another, can_hand_over_to has
 * to answer true before hand_over_to is called, because the latter treats a failure as fatal.
 */
#include "velmora/synth/engine/effect_graph_chain.hpp"

#include <array>
#include <bit>
#include <memory>

#include "velmora/fx/graph/effect_graph_plan.hpp"
#include "velmora/synth/engine/insert_chain.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

namespace {

// Null for a chain of another type, which callers take as "no state to hand over".
const fx::EffectGraphRuntime* runtime_of(const EffectChain& chain) {
    const auto* graph = dynamic_cast<const EffectGraphChain*>(&chain);
    return graph == nullptr ? nullptr : &graph->runtime();
}

class EffectGraphBuilder final : public EffectRuntimeBuilder {
public:
    std::expected<EffectSetup, fx::EffectGraphError> set_up(const fx::EffectBus& bus,
                                                            float sample_rate) const override {
        auto plan = fx::EffectGraph::build(bus.document, sample_rate);
        if (!plan) return std::unexpected(std::move(plan.error()));
        // The chain's own record beside what the runtime allocates.
        const std::array<fx::StorageRequirement, 2> parts{plan->storage,
                                                          fx::StorageRequirement{sizeof(EffectGraphChain), 1}};
        const auto total = fx::StorageRequirement::sum(parts);
        if (!total) return std::unexpected(total.error());
        EffectSetup setup;
        setup.bytes = total->bytes;
        setup.allocations = total->allocations;
        // Latency and storage are read before the plan is moved into the setup on the next line.
        setup.latency = plan->latency;
        setup.plan = std::move(*plan);
        return setup;
    }

    std::expected<std::unique_ptr<EffectChain>, fx::EffectGraphError> compile(const fx::EffectBus&,
                                                                              EffectSetup& setup,
                                                                              float) const override {
        // A setup can be compiled once. Moving from an optional leaves it engaged, so the reset
        // below is what makes a second compile stop here instead of using a moved-from plan.
        if (!setup.plan) fatal("an effect bus compiled once from its own plan");
        fx::EffectGraphRuntime runtime = fx::EffectGraph::compile(std::move(*setup.plan));
        setup.plan.reset();
        return std::make_unique<EffectGraphChain>(std::move(runtime));
    }
};

}  // namespace

// The incoming runtime is the first argument and this one, the source of the state, the second;
// hand_over_to keeps the same order.
bool EffectGraphChain::can_hand_over_to(const EffectChain& incoming) const noexcept {
    const fx::EffectGraphRuntime* next = runtime_of(incoming);
    return next != nullptr && fx::EffectGraphRuntime::can_hand_over_state(*next, runtime_);
}

void EffectGraphChain::hand_over_to(EffectChain& incoming) noexcept {
    auto* next = dynamic_cast<EffectGraphChain*>(&incoming);
    if (next == nullptr || !fx::EffectGraphRuntime::hand_over_state(next->runtime_, runtime_)) {
        fatal("preflighted effect state hand-over");
    }
}

const EffectRuntimeBuilder& standard_effects() {
    // Built on the first call and shared by later ones, so the returned reference stays valid
    // until static objects are destroyed at exit.
    static const EffectGraphBuilder builder;
    return builder;
}

}  // namespace velmora::synth
