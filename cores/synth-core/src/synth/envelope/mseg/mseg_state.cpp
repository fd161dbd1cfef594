/*
 * Runs a multi-segment function generator one sample at a time. step() turns gate, trigger and
 * reset edges into phase changes, passes over segments that take no time, then moves one sample
 * along the current curve. Whenever a segment starts, its length and curve are planned from the
 * value reached so far, and advance() picks the next index from the hold, loop and release state.
 * Rows and configuration are clamped on the way in, and the stepping code relies on those ranges.
 * The float instance runs its own recurrence here, while the double instance delegates to
 * SegmentCurve.
 */
#include "velmora/synth/envelope/mseg_state.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::envelope {
namespace {

// NaN and both infinities take the fallback, not the nearest bound: an infinite duration becomes
// 100 ms, not 60000.
template <class Real>
Real sanitize(Real v, Real fallback, Real lo, Real hi) {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// Comparing bits tells 0.0 from -0.0, which == would not.
template <class Real>
bool same_bits(Real a, Real b) {
    if constexpr (sizeof(Real) == 4) return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    else return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::uint64_t saturate_samples(double v) {
    if (!(v > 0.0)) return 0;  // negative or NaN
    // This must come before the cast, because converting a double outside the integer's range is
    // undefined behaviour.
    if (v >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

}  // namespace

template <class Real>
SegmentRow<Real> SegmentRow<Real>::sanitized() const noexcept {
    return {sanitize<Real>(duration_ms, 100, 0, 60000), sanitize<Real>(target, 0, -1000000, 1000000),
            sanitize<Real>(curvature, 0, -8, 8)};
}

template <class Real>
MsegConfig<Real> MsegConfig<Real>::sanitized(std::uint8_t count) const noexcept {
    MsegConfig c = *this;
    c.initial_value = sanitize<Real>(initial_value, 0, -1000000, 1000000);
    c.time_multiplier = sanitize<Real>(time_multiplier, 1, Real(0.001), 1000);
    const auto last = static_cast<std::uint8_t>(count - 1);  // 255 without segments
    c.first_loop = std::min(first_loop, last);
    c.last_loop = std::min(last_loop, last);
    // Unlike the loop bounds, this may equal count. With 4 segments a value of 9 becomes 4, and a
    // release then finds no segment and goes straight to Finished.
    c.release_segment = std::min(release_segment, count);
    // An out-of-range hold segment turns holding off instead of moving the hold to another
    // segment.
    c.hold_enabled = hold_enabled && hold_segment < count;
    return c;
}

template <class Real>
bool MsegConfig<Real>::same(const MsegConfig& o) const noexcept {
    // With holding off on both sides the hold segment has no effect, so a difference there does
    // not count as a change.
    const bool holds = hold_enabled == o.hold_enabled && (!hold_enabled || hold_segment == o.hold_segment);
    return same_bits(initial_value, o.initial_value) && same_bits(time_multiplier, o.time_multiplier) &&
           first_loop == o.first_loop && last_loop == o.last_loop && release_segment == o.release_segment &&
           loop_mode == o.loop_mode && holds && restart_at_initial == o.restart_at_initial;
}

template <class Real>
MsegState<Real> MsegState<Real>::make(double rate, bool gated, std::span<const SegmentRow<Real>> segments,
                                      const MsegConfig<Real>& config) {
    MsegState s;
    // settle() marks visited segments in one 64-bit mask, so a higher limit would need a wider
    // mask.
    if (segments.size() > 64) fatal("function generator has more than 64 segments");
    s.count_ = static_cast<std::uint8_t>(segments.size());
    s.rows_ = std::make_unique<SegmentRow<Real>[]>(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) s.rows_[i] = segments[i].sanitized();
    s.rate_ = std::isfinite(rate) ? std::clamp(rate, 8000.0, 1536000.0) : 48000.0;
    s.gated_ = gated;
    s.config_ = config.sanitized(s.count_);
    s.value_ = static_cast<double>(s.config_.initial_value);
    return s;
}

template <class Real>
const SegmentRow<Real>& MsegState<Real>::segment(std::size_t i) const noexcept {
    if (i >= count_) fatal("function generator segment index out of range");
    return rows_[i];
}

template <class Real>
std::uint64_t MsegState<Real>::segment_length(std::uint8_t i) const noexcept {
    const SegmentRow<Real>& row = segment(i);
    const double ms = static_cast<double>(row.duration_ms);
    // Rounds up to whole samples: 1 ms at 44100 Hz with multiplier 1 is 44.1, so the segment lasts
    // 45.
    const double samples = std::ceil(((ms * static_cast<double>(config_.time_multiplier)) * rate_) / 1000.0);
    const std::uint64_t l = saturate_samples(samples);
    if constexpr (sizeof(Real) == 8) {
        if (ms == 0.0) return 0;
        // A tiny positive duration can underflow to zero in the product above; it still has to
        // take one sample, as only an exact zero is instantaneous.
        return std::max<std::uint64_t>(l, 1);
    }
    return l;
}

template <class Real>
void MsegState<Real>::plan(std::uint8_t i, std::uint64_t remaining) noexcept {
    const SegmentRow<Real>& row = segment(i);
    // At least one sample, so the divisions below never see zero. The curve starts at value_,
    // which lets a replan in mid-segment continue without a jump.
    const std::uint64_t n = std::max<std::uint64_t>(remaining, 1);
    const double k = static_cast<double>(row.curvature);
    const double t = static_cast<double>(row.target);
    if constexpr (sizeof(Real) == 8) {
        curve_ = SegmentCurve::plan(value_, t, n, k);
    } else {
        start_ = value_;
        target_ = t;
        const double nd = static_cast<double>(n);
        if (k != 0.0) {
            // Stepping x += growth * x + increment from 0 gives (e^(kj/n) - 1) / (e^k - 1) after j
            // steps, so x reaches 1 at step n. For k = 2 and n = 2 the increment is about 0.2689,
            // and x goes 0.2689, then 1.
            growth_ = std::expm1(k / nd);
            increment_ = growth_ / std::expm1(k);
        } else {
            growth_ = 0.0;
            increment_ = 1.0 / nd;
        }
        x_ = 0.0;
        compensation_ = 0.0;
    }
}

template <class Real>
double MsegState<Real>::curve_step() noexcept {
    if constexpr (sizeof(Real) == 8) {
        return curve_.next();
    } else {
        // Compensated summation: the rounding error of the previous addition is taken off this
        // one, so error does not build up over long segments. The clamp below keeps leftover
        // rounding from passing the target.
        const double e = (growth_ * x_ + increment_) - compensation_;
        const double next = x_ + e;
        compensation_ = (next - x_) - e;
        x_ = next;
        return std::clamp(x_, 0.0, 1.0) * (target_ - start_) + start_;
    }
}

template <class Real>
void MsegState<Real>::clear_curve() noexcept {
    start_ = target_ = x_ = compensation_ = growth_ = increment_ = 0.0;
    curve_ = SegmentCurve{};
}

template <class Real>
void MsegState<Real>::begin() noexcept {
    // Has to happen before restart_current(), which plans from value_. Without this option a
    // retrigger continues from the present level.
    if (config_.restart_at_initial) value_ = static_cast<double>(config_.initial_value);
    released_ = false;
    index_ = 0;
    restart_current();
}

// Starts the current segment again from the current value.
template <class Real>
void MsegState<Real>::restart_current() noexcept {
    elapsed_ = 0;
    // Reached after the last segment, with no segments at all, or when the release index equals
    // the count. value_ keeps its last level.
    if (index_ >= count_) {
        phase_ = MsegPhase::Finished;
        return;
    }
    phase_ = MsegPhase::Running;
    length_ = segment_length(index_);
    plan(index_, length_);
}

template <class Real>
void MsegState<Real>::advance(std::uint8_t b, bool gate) noexcept {
    // Holding is tested before looping, so a segment that is both the hold and the loop end holds
    // while the gate is up.
    if (gate && !released_ && config_.hold_enabled && b == config_.hold_segment) {
        phase_ = MsegPhase::Holding;
        index_ = b;
        return;
    }
    auto next = static_cast<std::uint8_t>(b + 1);
    // Mode 2 loops whatever the gate does, mode 1 only while it is high. Once released_ is set, or
    // if last_loop lies before first_loop, neither loops.
    const bool loop_active = config_.loop_mode == 2 || (config_.loop_mode == 1 && gate);
    if (!released_ && config_.last_loop >= config_.first_loop && config_.loop_mode != 0 && b == config_.last_loop &&
        loop_active) {
        next = config_.first_loop;
        looped_ = true;
    }
    index_ = next;
    restart_current();
}

template <class Real>
void MsegState<Real>::settle(bool gate) noexcept {
    // Leaves a hold when the gate has dropped or the configuration no longer holds this segment.
    // This is how an ungated generator ends its hold, since release_rule() leaves that phase
    // alone.
    if (phase_ == MsegPhase::Holding &&
        !(!released_ && gate && config_.hold_enabled && index_ == config_.hold_segment)) {
        advance(index_, gate);
    }
    std::uint64_t visited = 0;
    while (phase_ == MsegPhase::Running && elapsed_ >= length_) {
        // Meeting a segment twice in one call means the loop takes no time and would spin forever.
        // With segments 1 and 2 looping at zero length, the walk goes 1, 2, 1 and stalls.
        const std::uint64_t bit = std::uint64_t{1} << (index_ & 63);
        if ((visited & bit) != 0) {
            phase_ = MsegPhase::Stalled;
            return;
        }
        value_ = static_cast<double>(segment(index_).target);
        ended_ = true;
        visited |= bit;
        advance(index_, gate);
    }
}

template <class Real>
void MsegState<Real>::release_rule() noexcept {
    if (phase_ == MsegPhase::Idle || phase_ == MsegPhase::Finished) return;
    if (gated_ && !released_) {
        // Set before the restart so that advance() ignores holds and loops from here on.
        released_ = true;
        index_ = config_.release_segment;
        restart_current();
        return;
    }
    if (phase_ != MsegPhase::Stalled) return;
    // A mode 2 loop ignores the gate, so restarting it would only stall again. A mode 1 loop can
    // now be left, because settle() runs with the gate low.
    if (!released_ && config_.last_loop >= config_.first_loop && config_.loop_mode == 2) return;
    restart_current();
}

template <class Real>
MsegStepOutput MsegState<Real>::output() const noexcept {
    MsegStepOutput out;
    out.value = value_;
    out.segment_ended = ended_;
    out.looped = looped_;
    switch (phase_) {
        case MsegPhase::Idle: break;
        case MsegPhase::Running:
            out.active = true;
            // A frozen step skips settle(), so a zero-length segment can still be Running here;
            // the test avoids 0 / 0.
            out.progress =
                length_ == 0 ? 0.0 : std::min(static_cast<double>(elapsed_) / static_cast<double>(length_), 1.0);
            break;
        case MsegPhase::Holding:
            out.active = true;
            out.progress = 1.0;
            break;
        case MsegPhase::Stalled:
            out.active = true;
            out.stalled = true;
            break;
        case MsegPhase::Finished:
            out.progress = 1.0;
            out.finished = true;
            break;
    }
    out.segment = out.active ? index_ : 0;
    return out;
}

template <class Real>
MsegStepOutput MsegState<Real>::step(bool gate, bool trigger, bool reset, bool freeze) noexcept {
    ended_ = false;
    looped_ = false;
    const bool start = (gate && !last_gate_) || (trigger && !last_trigger_);
    const bool falling = last_gate_ && !gate;
    // Edges are recorded before the reset branch returns, so a gate that rises together with reset
    // is used up and does not start the generator on the next step.
    last_gate_ = gate;
    last_trigger_ = trigger;
    if (reset && !last_reset_) {
        last_reset_ = true;
        phase_ = MsegPhase::Idle;
        value_ = static_cast<double>(config_.initial_value);
        elapsed_ = length_ = 0;
        clear_curve();
        released_ = false;
        return output();
    }
    last_reset_ = reset;
    // A start wins over a falling gate: a trigger arriving as the gate drops restarts the
    // generator instead of releasing it.
    if (start) begin();
    else if (falling) release_rule();
    // Freezing stops time only; the edges above have already taken effect.
    if (!freeze) {
        settle(gate);
        if (phase_ == MsegPhase::Running) {
            ++elapsed_;
            value_ = curve_step();
            if (elapsed_ == length_) {
                // Lands on the exact target whatever the curve rounded to. The second settle()
                // then passes zero-length successors in the same step: with lengths 2, 0, 3 and
                // targets 1, 5, 0, and no hold or loop, step 2 outputs 5 and reports segment 2.
                value_ = static_cast<double>(segment(index_).target);
                ended_ = true;
                advance(index_, gate);
                settle(gate);
            }
        }
    }
    return output();
}

template <class Real>
bool MsegState<Real>::set_segment(std::size_t i, const SegmentRow<Real>& row) noexcept {
    if (i >= count_) return false;
    const SegmentRow<Real> r = row.sanitized();
    SegmentRow<Real>& stored = rows_[i];
    const bool equal = sizeof(Real) == 8 ? same_bits(r.duration_ms, stored.duration_ms) && same_bits(r.target, stored.target) &&
                                               same_bits(r.curvature, stored.curvature)
                                         : r.duration_ms == stored.duration_ms && r.target == stored.target &&
                                               r.curvature == stored.curvature;
    if (equal) return true;
    const bool target_changed = !same_bits(r.target, stored.target);
    stored = r;
    switch (phase_) {
        case MsegPhase::Stalled: restart_current(); break;
        case MsegPhase::Holding:
            // A held generator rests at the target, so only a new target matters. The segment is
            // played again from the held value and then holds once more.
            if (i == index_ && target_changed) restart_current();
            break;
        case MsegPhase::Running:
            if (i == index_) {
                length_ = segment_length(index_);
                // Time already spent counts against the new length. After 40 samples, a new length
                // of 60 plans the remaining 20; a new length of 30 leaves 0, and the next settle()
                // jumps to the target.
                plan(index_, length_ > elapsed_ ? length_ - elapsed_ : 0);
            }
            break;
        case MsegPhase::Idle:
        case MsegPhase::Finished: break;
    }
    return true;
}

template <class Real>
void MsegState<Real>::apply_configuration(const MsegConfig<Real>& config) noexcept {
    const MsegConfig<Real> c = config.sanitized(count_);
    if (c.same(config_)) return;
    const bool multiplier_changed = !same_bits(c.time_multiplier, config_.time_multiplier);
    config_ = c;
    // Only the multiplier alters the length of a running segment. Hold, loop and release changes
    // are read when the generator next advances, holds or releases.
    if (phase_ == MsegPhase::Running && multiplier_changed) {
        length_ = segment_length(index_);
        plan(index_, length_ > elapsed_ ? length_ - elapsed_ : 0);
    } else if (phase_ == MsegPhase::Stalled) {
        // The new loop settings may offer a way out, so the walk is tried again.
        restart_current();
    }
}

template <class Real>
void MsegState<Real>::reset() noexcept {
    value_ = static_cast<double>(config_.initial_value);
    phase_ = MsegPhase::Idle;
    elapsed_ = length_ = 0;
    clear_curve();
    // Forgetting the inputs makes a gate that is still high count as a new rising edge, unlike the
    // reset input of step(), which remembers it.
    last_gate_ = last_trigger_ = last_reset_ = released_ = false;
}

template <class Real>
void MsegState<Real>::start_at_note() noexcept {
    // Marks the gate as already high, so the first step() with the gate up does not see a rising
    // edge and begin a second time.
    last_gate_ = true;
    begin();
}

template <class Real>
void MsegState<Real>::copy_checkpoint(const MsegState& from) noexcept {
    // Rows are copied into the existing array without allocating, which needs equal counts. The
    // ended and looped flags are left out because step() clears them first.
    if (from.count_ != count_) fatal("checkpoint function generator segment counts differ");
    std::copy(from.rows_.get(), from.rows_.get() + count_, rows_.get());
    rate_ = from.rate_;
    gated_ = from.gated_;
    config_ = from.config_;
    phase_ = from.phase_;
    index_ = from.index_;
    value_ = from.value_;
    elapsed_ = from.elapsed_;
    length_ = from.length_;
    last_gate_ = from.last_gate_;
    last_trigger_ = from.last_trigger_;
    last_reset_ = from.last_reset_;
    released_ = from.released_;
    start_ = from.start_;
    target_ = from.target_;
    x_ = from.x_;
    compensation_ = from.compensation_;
    growth_ = from.growth_;
    increment_ = from.increment_;
    curve_ = from.curve_;
}

// The member bodies are in this source file, so other units can link only against the types
// instantiated here.
template struct SegmentRow<float>;
template struct SegmentRow<double>;
template struct MsegConfig<float>;
template struct MsegConfig<double>;
template class MsegState<float>;
template class MsegState<double>;

}  // namespace velmora::synth::envelope
