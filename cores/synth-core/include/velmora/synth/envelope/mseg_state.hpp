#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "velmora/synth/envelope/segment_curve.hpp"

// The function generator engine: 0 to 64 timed segments run by a gate or trigger, with hold,
// loops, a release jump in gated mode, reset and freeze. One step per sample.
namespace velmora::synth::envelope {

// Duration in ms, target value, curvature; sanitized when stored (non-finite duration 100,
// target 0, curvature 0; clamped to 0..60000, ±1000000, ±8).
template <class Real>
struct SegmentRow {
    Real duration_ms = 100;
    Real target = 0;
    Real curvature = 0;
    SegmentRow sanitized() const noexcept;
};

template <class Real>
struct MsegConfig {
    Real initial_value = 0;
    Real time_multiplier = 1;
    std::uint8_t first_loop = 0;
    std::uint8_t last_loop = 0;
    std::uint8_t release_segment = 0;
    std::uint8_t loop_mode = 0;  // 0 off, 1 while the gate is high, 2 always
    bool hold_enabled = false;
    std::uint8_t hold_segment = 0;
    bool restart_at_initial = false;

    // Against `count` segments: initial value 0 when not finite, else ±1000000; multiplier 1
    // when not finite, else 0.001..1000; loop ends at most count − 1 (8-bit), release at most
    // count; the hold only below count.
    MsegConfig sanitized(std::uint8_t count) const noexcept;
    // Bit patterns compared; two disabled holds are equal whatever their segment.
    bool same(const MsegConfig& other) const noexcept;
};

enum class MsegPhase : std::uint8_t { Idle = 0, Running = 1, Holding = 2, Stalled = 3, Finished = 4 };

struct MsegStepOutput {
    double value = 0.0;
    double progress = 0.0;
    bool active = false;
    std::uint8_t segment = 0;  // while active
    bool segment_ended = false;
    bool looped = false;
    bool finished = false;
    bool stalled = false;
};

template <class Real>
class MsegState {
public:
    // Cold: allocates the segment list once. A rate not finite gives 48000, else 8000..1536000.
    static MsegState make(double rate, bool gated, std::span<const SegmentRow<Real>> segments,
                          const MsegConfig<Real>& config);

    // Audio thread; never allocates.
    MsegStepOutput step(bool gate, bool trigger, bool reset, bool freeze) noexcept;
    // Returns whether `index` is a segment; out-of-range indices change nothing.
    bool set_segment(std::size_t index, const SegmentRow<Real>& row) noexcept;
    void apply_configuration(const MsegConfig<Real>& config) noexcept;
    void reset() noexcept;
    // The note start of a node whose gate and trigger are unconnected.
    void start_at_note() noexcept;
    // Copies every field; the segment counts must match (the program stops otherwise).
    void copy_checkpoint(const MsegState& from) noexcept;

    MsegPhase phase() const noexcept { return phase_; }
    std::uint8_t index() const noexcept { return index_; }
    double value() const noexcept { return value_; }
    std::uint64_t elapsed() const noexcept { return elapsed_; }
    std::uint64_t length() const noexcept { return length_; }
    std::uint8_t count() const noexcept { return count_; }
    const MsegConfig<Real>& config() const noexcept { return config_; }
    const SegmentRow<Real>& segment(std::size_t i) const noexcept;

private:
    std::unique_ptr<SegmentRow<Real>[]> rows_;
    std::uint8_t count_ = 0;
    double rate_ = 48000.0;
    bool gated_ = false;
    MsegConfig<Real> config_;
    MsegPhase phase_ = MsegPhase::Idle;
    std::uint8_t index_ = 0;
    double value_ = 0.0;
    std::uint64_t elapsed_ = 0;
    std::uint64_t length_ = 0;
    bool last_gate_ = false;
    bool last_trigger_ = false;
    bool last_reset_ = false;
    bool released_ = false;
    // Binary32 curve state.
    double start_ = 0.0;
    double target_ = 0.0;
    double x_ = 0.0;
    double compensation_ = 0.0;
    double growth_ = 0.0;
    double increment_ = 0.0;
    // Binary64 curve.
    SegmentCurve curve_;
    // Per step.
    bool ended_ = false;
    bool looped_ = false;

    std::uint64_t segment_length(std::uint8_t i) const noexcept;
    void plan(std::uint8_t i, std::uint64_t remaining) noexcept;
    double curve_step() noexcept;
    void clear_curve() noexcept;
    void settle(bool gate) noexcept;
    void advance(std::uint8_t ended, bool gate) noexcept;
    void release_rule() noexcept;
    void begin() noexcept;
    void restart_current() noexcept;
    MsegStepOutput output() const noexcept;
};

extern template class MsegState<float>;
extern template class MsegState<double>;

}  // namespace velmora::synth::envelope
