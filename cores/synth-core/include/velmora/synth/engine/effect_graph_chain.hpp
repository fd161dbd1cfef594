#pragma once

#include <cstdint>
#include <span>

#include "velmora/fx/graph/effect_graph_runtime.hpp"
#include "velmora/synth/engine/effect_chain.hpp"

namespace velmora::synth {

class EffectRuntimeBuilder;

// A compiled effects graph as an insert chain: every operation is the runtime's own. Built on
// the control side from a plan; the render thread processes, sets parameters, resets, tests
// for idleness and hands state over, none of which allocates.
class EffectGraphChain final : public EffectChain {
public:
    explicit EffectGraphChain(fx::EffectGraphRuntime runtime) : runtime_(std::move(runtime)) {}

    void set_tempo(double tempo_bpm) noexcept override { runtime_.set_tempo(tempo_bpm); }
    bool process_block(std::span<float> left, std::span<float> right) noexcept override {
        return runtime_.process_block(left, right).has_value();
    }
    bool is_idle() const noexcept override { return runtime_.is_idle(); }
    std::uint64_t latency_frames() const noexcept override { return runtime_.latency; }
    bool set_parameter(std::uint32_t node, std::uint8_t key, double value) noexcept override {
        return runtime_.set_parameter(node, key, value);
    }
    bool accepts_parameter(std::uint32_t node, std::uint8_t key, double value) const noexcept override {
        return runtime_.preflight_parameter(node, key, value).has_value();
    }
    void reset() noexcept override { runtime_.reset(); }
    bool matches_document(const fx::EffectGraphDocument& document) const noexcept override {
        return runtime_.matches_document(document);
    }
    // Same build rate, and partners by identity and kind with equal state layouts and rows.
    bool can_hand_over_to(const EffectChain& incoming) const noexcept override;
    // Moves every partner's processor, matching alignment rings and smoothing into `incoming`,
    // which takes this chain's tempo; this chain keeps the fresh processors.
    void hand_over_to(EffectChain& incoming) noexcept override;

    const fx::EffectGraphRuntime& runtime() const { return runtime_; }

private:
    fx::EffectGraphRuntime runtime_;
};

// The engine's standard builder: each bus's document planned with `EffectGraph::build` at the
// engine rate (its storage and the chain's own record counted) and compiled with
// `EffectGraph::compile` into an `EffectGraphChain`.
const EffectRuntimeBuilder& standard_effects();

}  // namespace velmora::synth
