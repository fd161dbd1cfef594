#pragma once

#include <cstdint>
#include <span>

namespace velmora::synth {

// A compiled effects chain as the render loop drives it: stereo slices processed in place, the
// transport tempo set before each slice, idleness and latency for the stop decision. Audio
// thread; process never allocates.
class EffectChain {
public:
    virtual ~EffectChain() = default;
    // Tempo in beats per minute, finite and above 0.
    virtual void set_tempo(double tempo_bpm) noexcept = 0;
    // False (touching nothing) when the slices differ in length.
    virtual bool process_block(std::span<float> left, std::span<float> right) noexcept = 0;
    virtual bool is_idle() const noexcept = 0;
    virtual std::uint64_t latency_frames() const noexcept = 0;

protected:
    EffectChain() = default;
    EffectChain(const EffectChain&) = default;
    EffectChain& operator=(const EffectChain&) = default;
};

// The chain that stands in until compiled effects graphs run: audio passes unchanged, the
// stated latency is reported, always idle.
class PassThroughChain final : public EffectChain {
public:
    explicit PassThroughChain(std::uint64_t latency_frames) : latency_frames_(latency_frames) {}
    void set_tempo(double tempo_bpm) noexcept override { tempo_bpm_ = tempo_bpm; }
    bool process_block(std::span<float> left, std::span<float> right) noexcept override {
        return left.size() == right.size();
    }
    bool is_idle() const noexcept override { return true; }
    std::uint64_t latency_frames() const noexcept override { return latency_frames_; }
    double tempo_bpm() const { return tempo_bpm_; }

private:
    std::uint64_t latency_frames_;
    double tempo_bpm_ = 0.0;
};

}  // namespace velmora::synth
