/*
 * Steps through up to 32 control records and outputs three row values, a gate and status signals
 * each frame. Render refreshes settings and steps from the controls, detects input edges, lets one
 * event change the position, writes the outputs, and only then moves the internal clock. The
 * position helpers share the sequencer state: they pick the next playable step, latch its mode and
 * length, and set the run state. One-frame event flags are raised by those helpers and cleared
 * once they have been output.
 */
#include "velmora/synth/modular/nodes/control_sequencer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include "synth/modular/nodes/state/event_values.hpp"
#include "velmora/synth/support/block_copy.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

using Seq = ControlSequencer;
// Fourteen shared slots come first, then six per step: three rows, length multiplier, gate
// fraction and mode.
constexpr std::size_t fixed_controls = 14, step_controls = 6;

using detail::choice_byte;
using detail::finite_clamped;

bool is_connected(const Seq& s, std::size_t input) noexcept { return (s.connected >> input & 1u) != 0; }

// Returns how many step records the controls hold.
std::size_t refresh(Seq& s, std::span<const float> c) noexcept {
    ControlSequencerSettings& set = s.settings;
    set.rate = finite_clamped(c[0], 4.0f, 0.0f, 1000.0f);
    set.active_steps = std::clamp<std::uint8_t>(choice_byte(c[1]), 1, 32);
    // Active steps are at least 1, so the subtraction cannot go below zero.
    set.reset_step = std::min<std::uint8_t>(choice_byte(c[2]), static_cast<std::uint8_t>(set.active_steps - 1));
    const std::uint8_t direction = choice_byte(c[3]);
    // Any choice other than 1 or 2 runs forward.
    set.direction = direction == 1 ? SwitchDirection::Reverse
                    : direction == 2 ? SwitchDirection::PingPong
                                     : SwitchDirection::Forward;
    set.threshold = finite_clamped(c[4], 0.5f, -16.0f, 16.0f);
    set.hysteresis = finite_clamped(c[5], 0.0f, 0.0f, 32.0f);
    set.loop = c[7] >= 0.5f;
    // Callers must have checked that the fixed slots are present, or the unsigned subtraction
    // wraps. With 50 controls, 36 remain and hold six records.
    const std::size_t records = std::min<std::size_t>((c.size() - fixed_controls) / step_controls, s.step_count);
    const float* from = c.data() + fixed_controls;
    for (std::size_t i = 0; i < records; ++i, from += step_controls) {
        ControlStep& step = s.steps[i];
        // Step values are stored raw. The multiplier is cleaned when a step is latched, the rows
        // and gate fraction when they are output.
        step.rows = {from[0], from[1], from[2]};
        step.multiplier = from[3];
        step.gate_fraction = from[4];
        step.mode_control = from[5];
    }
    // The playable count never exceeds the stored steps: 8 active steps on a sequencer built with
    // 5 give 5. It is at least 1, so count - 1 is a valid index.
    s.count = std::max<std::uint8_t>(1, std::min(set.active_steps, std::clamp<std::uint8_t>(s.step_count, 1, 32)));
    return records;
}

ControlStep record(const Seq& s, std::size_t index) noexcept {
    return index < s.step_count ? s.steps[index] : ControlStep{};
}

// Mode and length are fixed on entry, so editing a playing step's multiplier takes effect at its
// next entry. Length is in units of the sample rate and the phase grows by the step rate each
// frame: at 48000, multiplier 1 and rate 4, a step lasts 12000 frames.
void latch(Seq& s, const ControlStep& step) noexcept {
    const float m = finite_clamped(step.multiplier, 1.0f, 0.125f, 128.0f);
    s.step_mode = step.mode();
    s.step_length = static_cast<double>(m) * s.base;
}

// Entering the step at the index, playable or not (jumps and select).
void enter(Seq& s) noexcept {
    latch(s, record(s, s.index));
    s.phase = 0.0;
    s.compensation = 0.0;
    s.started = true;
    s.entered = true;
    const bool stop = s.step_mode == StepMode::Stop;
    // A paused sequencer moves to the new step but stays paused, while a stop step halts a running
    // one.
    if (s.running) {
        s.running = !stop;
        s.run_state = stop ? ControlRunState::AtStopStep : ControlRunState::Playing;
    } else {
        s.run_state = stop ? ControlRunState::AtStopStep : ControlRunState::Stopped;
    }
}

// Snapshot taken before a move, so that a search that finds nothing to play can put the sequencer
// back.
struct Position {
    bool moving_up;
    std::uint8_t index;
    std::uint8_t count;
};

Position position(const Seq& s) noexcept { return {s.moving_up, s.index, s.count}; }

void restore(Seq& s, const Position& p) noexcept {
    s.moving_up = p.moving_up;
    s.index = p.index;
    s.count = p.count;
}

