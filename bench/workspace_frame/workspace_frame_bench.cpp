// One UI pass of the whole workspace page at 1440 × 900 over the demo study with a
// recording of 1,400 waveform columns, reported with the passes each frame ran.

#include <string>

#include <benchmark/benchmark.h>

#include "../support/fixed_fonts.hpp"
#include "../support/test_recording.hpp"
#include "velmora/app/state/theme_sync.hpp"
#include "velmora/app/views/workspace/page.hpp"
#include "velmora/engine/demo_study.hpp"
#include "velmora/gui/fonts.hpp"

namespace {

namespace gui = velmora::gui;
namespace app = velmora::app;
namespace pcm = velmora::pcm;

// The session takes ownership of the study and the context keeps its state between frames, so
// setup happens once and the timed loop measures only frames after the warm-up.
void workspace_frame(benchmark::State& state) {
    velmora::project::Project study = velmora::smoke::demo_study();
    // Read before the next statement moves the study away; it also sizes the recording and places
    // the playhead.
    const double length = study.end_seconds();
    const velmora::engine::Session session(std::move(study), velmora::bench::test_recording(length));
    gui::Context ctx;
    velmora::bench::use_fixed_fonts(ctx);
    app::ViewState view = app::ViewState::create(app::Appearance::Dark, velmora::kit::i18n::Language::English);
    app::ViewContext vc;
    vc.session = &session;
    vc.playhead = length * 0.4;
    gui::RawInput input;
    input.viewport.content_rect = gui::Rect::from_min_size({}, {1440.0f, 900.0f});
    input.events.push_back(gui::PointerMovedEvent{{700.0f, 120.0f}});
    const auto frame = [&](gui::Context& c) {
        app::theme::sync_frame(view.appearance, c);
        // A frame may run several passes. Each pass lays out a copy, and only a pass that is not
        // discarded writes it back, so a discarded pass leaves no edits for the next one.
        app::ViewState copy = view;
        benchmark::DoNotOptimize(app::workspace::root_layout(c, vc, copy));
        if (!c.will_discard()) view = std::move(copy);
    };
    for (int i = 0; i < 3; ++i) ctx.run_frame(input, frame);
    std::uint64_t frames = 0;
    std::uint64_t passes = 0;
    for (auto _ : state) {
        // Only the viewport is carried over, so the pointer move is not sent again in timed
        // frames.
        passes += ctx.run_frame(gui::RawInput{{}, {}, {}, 1.0f, input.viewport}, frame).passes;
        ++frames;
    }
    // 150 passes over 100 frames give 1.5.
    state.counters["passes_per_frame"] = frames > 0 ? static_cast<double>(passes) / static_cast<double>(frames) : 0.0;
    state.counters["columns"] = static_cast<double>(session.recording().original->overview().size());
}

BENCHMARK(workspace_frame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
