#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/instrument/contract/errors.hpp"
#include "velmora/synth/latency/latency_delay.hpp"

namespace velmora::synth {

// Latencies are frames of the engine rate, 0..65536.
inline constexpr float maximum_latency_frames = 65536.0f;

struct LatencyPlan {
    // The latency every track is delayed to: the largest own latency, plus 32 frames when some
    // track would need a fractional delay (the kernel needs at least 32 frames). An own latency
    // that is not finite or outside 0..65536 stops with "invalid instrument latency: " and the
    // value. Cold.
    static float common_latency(std::span<const float> own_latencies);
};

enum class AlignmentKind : std::uint8_t { Integer, Fractional, None };

// One track's (or bus's) delay from its own latency up to a target latency: nothing, an integer
// delay line, or a line read through the fractional kernel. Built cold; never changes its
// latencies afterwards.
class LatencyAlignment {
public:
    // Stops with "valid addressable track alignment" on any input that `admit` refuses.
    static LatencyAlignment build(float own_latency, float target_latency);
    // The same, refusing instead of stopping, and with a budget (null: none) reserving the
    // line's storage (length × 8 bytes, one allocation) before it is allocated. The reservation
    // lives as long as the alignment.
    static std::expected<LatencyAlignment, AdmissionError> admit(float own_latency, float target_latency,
                                                                 const dsp::SynthesisMemoryBudget* budget);

    // Index by index over the two lists, exchanges every pair whose own and target latencies
    // are both equal, so a line whose latencies did not change keeps its contents. Never
    // allocates.
    static void swap_matching(std::span<LatencyAlignment> a, std::span<LatencyAlignment> b) noexcept;

    // Audio thread; never allocates. Kind none passes the frame through.
    StereoFrame process(StereoFrame frame) noexcept { return line_ ? line_->process(frame) : frame; }
    // Whether the line holds no sound (always for kind none).
    bool is_silent() const { return !line_ || line_->sounding_frames() == 0; }

    const std::optional<LatencyDelay>& line() const { return line_; }
    AlignmentKind kind() const { return kind_; }
    float own_latency() const { return own_latency_; }
    float target_latency() const { return target_latency_; }
    const std::optional<dsp::SynthesisReservation>& reservation() const { return reservation_; }

private:
    LatencyAlignment() = default;

    std::optional<LatencyDelay> line_;
    AlignmentKind kind_ = AlignmentKind::None;
    float own_latency_ = 0.0f;
    float target_latency_ = 0.0f;
    std::optional<dsp::SynthesisReservation> reservation_;
};

}  // namespace velmora::synth
