/*
 * Advances a leading and a following oscillator by one sample and renders the following one
 * through a filter with memory. Each render call first runs advance_phase, which moves both phases
 * and describes the sample as one or two straight phase segments in a PhaseLaw, split where a sync
 * event lands. That law and the cleaned read parameters then go to the cubic or the linear filter,
 * whichever the voice state holds. Both filters carry part of one sample's contribution into the
 * next, so samples must be rendered in order on the same state.
 */
#include "velmora/synth/sync/sync_laws.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/synth/generation/sync_offset.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

namespace {

// The fractional part in [0, 1): a negative remainder gets 1, and exactly 1 is 0.
double frac(double x) noexcept {
    if (double r = 0.0; near_unit_fraction(x, r)) return r;
    double r = std::fmod(x, 1.0);
    if (r < 0.0) r += 1.0;
    // Adding 1 to a tiny negative remainder such as -1e-20 rounds to exactly 1, which would leave
    // the half-open range, so it folds to 0.
    return r >= 1.0 ? 0.0 : r;
}

double finite_or(double x, double fallback) noexcept { return std::isfinite(x) ? x : fallback; }

// Stores period × fraction without rounding loss: the fma yields the rounding error of the
// product, and that becomes the low word.
void set_fraction(PrecisePhase& phase, double fraction) noexcept {
    phase.high = phase.period * fraction;
    phase.low = std::fma(phase.period, fraction, -phase.high);
}

// Picks the time within the sample, from 0 to 1, at which the following phase splits, or nothing
// when the sample stays whole. A non-finite pull counts as 1, so it still syncs, while a soft pull
// of 0 would move nothing and is treated as no event. Kind 2 takes the leading oscillator's own
// wrap, kind 1 a supplied time, which is ignored when it is outside the range.
std::optional<double> sync_time(const SyncLawParams& params, const SyncEvent& event, const PhaseStep& lead) noexcept {
    if (params.mode == SyncMode::Free) return std::nullopt;
    if (params.mode == SyncMode::Soft && std::clamp(finite_or(params.pull, 1.0), 0.0, 1.0) == 0.0) return std::nullopt;
    if (event.kind == 2 && lead.wrapped) return lead.event_time;
    if (event.kind == 1 && std::isfinite(event.time) && event.time >= 0.0 && event.time <= 1.0) {
        // Turns -0.0 into +0.0.
        return event.time == 0.0 ? 0.0 : event.time;
    }
    return std::nullopt;
}

struct ReadParams {
    double width = 0.5;
    double offset = 0.0;
};

ReadParams read_params(const SyncLawParams& params) noexcept {
    return {std::clamp(finite_or(params.pulse_width, 0.5), 0.05, 0.95), frac(finite_or(params.read_offset, 0.0))};
}

double plain_at(const PhaseLaw& law, Waveform shape, const ReadParams& read) noexcept {
    // A reset at the very start of the sample replaces the phase there, so the unfiltered value
    // must be read after the reset.
    const double at = law.split && law.split_time == 0.0 ? law.phase_after_split : law.following_start;
    return plain_wave(shape, frac(read.offset + at), read.width);
}

std::uint8_t shape_byte(Waveform shape) noexcept { return static_cast<std::uint8_t>(shape); }

// Spreads each sample's wave over four outputs: c[0] completes the current one and the rest waits
// in the slot's carry, shifted down by one place per call.
double cubic_sample(CubicSyncFilter& filter, std::size_t slot, const PhaseLaw& law, Waveform shape,
                    const ReadParams& read) noexcept {
    std::array<double, 3>& carry = filter.carries[slot];
    if (!filter.initialized) {
        const double b0 = plain_wave(shape, frac(law.following_start + read.offset), read.width);
        // Seeds the carry as if the wave had held b0 forever. The kernel pieces integrate to 1/24,
        // 11/24, 11/24 and 1/24, so a constant b0 gives 23/24 + 1/24 = 1 times b0, and the next
        // carry starts at 12/24 + 11/24 = 23/24 again.
        carry = {23.0 / 24.0 * b0, 0.5 * b0, 1.0 / 24.0 * b0};
    }
    const std::array<double, 4> c =
        SyncWaveLaw::evaluate(read.width, read.offset, shape_byte(shape), law.segments, sync_laws::cubic_bspline());
    // Only the output is clamped; the carry keeps its unclamped sums, so a limited sample does not
    // distort the following ones.
    const double out = std::clamp(carry[0] + c[0], -1.0, 1.0);
    carry = {carry[1] + c[1], carry[2] + c[2], c[3]};
    return out;
}

// The previous law's rising half plus this law's falling half (`SyncWaveLaw::offset`); this
// law's rising half goes to `next_rising` for the next sample.
double linear_sample(LinearSyncFilter& filter, const PhaseLaw& law, Waveform shape, const ReadParams& read,
                     double& next_rising) noexcept {
    const std::uint8_t s = shape_byte(shape);
    // Kind 2 stands for having no previous law; once one is stored, the state below replaces it
    // with kind 0.
    SyncLawState previous{.kind = 2};
    if (filter.previous) {
        const LinearSyncFilter::Previous& p = *filter.previous;
        previous = {0, p.law.following_start, p.pulse_width, p.read_offset, &p.law.segments, std::nullopt};
        // The stored rising half is reused only if its bit says it was computed for this shape.
        // After a change of shape the bit is clear and `rising` stays empty.
        if (s < p.rising.size() && ((p.rising_known >> s) & 1u) != 0) previous.rising = p.rising[s];
    }
    const SyncLawState current{0, law.following_start, read.width, read.offset, &law.segments, std::nullopt};
    return SyncWaveLaw::offset(previous, {read.width, read.offset}, current, s, next_rising, &filter.sine_moments);
}

}  // namespace

