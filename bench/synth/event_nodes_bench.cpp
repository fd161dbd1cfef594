// The event and wide value nodes per frame in both program precisions: the render alone, and
// in a binary64 program for kinds without a native form the narrowing of the inputs and the
// widening of the outputs. The dispatcher's clearing and sanitising of the outputs is measured
// apart (BM_ContractFloor). The budget is 16 ns per node-frame (16 voices × 20 nodes at
// 4 × 48 kHz); the target for a render is 10 ns.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/modular/nodes/control_sequencer.hpp"
#include "velmora/synth/modular/nodes/musical_clock_node.hpp"
#include "velmora/synth/modular/nodes/render_contract.hpp"
#include "velmora/synth/modular/nodes/sample_hold_bank.hpp"
#include "velmora/synth/modular/nodes/sequential_switch.hpp"
#include "velmora/synth/modular/nodes/step_clock.hpp"
#include "velmora/synth/modular/nodes/wide_value_state.hpp"
#include "velmora/synth/trigger_delay/trigger_clock.hpp"

namespace {

using namespace velmora::synth;
using namespace velmora::synth::modular;

constexpr std::size_t frames = 1024;

// Input frames, one after another in one block: a clock toggling every 37 frames on input
// `clock`, slow ramps elsewhere and the fixed values.
template <class T>
struct Pattern {
    std::size_t inputs;
    std::vector<T> values;
    // A view into values, valid while the pattern lives. f must be below frames, since subspan
    // does not promise a range check.
    std::span<const T> frame(std::size_t f) const { return std::span<const T>(values).subspan(f * inputs, inputs); }
};

template <class T>
Pattern<T> pattern(std::size_t inputs, std::size_t clock, std::vector<std::pair<std::size_t, T>> fixed) {
    Pattern<T> p{inputs, std::vector<T>(frames * inputs)};
    for (std::size_t f = 0; f < frames; ++f) {
        T* in = p.values.data() + f * inputs;
        // Values are whole hundredths from 0 to 1: frame 3, input 2 gives (21 + 26) % 101 = 47,
        // hence 0.47.
        for (std::size_t i = 0; i < inputs; ++i) in[i] = static_cast<T>(static_cast<double>((f * 7 + i * 13) % 101) / 100.0);
        // Frames 0 to 36 are low, 37 to 73 high. Frame 1023 falls in run 27 and is high, so
        // replaying the block gives a falling edge, and one pass holds 14 rising ones.
        in[clock] = (f / 37) % 2 == 0 ? T{0} : T{1};
        // Fixed values are written last, so they override the ramp, and would override the clock
        // too if a caller named its slot.
        for (const auto& [slot, value] : fixed) in[slot] = value;
    }
    return p;
}

// Runs `render` over the pattern in the precision of T.
template <class T, class Render>
void run_frames(benchmark::State& state, const Pattern<T>& in, std::size_t outputs, Render&& render) {
    // One buffer serves all frames and is not cleared between them; the clearing belongs to the
    // dispatcher and is timed in BM_ContractFloor.
    std::vector<T> out(outputs);
    for (auto _ : state) {
        for (std::size_t f = 0; f < frames; ++f) {
            render(in.frame(f), std::span<T>(out));
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}

// The narrowed binary64 form: inputs rounded to binary32, outputs widened.
template <class Render>
void run_narrowed(benchmark::State& state, const Pattern<double>& in, std::size_t outputs, Render&& render) {
    // Both scratch buffers are allocated before the timed loop, so a frame pays for the
    // conversions and not for the heap. out32 must be as long as the binary64 output span, because
    // the widening loop indexes both together.
    std::vector<float> in32(in.inputs), out32(outputs);
    run_frames<double>(state, in, outputs, [&](std::span<const double> i, std::span<double> o) {
        narrow_values(i, in32);
        render(std::span<const float>(in32), std::span<float>(out32));
        for (std::size_t k = 0; k < o.size(); ++k) o[k] = out32[k];
    });
}

// What the dispatcher adds around any render: outputs cleared before and sanitised after.
void BM_ContractFloor(benchmark::State& state) {
    const auto outputs = static_cast<std::size_t>(state.range(1));
    // The argument's value is unused; its type alone picks the precision, so 0.0f below runs float
    // and 0.0 runs double.
    const auto run = [&]<class T>(T) {
        std::vector<T> out(outputs, T{0.5});
        for (auto _ : state) {
            for (std::size_t f = 0; f < frames; ++f) {
                clear_outputs<T>(out);
                // From frame 1 on this gives the sanitiser something other than the zeros just
                // written; the remaining outputs stay zero.
                out[0] = static_cast<T>(f);
                sanitise_outputs<T>(out);
                benchmark::DoNotOptimize(out.data());
            }
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
    };
    if (state.range(0) == 0) {
        run(0.0f);
    } else {
        run(0.0);
    }
}
BENCHMARK(BM_ContractFloor)->ArgsProduct({{0, 1}, {2, 8, 18}})->ArgNames({"f64", "outputs"});

template <class Render>
void run_both(benchmark::State& state, std::size_t inputs, std::size_t clock, std::vector<std::pair<std::size_t, double>> fixed,
              std::size_t outputs, Render&& render) {
    // render takes binary32 spans in both branches. With f64 = 1 it is fed through run_narrowed,
    // so the gap between the two figures shows what the conversions cost.
    if (state.range(0) == 0) {
        std::vector<std::pair<std::size_t, float>> fixed32;
        for (const auto& [s, v] : fixed) fixed32.emplace_back(s, static_cast<float>(v));
        run_frames<float>(state, pattern<float>(inputs, clock, fixed32), outputs, render);
    } else {
        run_narrowed(state, pattern<double>(inputs, clock, fixed), outputs, render);
    }
}

void BM_StepSequencer(benchmark::State& state) {
    std::array<float, 35> c{4, 8, 0.5f};
    const bool external = state.range(1) != 0;
    StepClock clock;
    run_both(state, 2, 0, {{1, 1.0}}, 2, [&](std::span<const float> in, std::span<float> out) {
        const auto [value, gate] = clock.tick(in, c, external, 48000.0f);
        out[0] = value;
        out[1] = gate;
    });
}
BENCHMARK(BM_StepSequencer)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"f64", "external"});

void BM_MusicalClock(benchmark::State& state) {
    MusicalClockState clock = MusicalClockState::make(static_cast<std::uint8_t>(state.range(1)));
    TransportState t;
    t.anchor_beat = 3.25;
    const std::array<float, 3> c{3, 0.125f, 0.5f};
    run_both(state, 1, 0, {}, 6, [&](std::span<const float>, std::span<float> out) {
        // The clock runs from the transport, not from the pattern, so the inputs are ignored and
        // the frame counter advances before each render. It is not reset between passes, so the
        // position keeps moving on.
        ++t.frames;
        clock.render(t, c, out);
    });
}
BENCHMARK(BM_MusicalClock)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"f64", "quadrature"});