// Ping-pong has an end on either side, picked by the direction of travel. With looping off, an
// upward run therefore finishes at the last step.
bool at_end(const Seq& s) noexcept {
    const std::uint8_t last = static_cast<std::uint8_t>(s.count - 1);
    switch (s.settings.direction) {
        case SwitchDirection::Forward: return s.index == last;
        case SwitchDirection::Reverse: return s.index == 0;
        case SwitchDirection::PingPong: return s.moving_up ? s.index == last : s.index == 0;
    }
    return false;
}

// One step in the travel direction; returns whether it wrapped.
bool move(Seq& s) noexcept {
    const std::uint8_t last = static_cast<std::uint8_t>(s.count - 1);
    switch (s.settings.direction) {
        case SwitchDirection::Forward:
            s.moving_up = true;
            if (s.index == last) {
                s.index = 0;
                return true;
            }
            ++s.index;
            return false;
        case SwitchDirection::Reverse:
            s.moving_up = false;
            if (s.index == 0) {
                s.index = last;
                return true;
            }
            --s.index;
            return false;
        case SwitchDirection::PingPong:
            // With one step there is nowhere to go, and the code below would move to index 1, out
            // of range.
            if (last == 0) return false;
            // The turn happens before the move, so end steps play once: four steps run 0 1 2 3 2 1
            // 0. Ping-pong never reports a wrap.
            if (s.index == last) s.moving_up = false;
            if (s.index == 0) s.moving_up = true;
            s.index = static_cast<std::uint8_t>(s.moving_up ? s.index + 1 : s.index - 1);
            return false;
    }
    return false;
}

// With a saved position the sequencer stays on the step it last played, with that step's mode
// still latched. Without one, as after a restart, Skip keeps render from treating the current step
// as playing.
void end_sequence(Seq& s, const std::optional<Position>& saved) noexcept {
    s.started = true;
    if (saved) {
        restore(s, *saved);
    } else {
        s.step_mode = StepMode::Skip;
    }
    s.running = false;
    s.run_state = ControlRunState::Ended;
    s.ended = true;
}

// Entering the first playable step from the index on; the search is bounded by 2n moves.
void enter_skipping(Seq& s, bool reset_phase, bool count_wraps, const std::optional<Position>& saved) noexcept {
    // One pass of n is not enough for ping-pong: with four steps, going up from 2, it tries 2, 3,
    // 2, 1 and would miss step 0.
    const unsigned attempts = 2u * s.count;
    for (unsigned a = 0; a < attempts; ++a) {
        const ControlStep step = record(s, s.index);
        if (step.mode() != StepMode::Skip) {
            latch(s, step);
            if (reset_phase) {
                s.phase = 0.0;
                s.compensation = 0.0;
            }
            s.started = true;
            s.entered = true;
            const bool stop = s.step_mode == StepMode::Stop;
            // Unlike a jump or select, this sets a paused sequencer running unless it lands on a
            // stop step.
            s.running = !stop;
            s.run_state = stop ? ControlRunState::AtStopStep : ControlRunState::Playing;
            return;
        }
        if (!s.settings.loop && at_end(s)) {
            end_sequence(s, saved);
            return;
        }
        if (move(s) && count_wraps) s.wrapped = true;
    }
    // Each step tried was Skip. The sequencer halts in a state of its own, from which go restarts
    // it.
    s.started = true;
    if (saved) restore(s, *saved);
    s.running = false;
    s.run_state = ControlRunState::NoPlayableStep;
    s.step_mode = StepMode::Skip;
}

// The position is saved before the first move, so an end found while skipping returns to the step
// that was playing. Clock edges and go pass true to start the step at phase 0, and the internal
// clock passes false to keep its remainder.
void advance(Seq& s, bool reset_phase) noexcept {
    const Position before = position(s);
    if (!s.settings.loop && at_end(s)) {
        end_sequence(s, before);
        return;
    }
    if (move(s)) s.wrapped = true;
    enter_skipping(s, reset_phase, true, before);
}

void restart(Seq& s) noexcept {
    // Clamped again because the count can be lower than the active steps that bounded the reset
    // step.
    s.index = std::min(static_cast<std::uint8_t>(s.count - 1), s.settings.reset_step);
    s.moving_up = true;
    s.entered = false;
    // Cleared before the search, which raises its own entry flag, and wraps passed while skipping
    // are not counted, so a restart never reports a wrap.
    s.wrapped = false;
    s.ended = false;
    enter_skipping(s, true, false, std::nullopt);
}

