#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::synth {

// The node layout of a compiled chain, as a control side prepared it: five words (40 bytes).
struct EffectChainLayout {
    std::array<std::uint64_t, 5> words{};
    friend bool operator==(const EffectChainLayout&, const EffectChainLayout&) = default;
};

// A compiled effects chain as the render loop drives it: stereo slices processed in place, the
// transport tempo set before each slice, idleness and latency for the stop decision, parameter
// transfer by node identity. Audio thread; nothing here allocates.
class EffectChain {
public:
    virtual ~EffectChain() = default;
    // Tempo in beats per minute, finite and above 0.
    virtual void set_tempo(double tempo_bpm) noexcept = 0;
    // False (touching nothing) when the slices differ in length.
    virtual bool process_block(std::span<float> left, std::span<float> right) noexcept = 0;
    virtual bool is_idle() const noexcept = 0;
    virtual std::uint64_t latency_frames() const noexcept = 0;
    // Clamps and stores the value; false when the node or its parameter is unknown.
    virtual bool set_parameter(std::uint32_t node, std::uint8_t key, double value) noexcept = 0;
    // The same check as `set_parameter`, changing nothing.
    virtual bool accepts_parameter(std::uint32_t node, std::uint8_t key, double value) const noexcept = 0;
    // Clears every node's history and processor state.
    virtual void reset() noexcept = 0;
    virtual EffectChainLayout layout() const noexcept = 0;
    // Whether this chain's node state can move into `incoming` (same node identities and kinds).
    virtual bool can_hand_over_to(const EffectChain& incoming) const noexcept = 0;
    // Moves the state of every node with an equal identity into `incoming`.
    virtual void hand_over_to(EffectChain& incoming) noexcept = 0;

protected:
    EffectChain() = default;
    EffectChain(const EffectChain&) = default;
    EffectChain& operator=(const EffectChain&) = default;
};

// The chain that stands in until compiled effects graphs run: audio passes unchanged, the
// stated latency is reported, always idle. Its parameters are the ones it is built with.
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
                              EffectChainLayout layout = {})
        : latency_frames_(latency_frames), parameters_(std::move(parameters)), layout_(layout) {}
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
    EffectChainLayout layout() const noexcept override { return layout_; }
    // State moves between pass-through chains of the same layout; the count of hand-overs received
    // stands for the state.
    bool can_hand_over_to(const EffectChain& incoming) const noexcept override {
        return incoming.layout() == layout_;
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
    EffectChainLayout layout_;
    double tempo_bpm_ = 0.0;
    std::uint64_t resets_ = 0;
    std::uint64_t blocks_ = 0;
    std::uint64_t handed_over_ = 0;
};

}  // namespace velmora::synth
