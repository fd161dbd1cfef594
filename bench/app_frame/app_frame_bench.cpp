// The whole window program's frame headless: the logic step, every pass and the
// tessellation, over 10,000 and 100,000 notes with the piano roll, the staff view and the
// waveform on screen, while a script scrolls and zooms the roll for 2,000 frames. Reported
// as the median and 99th percentile of the frame, beside Dear ImGui's demo window frame
// (NewFrame to Render, font atlas built) timed the same way in the same run.
#include <chrono>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "../support/imgui_peer.hpp"

#include "app_rig.hpp"
#include "velmora/piano_roll/view.hpp"
#include "velmora/staff/engrave_view.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 2'000;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(benchmark::State& state, std::vector<double>& frame_ms) {
    const bench::Spread s = bench::spread(frame_ms);
    state.counters["median_ms"] = s.median;
    state.counters["p99_ms"] = s.p99;
}

void BM_AppFrame(benchmark::State& state) {
    bench::AppRig rig(static_cast<std::size_t>(state.range(0)), nullptr, 1.0 / 60.0);
    const double length = rig.length_s();
    for (int i = 0; i < 5; ++i) rig.frame();
    std::vector<double> frame_ms;
    frame_ms.reserve(kFrames);
    int vertices = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            // Scroll across the piece while the span swings between 4 s and 40 s.
            piano_roll::PianoRollView& roll = rig.app->view_mut().roll;
            roll.scroll = static_cast<float>(i % 500) / 500.0f;
            const double span = 22.0 + 18.0 * std::sin(static_cast<double>(i) * 0.01);
            roll.zoom = static_cast<float>(length / span);
            const Clock::time_point start = Clock::now();
            vertices = rig.frame();
            frame_ms.push_back(ms_since(start));
        }
    }
    report(state, frame_ms);
    state.counters["vertices"] = vertices;
    // Above 0 when the staff view engraved the score it shows.
    state.counters["engravings"] =
        static_cast<double>(rig.shell.context().extension<staff::EngravingCount>().engravings);
    state.counters["memory_entries"] = static_cast<double>(rig.shell.context().memory().temporary_count());
}
BENCHMARK(BM_AppFrame)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ImGuiDemoWindowFrame(benchmark::State& state) {
    ImGuiContext* imgui = velmora::bench::headless_imgui_context();
    std::vector<double> frame_ms;
    frame_ms.reserve(kFrames);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            const Clock::time_point start = Clock::now();
            ImGui::NewFrame();
            ImGui::ShowDemoWindow();
            ImGui::Render();
            benchmark::DoNotOptimize(ImGui::GetDrawData());
            frame_ms.push_back(ms_since(start));
        }
    }
    report(state, frame_ms);
    ImGui::DestroyContext(imgui);
}
BENCHMARK(BM_ImGuiDemoWindowFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