double plain_wave(Waveform shape, double t, double pulse_width) noexcept {
    switch (shape) {
        case Waveform::Sine: return std::sin(2.0 * std::numbers::pi * t);
        case Waveform::Saw: return 2.0 * t - 1.0;
        // The high part covers phases from 0 up to but not including the width.
        case Waveform::Pulse: return pulse_width > t ? 1.0 : -1.0;
        case Waveform::Triangle: break;
    }
    // The triangle starts at its trough: phase 0 gives 1 - 4 × 0.5 = -1, and phase 0.5 gives the
    // peak of 1.
    return 1.0 - 4.0 * std::abs(t - 0.5);
}

SyncPhaseState SyncPhaseState::start(float rate) noexcept {
    SyncPhaseState s;
    s.rate = rate;
    // The period equals the sample rate, so a phase grows by its frequency in Hz per sample and
    // wraps at the rate. At 48000, a 440 Hz oscillator wraps about every 109 samples.
    s.leading.period = static_cast<double>(rate);
    s.following.period = static_cast<double>(rate);
    return s;
}

namespace sync_laws {

const KernelCubics& cubic_bspline() noexcept {
    // Each row holds ascending powers of the position within one unit interval. The columns add up
    // to 1, 0, 0 and 0, so the four pieces sum to 1 at every position and a constant wave passes
    // unchanged.
    static constexpr KernelCubics kernel{{{{1.0 / 6.0, -0.5, 0.5, -1.0 / 6.0},
                                           {2.0 / 3.0, 0.0, -1.0, 0.5},
                                           {1.0 / 6.0, 0.5, 0.5, -0.5},
                                           {0.0, 0.0, 0.0, 1.0 / 6.0}}}};
    return kernel;
}

// Gives the following phase just after a sync event and updates the direction: hard sync forces it
// forward, reverse flips it and keeps the phase, soft leaves it alone.
double reset_phase(SyncMode mode, double p, double target, double pull, std::int8_t& direction) noexcept {
    switch (mode) {
        case SyncMode::Hard:
            direction = 1;
            return target;
        case SyncMode::Reverse:
            direction = static_cast<std::int8_t>(-direction);
            return p;
        case SyncMode::Soft: {
            const double amount = std::clamp(pull, 0.0, 1.0);
            if (amount == 1.0) return target;
            double d = frac(target - p);
            // Takes the shorter way round the cycle. From 0.9 to a target of 0.2 the distance is
            // +0.3, so a pull of 0.5 moves to 1.05, which wraps to 0.05.
            if (d > 0.5) d -= 1.0;
            const double moved = frac(p + amount * d);
            return std::isnan(moved) ? 0.0 : moved;
        }
        case SyncMode::Free: break;
    }
    // Free mode cannot arrive here through advance_phase, because sync_time returns no time for
    // it.
    fatal("internal error: entered unreachable code: free motion does not split");
}

PhaseLaw advance_phase(SyncPhaseState& state, const SyncLawParams& params, const SyncEvent& event) noexcept {
    const double rate = static_cast<double>(state.rate);
    const double limit = 0.45 * rate;
    // The negated comparison rejects a NaN rate as well as a negative one; std::clamp below needs
    // ordered bounds.
    if (!(limit >= 0.0)) fatal("min > max, or either was NaN");
    const double target = frac(finite_or(params.reset_target, 0.0));
    const double pull = finite_or(params.pull, 1.0);
    // Holding both frequencies to 0.45 of the rate keeps a step under half a cycle, so one sample
    // can wrap a phase at most once.
    const double lead_hz = std::clamp(finite_or(event.leading_frequency, 440.0), -limit, limit);
    const double follow_hz = std::clamp(finite_or(event.following_frequency, 440.0), -limit, limit);

    PhaseLaw law;
    const PhaseStep lead = state.leading.accumulate(lead_hz, 1.0, state.leading_quotient);
    law.leading_crossed = lead.wrapped;
    law.leading_crossing_time = lead.event_time;
    law.leading_crossing_direction = lead.direction;
    // Must be read before reset_phase, which may change the direction.
    law.direction_before = state.direction;

    const std::optional<double> at = sync_time(params, event, lead);
    if (!at) {
        const double hz = state.direction * follow_hz;
        const PhaseStep step = state.following.accumulate(hz, 1.0, state.following_quotient);
        law.following_start = step.start_fraction;
        law.following_end = step.end_fraction;
        // Segment rates are in cycles per sample, hence the division by the sample rate.
        law.segments.pieces[0] = {0.0, 1.0, step.start_fraction, hz / rate};
        law.segments.count = 1;
        law.direction_after = state.direction;
        return law;
    }
    const double t = *at;
    const double first_hz = state.direction * follow_hz;
    // The order matters: run up to the split, reset, overwrite the stored phase, then run the
    // remaining 1 - t from the new phase.
    const PhaseStep first = state.following.accumulate(first_hz, t, state.following_quotient);
    const double p = first.end_fraction;
    const double after = reset_phase(params.mode, p, target, pull, state.direction);
    set_fraction(state.following, after);
    // The direction is read again because the reset may have flipped it; in reverse mode the
    // second part runs backwards.
    const double second_hz = state.direction * follow_hz;
    const PhaseStep second = state.following.accumulate(second_hz, 1.0 - t, state.following_quotient);

    law.split = true;
    law.split_time = t;
    law.phase_at_split = p;
    law.phase_after_split = after;
    law.direction_after = state.direction;
    law.following_start = first.start_fraction;
    law.following_end = second.end_fraction;
    law.segments.pieces[0] = {0.0, t, first.start_fraction, first_hz / rate};
    // With a split at 0 or 1 one of the two pieces is empty, which the wave integrals skip.
    law.segments.pieces[1] = {t, 1.0, after, second_hz / rate};
    law.segments.count = 2;
    return law;
}

// Requires both states to hold the same filter kind and stops otherwise, so a copy cannot switch
// the kind the destination was built with.
void copy_filter_state(SyncVoiceState& destination, const SyncVoiceState& source) noexcept {
    if (destination.filter.index() != source.filter.index()) {
        fatal("internal error: entered unreachable code: checkpoint construction law");
    }
    destination.phase = source.phase;
    destination.filter = source.filter;
}

}  // namespace sync_laws