void BM_SequentialSwitch(benchmark::State& state) {
    const std::vector<float> c{4, 0, 2, 0.5f, 0.1f, 1, 1, 0, 1, -1, 0.5f, 2};
    const std::array<bool, 4> connected{true, true, false, false};
    const auto in = pattern<double>(8, 0, {{1, 0.0}, {2, 1.0}});
    // Each precision has a state type of its own here, so this benchmark bypasses run_both and no
    // signal is narrowed.
    if (state.range(0) == 0) {
        SwitchState s = SwitchState::make(c, connected);
        run_frames<float>(state, pattern<float>(8, 0, {{1, 0.0f}, {2, 1.0f}}), 8,
                          [&](std::span<const float> i, std::span<float> o) { SwitchAdapter::render(s, i, c, o); });
    } else {
        const std::vector<double> c64(c.begin(), c.end());
        WideValueState s = WideValueState::build(NodeKind::sequential_switch(4), c64, connected);
        run_frames<double>(state, in, 8, [&](std::span<const double> i, std::span<double> o) {
            WideValueAdapter::render(s, i, std::span<const double>(c64), o);
        });
    }
}
BENCHMARK(BM_SequentialSwitch)->Arg(0)->Arg(1)->ArgName("f64");

void BM_SampleHoldBank(benchmark::State& state) {
    const auto lanes = static_cast<std::uint8_t>(state.range(1));
    std::vector<float> c{1};
    // Six controls per lane follow the one leading value: 4 lanes make 25 controls, 15 inputs and
    // 18 outputs.
    for (std::size_t k = 0; k < lanes; ++k) c.insert(c.end(), {static_cast<float>(k % 5), 0.5f, 0.2f, 2, 0.5f, -1});
    const std::size_t inputs = 3 + 3u * lanes, outputs = 2 + 4u * lanes;
    const std::array<bool, 1> connected{false};
    if (state.range(0) == 0) {
        HoldBank32 bank = HoldBank32::make(lanes, connected);
        run_frames<float>(state, pattern<float>(inputs, 0, {{2, 1.0f}}), outputs,
                          [&](std::span<const float> i, std::span<float> o) { SampleHoldAdapter::render(bank, i, c, o); });
    } else {
        WideValueState s = WideValueState::build(NodeKind::sample_hold_bank(lanes), c, connected);
        run_frames<double>(state, pattern<double>(inputs, 0, {{2, 1.0}}), outputs,
                           [&](std::span<const double> i, std::span<double> o) {
                               // The signals are binary64 but the controls stay binary32, unlike
                               // in the sequential switch, where both are binary64.
                               WideValueAdapter::render(s, i, std::span<const float>(c), o);
                           });
    }
}
BENCHMARK(BM_SampleHoldBank)->ArgsProduct({{0, 1}, {1, 4, 32}})->ArgNames({"f64", "lanes"});

