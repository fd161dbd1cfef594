// One frame of the piano-roll widget (ruler, pitch grid, key column and notes; no tool
// strip) over an index of 10,000 and 100,000 notes with 5 s in view, and the count of notes
// the frame's window walk visits beside a linear scan of every note.

#include <cstdint>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "../support/fixed_fonts.hpp"

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/piano_roll/note_index.hpp"
#include "velmora/piano_roll/widget.hpp"

namespace {

namespace gui = velmora::gui;
using namespace velmora::piano_roll;

constexpr double kNotesPerSecond = 33.0;

struct Roll {
    RollNoteIndex index;
    double length = 0.0;

    explicit Roll(std::size_t notes) {
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        length = static_cast<double>(notes) / kNotesPerSecond;
        for (std::size_t i = 0; i < notes; ++i) {
            const double start = (static_cast<double>(i) + unit(rng)) / kNotesPerSecond;
            const auto pitch = static_cast<std::uint8_t>(36 + rng() % 60);
            index.extend(NoteBatch{{}, i, start, start + 0.05 + unit(rng) * 0.6, pitch, 90});
        }
    }
};

void roll_frame(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const Roll roll(count);
    gui::Context ctx;
    velmora::bench::use_fixed_fonts(ctx);
    PianoRollView view;
    view.zoom = static_cast<float>(roll.length / 5.0);
    view.scroll = 0.5f;
    const auto frame = [&](gui::Context& c) {
        gui::Ui ui(c, gui::WidgetId::from_key("bench"), gui::Rect::from_min_size({0, 0}, {1400, 800}));
        PianoRoll r = PianoRoll::create(gui::WidgetId::from_key("roll"), RollNotes::indexed(roll.index), roll.length);
        r.show_tools = false;
        benchmark::DoNotOptimize(r.show(ui, view));
    };
    for (int i = 0; i < 3; ++i) ctx.run_frame({}, frame);
    for (auto _ : state) ctx.run_frame({}, frame);

    // The notes the visible window's walk builds, beside the scan of a plain list.
    const VisibleRange range = visible_range(view, roll.length);
    const RollNotes notes = RollNotes::indexed(roll.index);
    WindowWalk walk = notes.in_window(RollWindow{range.start, range.start + range.span, 0, 127});
    std::size_t inside = 0;
    while (walk.next()) ++inside;
    state.counters["notes_in_view"] = static_cast<double>(inside);
    state.counters["notes_visited"] = static_cast<double>(walk.visited());
    state.counters["linear_scan"] = static_cast<double>(count);
}

BENCHMARK(roll_frame)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