// A stopped sequencer resumes at the phase it had, an ended one restarts, and one on a stop step
// moves past it.
void go(Seq& s) noexcept {
    switch (s.run_state) {
        case ControlRunState::Playing:
        case ControlRunState::Stopped:
            s.running = true;
            s.run_state = ControlRunState::Playing;
            break;
        case ControlRunState::Ended:
        case ControlRunState::NoPlayableStep: restart(s); break;
        case ControlRunState::AtStopStep:
            s.running = true;
            advance(s, true);
            break;
    }
}

// Used while select is connected: the select input owns the position, so go may resume but must
// not advance or restart.
void go_unless_stop(Seq& s) noexcept {
    if (s.step_mode == StepMode::Stop) return;
    s.running = true;
    s.run_state = ControlRunState::Playing;
}

// Leaves the sequencer running but not started, so the first step is entered by render, at once or
// on the first external clock edge. The length is set to the base so that the phase output never
// divides by zero.
void start_position(Seq& s) noexcept {
    s.step_length = s.base;
    s.phase = 0.0;
    s.compensation = 0.0;
    s.index = std::min(static_cast<std::uint8_t>(s.count - 1), s.settings.reset_step);
    s.moving_up = true;
    s.run_state = ControlRunState::Playing;
    s.step_mode = StepMode::Normal;
    s.clock_level = s.reset_level = s.go_level = s.stop_level = false;
    s.jump_level = {};
    s.started = false;
    s.running = true;
    s.entered = s.wrapped = s.ended = false;
}

}  // namespace

ControlSequencer ControlSequencer::make(float rate, std::uint8_t steps, std::span<const float> c,
                                        std::span<const bool> connected) noexcept {
    if (c.size() < fixed_controls) fatal("index out of bounds: control sequencer slots");
    ControlSequencer s;
    s.step_count = std::clamp<std::uint8_t>(steps, 1, 32);
    s.base = std::clamp(std::isfinite(rate) ? static_cast<double>(rate) : 48000.0, 8000.0, 1536000.0);
    // Inputs beyond the last stored step's jump are ignored, so the jump loop in render never
    // indexes a step that does not exist.
    const std::size_t inputs = std::min<std::size_t>(connected.size(), control_input::first_jump + s.step_count);
    for (std::size_t i = 0; i < inputs; ++i) {
        if (connected[i]) s.connected |= std::uint64_t{1} << i;
    }
    s.reset(c);
    return s;
}

void ControlSequencer::reset(std::span<const float> c) noexcept {
    if (c.size() < fixed_controls) fatal("index out of bounds: control sequencer slots");
    // Has to come first, because the start position depends on the refreshed count and reset step.
    refresh(*this, c);
    start_position(*this);
}

void ControlSequencer::copy_checkpoint(ControlSequencer& checkpoint, const ControlSequencer& live) noexcept {
    if (checkpoint.step_count != live.step_count) fatal("checkpoint control sequencer shape");
    copy_record(checkpoint, live);
}

