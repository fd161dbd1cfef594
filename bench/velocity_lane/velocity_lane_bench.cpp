// One frame of the velocity lane alone (an 800 px plot, the whole roll in view) over 1,000,
// 10,000 and 100,000 notes: CPU time, and the stem mesh's vertex count as a counter. Past
// three notes a pixel column the lane draws per-column velocity sets, so the vertex count
// stops growing with the notes.

#include <cstdint>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "../support/fixed_fonts.hpp"

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/piano_roll/note_index.hpp"
#include "velmora/piano_roll/velocity.hpp"

namespace {

namespace gui = velmora::gui;
using namespace velmora::piano_roll;

void velocity_lane(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    RollNoteIndex index;
    std::mt19937_64 rng(7);
    const double length = static_cast<double>(count) / 30.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double start = static_cast<double>(i) / 30.0;
        index.extend(NoteBatch{{}, i + 1, start, start + 0.2, static_cast<std::uint8_t>(40 + rng() % 40),
                               static_cast<std::uint8_t>(1 + rng() % 127)});
    }
    gui::Context ctx;
    velmora::bench::use_fixed_fonts(ctx);
    PianoRollView view;
    const RollSelection selection;
    LaneStats stats;
    const auto frame = [&](gui::Context& c) {
        gui::Ui ui(c, gui::WidgetId::from_key("bench"), gui::Rect::from_min_size({0, 0}, {852, 100}));
        const VelocityLaneInputs in{gui::WidgetId::from_key("roll"), RollNotes::indexed(index), &selection, 48.0f,
                                    true, false, VisibleRange{0.0, length, length}, 0.0, 0.0};
        std::vector<RollEvent> events;
        stats = VelocityLane::show(ui, in, view, 82.0f, events);
    };
    for (int i = 0; i < 3; ++i) ctx.run_frame({}, frame);
    for (auto _ : state) ctx.run_frame({}, frame);
    state.counters["vertices"] = static_cast<double>(stats.stem_quads * 4);
    state.counters["dense"] = stats.dense ? 1.0 : 0.0;
}
BENCHMARK(velocity_lane)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