void BM_WideSampleHold(benchmark::State& state) {
    WideValueState s = WideValueState::build(NodeKind::sample_hold(), std::span<const double>{}, {});
    // The clock sits on input 1 and the ramp on input 0, so the value differs from one rising edge
    // to the next: 0.57 at frame 37, 0.70 at frame 111.
    run_frames<double>(state, pattern<double>(2, 1, {}), 1, [&](std::span<const double> i, std::span<double> o) {
        WideValueAdapter::render(s, i, std::span<const double>{}, o);
    });
}
BENCHMARK(BM_WideSampleHold);

void BM_TriggerDelay(benchmark::State& state) {
    const auto lanes = static_cast<std::uint8_t>(state.range(1));
    std::vector<float> c{static_cast<float>(state.range(2)), 1};
    for (std::size_t k = 0; k < lanes; ++k) c.insert(c.end(), {0.25f * static_cast<float>(k), 0.5f, 0.5f, 0, static_cast<float>(k % 3), 1});
    const std::size_t io = 2 + 3u * lanes;
    // Sized for 32 lanes, 98 flags, though the cases here use at most 4. All are set, so no input
    // or output counts as unconnected.
    std::array<bool, 2 + 3 * 32> connected{};
    connected.fill(true);
    TriggerClock clock = TriggerClock::make(48000.0f, lanes, connected);
    std::vector<std::pair<std::size_t, double>> fixed{{0, 0.0}, {1, 1.0}};
    run_both(state, io, 2, fixed, io,
             [&](std::span<const float> i, std::span<float> o) { TriggerDelayAdapter::render(clock, i, c, o); });
}
BENCHMARK(BM_TriggerDelay)->ArgsProduct({{0, 1}, {1, 4}, {0, 2}})->ArgNames({"f64", "lanes", "coupling"});

// busy 0: 4 Hz, whole steps, all playable; busy 1: a step every 6 frames, ping-pong, skip steps.
void BM_ControlSequencer(benchmark::State& state) {
    const auto steps = static_cast<std::uint8_t>(state.range(1));
    const bool external = state.range(2) != 0, busy = state.range(3) != 0;
    // Fourteen leading values, then six per step: 62 for 8 steps, 206 for 32. On the internal
    // clock a step at 4 Hz lasts 12000 frames, nearly twelve passes over the pattern, so most
    // frames change no step; at 1000 Hz a step of length 0.125 lasts 48 × 0.125 = 6 frames.
    std::vector<float> c{busy ? 1000.0f : 4.0f, static_cast<float>(steps), 0, busy ? 2.0f : 0.0f, 0.5f, 0, 1, 1, 1, 1, 1, 0, 0, 0};
    for (std::size_t i = 0; i < steps; ++i) {
        // In the busy case steps 3, 8, 13 and so on are marked to be skipped: one of 8, six of 32.
        c.insert(c.end(), {1, 2, 3, busy ? 0.125f : 1.0f, 0.5f, busy && i % 5 == 3 ? 1.0f : 0.0f});
    }
    // 39 is 7 inputs plus 32 steps, the widest case. Slot 0 of the pattern toggles even when
    // external is 0; this flag alone tells the sequencer whether it is wired.
    std::array<bool, 39> connected{};
    connected[0] = external;
    ControlSequencer seq = ControlSequencer::make(48000.0f, steps, c, connected);
    // Input 3 and the per-step inputs from 7 up stay on the ramp; the other inputs besides the
    // clock are held fixed.
    run_both(state, 7u + steps, 0, {{1, 0.0}, {2, 1.0}, {4, 0.0}, {5, 0.0}, {6, 0.0}}, 10u + steps,
             [&](std::span<const float> i, std::span<float> o) { StepSequenceAdapter::render(seq, i, c, o); });
}
BENCHMARK(BM_ControlSequencer)
    ->ArgsProduct({{0, 1}, {8, 32}, {0, 1}, {0, 1}})
    ->ArgNames({"f64", "steps", "external", "busy"});

}  // namespace
