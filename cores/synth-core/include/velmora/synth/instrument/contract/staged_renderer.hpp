#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "velmora/synth/instrument/contract/transport_state.hpp"

namespace velmora::synth {

// The most frames one staged block holds.
inline constexpr std::uint32_t staged_block_frames = 256;

// Work counters of checked rendering: 33 counters that saturate, and a flag that stays set once
// any of them saturated.
struct RenderStatistics {
    std::array<std::uint64_t, 33> counters{};
    std::uint8_t saturated = 0;
    friend bool operator==(const RenderStatistics&, const RenderStatistics&) = default;
};

inline constexpr std::uint32_t staged_step_rendered = 2;

// The result of rendering one staged frame. Any status but `staged_step_rendered` is a failure;
// detail, reason and the further bytes describe it and belong to the instrument.
struct StagedStep {
    std::uint32_t status = staged_step_rendered;
    std::uint64_t detail = 0;
    std::uint8_t reason = 0;
    std::array<std::uint8_t, 7> further{};
    RenderStatistics statistics;
};

// The committed frames of a staged block, valid until the next `begin`.
struct StagedOutput {
    std::span<const float> left;
    std::span<const float> right;
    bool silent = false;
};

// Block-staged rendering, offered by an instrument whose frames can fail and be dropped. Per
// sub-block the engine calls `begin` once, then `step` and `commit` once per frame, `abort` on
// a failed frame, and `take_output` once when it mixes. Render thread; never allocates.
class StagedRenderer {
public:
    // frames is at most `staged_block_frames`; no block may already be under way.
    virtual void begin(const TransportState& transport, std::uint32_t frames) = 0;
    virtual StagedStep step() = 0;
    virtual void commit() = 0;
    virtual void abort() = 0;
    virtual StagedOutput take_output() = 0;

protected:
    StagedRenderer() = default;
    StagedRenderer(const StagedRenderer&) = default;
    StagedRenderer& operator=(const StagedRenderer&) = default;
    ~StagedRenderer() = default;
};

}  // namespace velmora::synth
