// The roll's painters on 50,000 notes zoomed out: the note layer into the recording painter,
// and the whole roll frame (grid, notes, key column) tessellated into ImGui draw lists,
// beside Dear ImGui's own demo window frame in the same run. Also the bend contour of
// 100,000 points over 800 px.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "../support/imgui_peer.hpp"

#include "velmora/fonts/gui_fonts.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/tessellator.hpp"
#include "velmora/piano_roll/painting.hpp"
#include "velmora/piano_roll/pitch_bend.hpp"
#include "velmora/testing/alloc_counter.hpp"
#include "velmora/vantle/theme.hpp"

namespace {

using namespace velmora;
using namespace velmora::piano_roll;

// Builds one large roll on first use and paints it repeatedly, timing the frames and averaging the
// heap allocations made in them. The shape list, the scratch and the tessellator outlive the
// frame, so a frame can reuse what earlier ones left; each roll frame therefore reclaims from the
// list and then clears it. ImGui's demo window goes through the same counting loop. The bend
// contour stands apart, with its own geometry, points and plain timing loop.
struct Roll {
    RollNoteIndex index;
    RollSelection::IdSet selected;
    RollGeometry g;

    Roll() {
        for (NoteId id = 1; id <= 50'000; ++id) {
            // Starts run from 0.012 s to 600 s and lengths from 0.1 s to 0.4 s. At 1,384 px for
            // 600 s, about 2.3 px a second, a note is under one pixel wide and about 36 start in
            // each pixel column.
            const double t = static_cast<double>(id) * 0.012;
            // 37 and 60 share no factor, so 60 ids in a row take each pitch from 36 to 95 once: id
            // 1 gives 73, id 2 gives 50.
            const auto pitch = static_cast<std::uint8_t>(36 + (id * 37) % 60);
            index.extend(NoteBatch{{}, id, t, t + 0.1 + static_cast<double>(id % 7) * 0.05, pitch,
                                   static_cast<std::uint8_t>(1 + id % 127)});
            if (id % 97 == 0) selected.insert(id);
        }
        // A 1440 px roll showing the whole ten minutes, 10 px rows, 56 px of keys.
        g.key_column = Rect{{0.0f, -380.0f}, {56.0f, 900.0f}};
        // 128 rows of 10 px need 1,280 px, so with the bottom at the screen's 900 the top is -380,
        // and 38 rows lie above the visible area.
        g.content = Rect{{56.0f, -380.0f}, {1440.0f, 900.0f}};
        g.view_start = 0.0;
        g.span = 600.0;
        g.length = 600.0;
        g.row_height = 10.0f;
    }
};

const Roll& roll() {
    static const Roll r;
    return r;
}

constexpr gui::Rect kScreen{{0.0f, 0.0f}, {1440.0f, 900.0f}};

template <class Frame>
void count_allocations(benchmark::State& state, Frame&& frame) {
    // Five untimed frames let the reused buffers grow first, so the average describes a steady
    // frame.
    for (int i = 0; i < 5; ++i) frame();
    std::uint64_t allocations = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        testing::AllocationCounter counter;
        frame();
        allocations += counter.allocations();
        ++frames;
    }
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
}

