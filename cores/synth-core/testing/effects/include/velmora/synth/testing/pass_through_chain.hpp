#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmora/synth/engine/effect_chain.hpp"
#include "velmora/synth/engine/insert_chain.hpp"

namespace velmora::synth::testing {

// A chain that records what reaches it: audio passes unchanged, the stated latency is reported,
// always idle. Its parameters are the ones it is built with; it matches the documents whose
// output identity is its `output_identity`.
class PassThroughChain final : public EffectChain {
public:
    struct Parameter {
        std::uint32_t node = 0;
        std::uint8_t key = 0;
        double minimum = 0.0;
        double maximum = 1.0;
        double value = 0.0;
    };

    explicit PassThroughChain(std::uint64_t latency_frames, std::vector<Parameter> parameters = {},
                              std::uint32_t output_identity = 0)
        : latency_frames_(latency_frames), parameters_(std::move(parameters)), output_identity_(output_identity) {}
    void set_tempo(double tempo_bpm) noexcept override { tempo_bpm_ = tempo_bpm; }
    bool process_block(std::span<float> left, std::span<float> right) noexcept override {
        ++blocks_;
        return left.size() == right.size();
    }
    bool is_idle() const noexcept override { return true; }
    std::uint64_t latency_frames() const noexcept override { return latency_frames_; }
    bool set_parameter(std::uint32_t node, std::uint8_t key, double value) noexcept override;
    bool accepts_parameter(std::uint32_t node, std::uint8_t key, double value) const noexcept override;
    void reset() noexcept override { ++resets_; }
    bool matches_document(const fx::EffectGraphDocument& document) const noexcept override {
        return document.output == output_identity_;
    }
    // A document that the chains of `output_identity` match.
    static fx::EffectGraphDocument document(std::uint32_t output_identity) {
        fx::EffectGraphDocument d;
        d.output = output_identity;
        return d;
    }
    // State moves into a chain that matches this chain's documents; the count of hand-overs
    // received stands for the state.
    bool can_hand_over_to(const EffectChain& incoming) const noexcept override {
        return incoming.matches_document(document(output_identity_));
    }
    void hand_over_to(EffectChain& incoming) noexcept override {
        if (auto* chain = dynamic_cast<PassThroughChain*>(&incoming)) chain->handed_over_ = handed_over_ + 1;
    }

    double tempo_bpm() const { return tempo_bpm_; }
    std::span<const Parameter> parameters() const { return parameters_; }
    std::uint64_t resets() const { return resets_; }
    std::uint64_t blocks() const { return blocks_; }
    std::uint64_t handed_over() const { return handed_over_; }

private:
    const Parameter* find(std::uint32_t node, std::uint8_t key) const noexcept;

    std::uint64_t latency_frames_;
    std::vector<Parameter> parameters_;
    std::uint32_t output_identity_;
    double tempo_bpm_ = 0.0;
    std::uint64_t resets_ = 0;
    std::uint64_t blocks_ = 0;
    std::uint64_t handed_over_ = 0;
};

// The builder of pass-through chains: each bus's latency is its graph's own, it takes no storage
// and its chain passes audio unchanged. For tests that need the engine's mix without effects.
const EffectRuntimeBuilder& pass_through_effects();

}  // namespace velmora::synth::testing