SyncRender SyncAdapter::render_hard_sync(SyncVoiceState& state, Waveform shape, const SyncLawParams& params,
                                         const SyncEvent& event) noexcept {
    SyncRender r;
    r.law = sync_laws::advance_phase(state.phase, params, event);
    const ReadParams read = read_params(params);
    r.plain = plain_at(r.law, shape, read);
    if (auto* cubic = std::get_if<CubicSyncFilter>(&state.filter)) {
        r.sample = cubic_sample(*cubic, 0, r.law, shape, read);
        cubic->initialized = true;
    } else {
        auto& linear = std::get<LinearSyncFilter>(state.filter);
        std::array<double, 4> rising{};
        // The mask keeps the index within the four rising slots.
        const std::uint8_t s = shape_byte(shape) & 3u;
        r.sample = linear_sample(linear, r.law, shape, read, rising[s]);
        // Only this shape's rising half was computed, so just its bit is set. The replacement
        // comes after linear_sample has read the old law.
        linear.previous.emplace(r.law, read.width, read.offset, rising, static_cast<std::uint8_t>(1u << s));
    }
    return r;
}

MultiWaveRender MultiWaveAdapter::render_hard_sync(SyncVoiceState& state, const SyncLawParams& params,
                                                   const SyncEvent& event, bool plain) noexcept {
    MultiWaveRender r;
    r.law = sync_laws::advance_phase(state.phase, params, event);
    const ReadParams read = read_params(params);
    constexpr std::array<Waveform, 4> shapes{Waveform::Sine, Waveform::Saw, Waveform::Pulse, Waveform::Triangle};
    if (plain)
        for (std::size_t w = 0; w < shapes.size(); ++w) r.plain[w] = plain_at(r.law, shapes[w], read);
    if (auto* cubic = std::get_if<CubicSyncFilter>(&state.filter)) {
        for (std::size_t w = 0; w < shapes.size(); ++w) r.samples[w] = cubic_sample(*cubic, w, r.law, shapes[w], read);
        // The flag is shared by all slots, so it may be set only after the loop; set any earlier,
        // the later slots would skip their seeding.
        cubic->initialized = true;
    } else {
        auto& linear = std::get<LinearSyncFilter>(state.filter);
        std::array<double, 4> rising{};
        for (std::size_t w = 0; w < shapes.size(); ++w)
            r.samples[w] = linear_sample(linear, r.law, shapes[w], read, rising[shape_byte(shapes[w])]);
        // All four rising halves are now known, so the next sample can reuse each of them, even if
        // it renders a single shape.
        linear.previous.emplace(r.law, read.width, read.offset, rising, std::uint8_t{0x0f});
    }
    return r;
}

}  // namespace velmora::synth