void BM_NoteLayerZoomedOut(benchmark::State& state) {
    const Roll& r = roll();
    const vantle::Theme theme = vantle::Theme::dark_palette();
    gui::ShapeList list;
    NoteLayerScratch scratch;
    const RollNotes notes = RollNotes::indexed(r.index);
    // Argument 1: 515 of the notes selected (a set looked up once per note).
    const RollSelection selection = state.range(0) != 0 ? RollSelection::set(r.selected) : RollSelection{};
    std::size_t quads = 0;
    count_allocations(state, [&] {
        gui::Painter painter(list, kScreen);
        const RollCanvas canvas{painter, nullptr, 1.0f};
        const auto snap = pixel_snap_for(notes, r.g, painter.clip(), 1.0f);
        paint_note_layer(canvas, NoteLayerInputs{notes, selection, 300.0, true, false, true}, theme, r.g, snap, {},
                         scratch);
        benchmark::DoNotOptimize(list.size());
        // The quad count is read and the scratch reclaims while the list still holds the frame;
        // clearing comes last.
        quads = scratch.last_quads();
        scratch.reclaim(list);
        list.clear();
    });
    state.counters["quads"] = static_cast<double>(quads);
}
BENCHMARK(BM_NoteLayerZoomedOut)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_RollFrameTessellated(benchmark::State& state) {
    const Roll& r = roll();
    const vantle::Theme theme = vantle::Theme::dark_palette();
    // The variable hides the namespace of the same name, yet `fonts::` in its own initializer
    // still works, because lookup before `::` ignores variables.
    gui::Fonts fonts(fonts::default_gui_fonts());
    gui::ShapeList list;
    NoteLayerScratch scratch;
    gui::Tessellator tessellator;
    const RollNotes notes = RollNotes::indexed(r.index);
    PianoRollView view;
    std::int64_t vertices = 0;
    count_allocations(state, [&] {
        gui::Painter painter(list, kScreen);
        const RollCanvas canvas{painter, &fonts, 1.0f};
        const auto snap = pixel_snap_for(notes, r.g, painter.clip(), 1.0f);
        paint_grid(canvas, theme, r.g, std::uint8_t{60}, view, 120.0);
        paint_note_layer(canvas, NoteLayerInputs{notes, RollSelection::set(r.selected), 300.0, true, false, true},
                         theme, r.g, snap, {}, scratch);
        paint_key_column(canvas, theme, r.g, std::uint8_t{60}, notes, 300.0);
        ImDrawData& data = tessellator.tessellate(list, {1440.0f, 900.0f}, 1.0f);
        vertices = data.TotalVtxCount;
        scratch.reclaim(list);
        list.clear();
        fonts.end_frame();
    });
    state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_RollFrameTessellated)->Unit(benchmark::kMicrosecond);

void BM_ImGuiDemoWindowFrame(benchmark::State& state) {
    ImGuiContext* imgui = velmora::bench::headless_imgui_context();
    std::int64_t vertices = 0;
    count_allocations(state, [&] {
        ImGui::NewFrame();
        ImGui::ShowDemoWindow();
        ImGui::Render();
        // ImGui's draw data is valid from Render until the next NewFrame, so the count is taken
        // here.
        vertices = ImGui::GetDrawData()->TotalVtxCount;
    });
    state.counters["vertices"] = static_cast<double>(vertices);
    ImGui::DestroyContext(imgui);
}
BENCHMARK(BM_ImGuiDemoWindowFrame)->Unit(benchmark::kMicrosecond);

void BM_BendContourDense(benchmark::State& state) {
    RollGeometry g;
    g.content = Rect{{100.0f, 0.0f}, {900.0f, 2048.0f}};
    g.span = 10.0;
    g.row_height = 16.0f;
    std::vector<BendPoint> points;
    for (int i = 0; i < 100'000; ++i) {
        // Points lie 0.1 ms apart, which at 800 px for 10 s puts 125 in each pixel column. The
        // values step through 200 levels from -1.00 to 0.99 in a scattered order (-1.00, 0.19,
        // -0.62), so neighbours jump and every column spans a wide range. The largest product,
        // 99,999 * 7919, still fits a 32-bit int.
        points.push_back({static_cast<double>(i) * 1e-4, static_cast<float>((i * 7919) % 200 - 100) * 0.01f});
    }
    const Rect bar = note_rect(g, 60, 0.0, 10.0);
    gui::ShapeList list;
    std::size_t emitted = 0;
    for (auto _ : state) {
        gui::Painter painter(list, gui::Rect{{0.0f, 0.0f}, {1000.0f, 2048.0f}});
        benchmark::DoNotOptimize(PitchBend::paint_contour(RollCanvas{painter, nullptr, 1.0f}, g, bar, points, 0.0,
                                                          false, gui::Color32::white()));
        // Must precede the access to list[0]; SkipWithError does not leave the loop by itself,
        // hence the break.
        if (list.empty()) {
            state.SkipWithError("the contour drew nothing");
            break;
        }
        emitted = std::get<gui::PathShape>(list[0].shape).points.size();
        list.clear();
    }
    state.counters["points"] = static_cast<double>(emitted);
    // 4 * 800 + 2 = 3,202 points, reported beside the emitted count for comparison with the
    // 100,000 that went in.
    state.counters["bound"] = 4.0 * 800.0 + 2.0;
}
BENCHMARK(BM_BendContourDense)->Unit(benchmark::kMicrosecond);

}  // namespace
