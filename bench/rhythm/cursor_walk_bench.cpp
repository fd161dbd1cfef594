/*
 * Times how events of a repeating one-second timeline are delivered into 256-frame blocks. Both
 * benchmarks use the same timeline builder, with the event spacing as their argument, and keep a
 * cursor across iterations so that each one goes on from the block before. One walks the timeline
 * once per block. The other walks it twice from the same position, first only to count and then to
 * deliver, and moves its cursor on only when both walks succeed.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "velmora/rhythm/cursor_walk.hpp"

namespace {

using namespace velmora::rhythm;

struct Command {
    std::array<std::uint8_t, 48> bytes{};
};

// A one-second loop at 48 kHz with an event every `spacing` frames.
FrameTimeline<Command> loop(std::uint64_t spacing) {
    FrameTimeline<Command> t;
    // The spacing must be above 0 or the loop never ends. 4,800 gives 10 events per cycle, 256
    // gives 188 and 32 gives 1,500.
    for (std::uint64_t f = 0; f < 48000; f += spacing) {
        t.first_cycle_events.push_back({Command{}, f});
        t.later_cycle_events.push_back({Command{}, f});
    }
    t.cycle_length_frames = 48000;
    t.repeat = true;
    return t;
}

// One delivering walk per 256-frame block; target: under 1 µs typical.
void BM_EmitPerBlock(benchmark::State& state) {
    const FrameTimeline<Command> timeline = loop(static_cast<std::uint64_t>(state.range(0)));
    std::array<BlockEvent<Command>, 256> buffer{};
    TimelineCursor cursor;
    std::uint64_t delivered = 0;
    for (auto _ : state) {
        const auto result = CursorWalk::emit(timeline, cursor, 256, 4, false, 256, buffer);
        benchmark::DoNotOptimize(buffer.data());
        delivered += result.value_or(0);
    }
    // Average per block: a spacing of 32 gives about 256 / 32 = 8 events, while 4,800 gives about
    // 0.05, so most blocks there are empty.
    state.counters["events_per_block"] =
        benchmark::Counter(static_cast<double>(delivered) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_EmitPerBlock)->Arg(4800)->Arg(256)->Arg(32)->Unit(benchmark::kNanosecond);

// The renderer's double walk: count on a copy, deliver on a second copy, keep it.
void BM_RendererDoubleWalk(benchmark::State& state) {
    const FrameTimeline<Command> timeline = loop(static_cast<std::uint64_t>(state.range(0)));
    std::array<BlockEvent<Command>, 256> buffer{};
    TimelineCursor cursor;
    for (auto _ : state) {
        // A walk advances the cursor it is given, so each gets its own copy and both cover the
        // same block.
        TimelineCursor counting = cursor;
        const auto count = CursorWalk::emit(timeline, counting, 256, 4, false, 256);
        TimelineCursor delivering = cursor;
        const auto result = CursorWalk::emit(timeline, delivering, 256, 4, false, 256, buffer);
        benchmark::DoNotOptimize(buffer.data());
        if (count && result) cursor = delivering;
    }
}
BENCHMARK(BM_RendererDoubleWalk)->Arg(4800)->Arg(32)->Unit(benchmark::kNanosecond);

}  // namespace
