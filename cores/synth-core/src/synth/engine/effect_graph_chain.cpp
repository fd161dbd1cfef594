#include "velmora/synth/engine/effect_graph_chain.hpp"

#include <array>
#include <bit>
#include <memory>

#include "velmora/fx/graph/effect_graph_plan.hpp"
#include "velmora/synth/engine/insert_chain.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

namespace {

// FNV-1a over 64-bit words: a layout word that changes with any of them.
struct Fold {
    std::uint64_t value = 0xcbf29ce484222325ull;
    void add(std::uint64_t word) {
        for (int i = 0; i < 8; ++i) {
            value ^= (word >> (8 * i)) & 0xff;
            value *= 0x100000001b3ull;
        }
    }
};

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
        setup.latency = plan->latency;
        setup.plan = std::move(*plan);
        return setup;
    }

    std::expected<std::unique_ptr<EffectChain>, fx::EffectGraphError> compile(const fx::EffectBus&,
                                                                              EffectSetup& setup,
                                                                              float) const override {
        if (!setup.plan) fatal("an effect bus compiled once from its own plan");
        fx::EffectGraphRuntime runtime = fx::EffectGraph::compile(std::move(*setup.plan));
        setup.plan.reset();
        return std::make_unique<EffectGraphChain>(std::move(runtime));
    }
};

}  // namespace

EffectChainLayout EffectGraphChain::layout() const noexcept {
    const fx::EffectGraphRuntime& rt = runtime_;
    Fold nodes, links, rows;
    for (const fx::RuntimeNode& node : rt.nodes) {
        nodes.add(std::uint64_t{node.kind} | std::uint64_t{node.shape} << 8 | std::uint64_t{node.size_word} << 16);
        nodes.add(node.identity);
        for (const fx::RuntimeParameter& p : node.parameters) {
            rows.add(std::uint64_t{p.key} | std::uint64_t{p.flags} << 8);
            rows.add(std::bit_cast<std::uint64_t>(p.minimum));
            rows.add(std::bit_cast<std::uint64_t>(p.maximum));
        }
    }
    for (const auto& list : rt.inputs) {
        links.add(list.size());
        for (const fx::InputLink& link : list) {
            links.add(link.source < rt.nodes.size() ? rt.nodes[link.source].identity : link.source);
            links.add(std::bit_cast<std::uint64_t>(link.gain));
        }
    }
    return {{std::uint64_t{rt.schema} << 32 | rt.nodes.size(), rt.output_index, nodes.value, links.value, rows.value}};
}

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
    static const EffectGraphBuilder builder;
    return builder;
}

}  // namespace velmora::synth
