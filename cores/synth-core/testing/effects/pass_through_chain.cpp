/*
 * Supplies an effect runtime that processes no audio but still reports the latency its graph would
 * have. The builder validates the bus document, stores the compensated latency in the setup and
 * later hands it to a new chain; the chain looks its parameters up by node and key.
 */
#include "velmora/synth/testing/pass_through_chain.hpp"

#include <algorithm>

#include "velmora/fx/graph/effect_graph.hpp"

namespace velmora::synth::testing {

namespace {

class PassThroughBuilder final : public EffectRuntimeBuilder {
public:
    std::expected<EffectSetup, fx::EffectGraphError> set_up(const fx::EffectBus& bus, float) const override {
        auto graph = fx::EffectGraph::validate(bus.document);
        if (!graph) return std::unexpected(std::move(graph.error()));
        EffectSetup setup;
        setup.latency = fx::EffectGraph::compensate(bus.document, *graph).latency;
        return setup;
    }
    // Uses only the latency from set_up; the chain has no parameters, so its set_parameter returns
    // false.
    std::expected<std::unique_ptr<EffectChain>, fx::EffectGraphError> compile(const fx::EffectBus&, EffectSetup& setup,
                                                                              float) const override {
        return std::make_unique<PassThroughChain>(setup.latency);
    }
};

}  // namespace

// Out-of-range values are clamped, not refused: 2.0 on a 0 to 1 parameter stores 1.0 and returns
// true.
bool PassThroughChain::set_parameter(std::uint32_t node, std::uint8_t key, double value) noexcept {
    for (Parameter& p : parameters_) {
        if (p.node != node || p.key != key) continue;
        p.value = std::clamp(value, p.minimum, p.maximum);
        return true;
    }
    return false;
}

bool PassThroughChain::accepts_parameter(std::uint32_t node, std::uint8_t key, double) const noexcept {
    return find(node, key) != nullptr;
}

const PassThroughChain::Parameter* PassThroughChain::find(std::uint32_t node, std::uint8_t key) const noexcept {
    for (const Parameter& p : parameters_) {
        if (p.node == node && p.key == key) return &p;
    }
    return nullptr;
}

const EffectRuntimeBuilder& pass_through_effects() {
    static const PassThroughBuilder builder;
    return builder;
}

}  // namespace velmora::synth::testing