void StepSequenceAdapter::render(ControlSequencer& s, std::span<const float> in, std::span<const float> c,
                                 std::span<float> out) noexcept {
    const std::size_t steps = s.step_count;
    if (c.size() < fixed_controls || in.size() < control_input::first_jump + steps || out.size() < 10 + steps) {
        fatal("index out of bounds: control sequencer slots");
    }
    const std::size_t records = refresh(s, c);
    // Fewer active steps can leave the index outside the range: index 6 with a count of 4 becomes
    // 2. A started sequencer enters that step again to latch its mode and length.
    if (s.index >= s.count) {
        s.index = static_cast<std::uint8_t>(s.index % s.count);
        if (s.started) enter(s);
    }

    const float t = s.settings.threshold, h = s.settings.hysteresis * 0.5f;
    const auto edge = [&](bool& level, std::size_t input) {
        return detail::rose(level, is_connected(s, input), in[input], t, h);
    };
    // Each edge is taken before any event is chosen, so its stored level follows the input even
    // when another event wins. Otherwise an old trigger could fire frames later.
    const bool clock_edge = edge(s.clock_level, control_input::clock);
    const bool reset_edge = edge(s.reset_level, control_input::reset);
    const bool go_edge = edge(s.go_level, control_input::go);
    const bool stop_edge = edge(s.stop_level, control_input::stop);
    int jump = -1;
    // Only connected jump inputs can rise; the others stay cleared.
    for (std::uint64_t jumps = s.connected >> control_input::first_jump; jumps != 0; jumps &= jumps - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(jumps));
        // Inputs are visited from low to high, so the highest of several jumps wins. The level is
        // updated before the count test, which keeps inactive steps' inputs tracked too.
        if (edge(s.jump_level[i], control_input::first_jump + i) && i < s.count) jump = static_cast<int>(i);
    }
    const bool select = is_connected(s, control_input::select);
    const bool run = detail::gate_high(in[control_input::run]);
    const bool external = is_connected(s, control_input::clock);

    // One event acts per frame, in this order: reset, stop, jump, select, go, then normal running.
    // The one combination is go together with select.
    if (reset_edge) {
        restart(s);
    } else if (stop_edge) {
        // The phase is left alone so that go can continue in the middle of the step. Clearing the
        // entry flag drops an entry made by the index correction above.
        s.running = false;
        s.entered = false;
        s.run_state = ControlRunState::Stopped;
    } else if (jump >= 0) {
        s.index = std::min(static_cast<std::uint8_t>(s.count - 1), static_cast<std::uint8_t>(jump));
        enter(s);
    } else if (select) {
        const float raw = in[control_input::select];
        // Rounds to the nearest step with halves away from zero, so 2.5 selects step 3. Non-finite
        // input selects step 0.
        const float v = std::isfinite(raw) ? std::round(raw) : 0.0f;
        const auto target = static_cast<std::uint8_t>(std::clamp(v, 0.0f, static_cast<float>(s.count - 1)));
        // Entering resets the phase, so entering again on each frame would hold the step at its
        // start.
        if (!(s.started && target == s.index)) {
            s.index = target;
            enter(s);
        }
        if (go_edge) go_unless_stop(s);
    } else if (go_edge) {
        go(s);
    } else if (run && s.running) {
        if (!s.started) {
            // With an external clock, the first edge plays the reset step and does not advance
            // past it.
            if (!external || clock_edge) restart(s);
        } else if (external && clock_edge) {
            advance(s, true);
        }
    }

    // The current step's values straight from its controls, which the records were just copied
    // from (reading the fresh copy back would wait on its stores).
    static constexpr ControlStep no_record{};
    const float* current = s.index < records               ? c.data() + fixed_controls + step_controls * s.index
                           : s.index < s.step_count ? s.steps[s.index].rows.data()
                                                    : no_record.rows.data();
    const float gate_fraction = s.index < records      ? current[4]
                                : s.index < s.step_count ? s.steps[s.index].gate_fraction
                                                         : no_record.gate_fraction;
    for (std::size_t r = 0; r < 3; ++r) {
        const float value = std::isfinite(current[r]) ? std::clamp(current[r], -1000000.0f, 1000000.0f) : 0.0f;
        // Scale, then offset: a row of 0.5 with scale 2 and offset 1 gives 2.
        out[r] = value * c[8 + r] + c[11 + r];
    }
    const float offset = std::isfinite(in[control_input::rate_offset]) ? in[control_input::rate_offset] : 0.0f;
    const double rate = std::clamp(static_cast<double>(s.settings.rate) + offset, 0.0, 1000.0);
    const bool playing = run && s.started && s.running && s.step_mode == StepMode::Normal;
    // Under an external clock, the gate follows the detected clock level and the gate fraction has
    // no effect.
    bool gate = playing && s.clock_level;
    if (!external) {
        const double fraction = std::max(0.0, std::isfinite(gate_fraction) ? gate_fraction : 0.5);
        // Fraction 0.5 of a 48000 length at rate 4 keeps the gate open for 6000 frames. Zero never
        // opens it, and 1 or more holds it through the step.
        gate = playing && rate > 0.0 && std::min(fraction, 1.0) * s.step_length > s.phase;
        out[8] = static_cast<float>(s.phase / s.step_length);
    }
    out[3] = static_cast<float>(s.index);
    out[4] = gate ? 1.0f : 0.0f;
    out[5] = s.entered ? 1.0f : 0.0f;
    out[6] = s.wrapped ? 1.0f : 0.0f;
    out[7] = s.running ? 0.0f : 1.0f;
    out[9] = s.ended ? 1.0f : 0.0f;
    // Only the current step's slot is written, and the phase slot is skipped under an external
    // clock, so the others keep what the caller put there.
    if (run) out[10 + s.index] = 1.0f;
    // Cleared before the clock moves, so events raised below survive until the next frame's
    // outputs.
    s.entered = s.wrapped = s.ended = false;
    // The step clock moves after the outputs, so a new step and its events show from the next
    // frame on and each step lasts its full length.
    if (!external && run && s.running && s.started) {
        // Compensated summation: the rounding error of each addition is fed into the next, so long
        // steps do not drift.
        const double y = rate - s.compensation;
        const double sum = s.phase + y;
        s.compensation = (sum - s.phase) - y;
        s.phase = sum;
        if (s.phase >= s.step_length) {
            // The overshoot carries into the next step to keep the average tempo exact. At rate 7
            // and length 48000, frame 6858 reaches 48006 and the next step begins at 6.
            s.phase -= s.step_length;
            // With select connected, the phase wraps and the same step repeats.
            if (!select) advance(s, false);
        }
    }
}

}  // namespace velmora::synth::modular
