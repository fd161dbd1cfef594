// One gallery frame headless (layout and tessellation, no GL) beside Dear ImGui's demo
// window frame (NewFrame to Render, font atlas built) in the same run.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "../support/imgui_peer.hpp"

#include "velmora/gallery/scenes.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/gui/tessellator.hpp"
#include "velmora/testing/alloc_counter.hpp"
#include "velmora/window/headless_shell.hpp"

namespace {

using namespace velmora;

// Runs `one_frame` per iteration after a warm-up and reports the last frame's vertices,
// the heap allocations per frame and how the second half's allocations compare with the
// first half's (1 when nothing grows).
template <class Frame>
void measure_frames(benchmark::State& state, Frame&& one_frame) {
    for (int i = 0; i < 10; ++i) one_frame();
    std::uint64_t allocations = 0;
    std::uint64_t first_half = 0;
    std::int64_t vertices = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        testing::AllocationCounter counter;
        ImDrawData* data = one_frame();
        benchmark::DoNotOptimize(data);
        allocations += counter.allocations();
        vertices = data->TotalVtxCount;
        if (++frames == state.max_iterations / 2) first_half = allocations;
    }
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
    if (first_half > 0) {
        state.counters["allocs_2nd_half_over_1st"] =
            static_cast<double>(allocations - first_half) / static_cast<double>(first_half);
    }
}

void BM_GalleryFrame(benchmark::State& state) {
    window::HeadlessShell shell(window::WindowOptions{"gallery", {1440.0f, 900.0f}, {400.0f, 300.0f}, "gallery", {}});
    gui::Context& ctx = shell.context();
    if (!gallery::install_gallery_fonts(ctx)) {
        state.SkipWithError("Inter is not installed");
        return;
    }
    gui::set_style(ctx, gui::Style::light());
    gui::Tessellator tessellator;
    std::vector<const gui::ShapeList*> lists;
    auto ui = [](gui::Context& c) { gallery::gallery_frame(c, "all"); };
    measure_frames(state, [&] {
        shell.frame(ui);
        gui::paint_layers(ctx).in_paint_order(lists);
        return &tessellator.tessellate(lists, {1440.0f, 900.0f}, 1.0f);
    });
    state.counters["nodes"] = static_cast<double>(ctx.accessibility().nodes().size());
}
BENCHMARK(BM_GalleryFrame)->Unit(benchmark::kMicrosecond);

void BM_ImGuiDemoWindowFrame(benchmark::State& state) {
    ImGuiContext* imgui = velmora::bench::headless_imgui_context();
    measure_frames(state, [] {
        ImGui::NewFrame();
        ImGui::ShowDemoWindow();
        ImGui::Render();
        return ImGui::GetDrawData();
    });
    ImGui::DestroyContext(imgui);
}
BENCHMARK(BM_ImGuiDemoWindowFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
