// An empty 1000-widget frame of the GUI core (ids, memory reads and writes, accessibility
// nodes) beside Dear ImGui's GetID and ImGuiStorage get/set for the same widgets, and the
// heap allocations of a warm steady frame.

#include <algorithm>
#include <string>
#include <vector>


#include <benchmark/benchmark.h>
#include <imgui.h>

#include "velmora/gui/context.hpp"
#include "velmora/testing/alloc_counter.hpp"
#include "velmora/testing/counted_benchmark.hpp"

namespace {

using namespace velmora::gui;

constexpr std::size_t kWidgets = 1000;

const std::vector<std::string>& labels() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        for (std::size_t i = 0; i < kWidgets; ++i) v.push_back("Button " + std::to_string(i));
        return v;
    }();
    return all;
}

void our_widgets(Context& ctx) {
    const WidgetId panel = WidgetId::from_key("panel");
    AccessTree& tree = ctx.accessibility();
    tree.push_parent(panel);
    for (const std::string& label : labels()) {
        const WidgetId id = panel.with(label);
        const float hover = ctx.memory().get_or_default<float>(id, 0.0f);
        ctx.memory().insert(id, hover + 1.0f);
        tree.add(id, AccessRole::Button, label);
    }
    tree.pop_parent();
}

// The peer's work for the same widgets inside one ImGui window.
struct ImGuiPeer {
    ImGuiPeer() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1920, 1080);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::NewFrame();
        ImGui::Begin("panel");
    }
    ~ImGuiPeer() {
        ImGui::End();
        ImGui::EndFrame();
        ImGui::DestroyContext();
    }
    static void widgets() {
        ImGuiStorage* storage = ImGui::GetStateStorage();
        for (const std::string& label : labels()) {
            const ImGuiID id = ImGui::GetID(label.c_str());
            const float hover = storage->GetFloat(id, 0.0f);
            storage->SetFloat(id, hover + 1.0f);
        }
    }
};

// CPU seconds of every thread of the process: other work on a shared machine does not count
// against either side, and work handed to other threads does.
double cpu_seconds() { return velmora::testing::process_cpu_seconds(); }

// Median CPU seconds of one peer run of all widgets.
double peer_seconds_per_frame() {
    ImGuiPeer peer;
    for (int i = 0; i < 20; ++i) ImGuiPeer::widgets();
    std::vector<double> runs;
    for (int r = 0; r < 15; ++r) {
        const double t0 = cpu_seconds();
        for (int i = 0; i < 100; ++i) ImGuiPeer::widgets();
        runs.push_back((cpu_seconds() - t0) / 100.0);
    }
    std::nth_element(runs.begin(), runs.begin() + 7, runs.end());
    return runs[7];
}

void per_widget_counters(benchmark::State& state) {
    state.counters["ns_per_widget"] = benchmark::Counter(static_cast<double>(state.iterations() * kWidgets),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                         benchmark::Counter::OneK::kIs1000);
}

void BM_GuiCoreEmptyFrame(benchmark::State& state) {
    Context ctx;
    const Context::Ui ui = our_widgets;
    for (int i = 0; i < 5; ++i) ctx.run_frame({}, ui);
    velmora::testing::AllocationCounter counter;
    const double t0 = cpu_seconds();
    for (auto _ : state) {
        ctx.run_frame({}, ui);
        benchmark::ClobberMemory();
    }
    const double ours_s = (cpu_seconds() - t0) / static_cast<double>(state.iterations());
    const double allocations = static_cast<double>(counter.allocations());
    per_widget_counters(state);
    state.counters["allocs_per_frame"] = allocations / static_cast<double>(state.iterations());
    const double peer_s = peer_seconds_per_frame();
    state.counters["peer_ns_per_widget"] = peer_s / kWidgets * 1e9;
    // Our time over the peer's: the target is at most 2.
    state.counters["x_peer"] = ours_s / peer_s;
}
BENCHMARK(BM_GuiCoreEmptyFrame)->Unit(benchmark::kMicrosecond);

void BM_ImGuiIdAndStorage(benchmark::State& state) {
    ImGuiPeer peer;
    for (auto _ : state) {
        ImGuiPeer::widgets();
        benchmark::ClobberMemory();
    }
    per_widget_counters(state);
}
BENCHMARK(BM_ImGuiIdAndStorage)->Unit(benchmark::kMicrosecond);

// The parts of our frame on their own, to see where the time goes.
void BM_GuiCoreIdsOnly(benchmark::State& state) {
    const WidgetId panel = WidgetId::from_key("panel");
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const std::string& label : labels()) sum += panel.with(label).value();
        benchmark::DoNotOptimize(sum);
    }
    per_widget_counters(state);
}
BENCHMARK(BM_GuiCoreIdsOnly)->Unit(benchmark::kMicrosecond);

void BM_GuiCoreMemoryOnly(benchmark::State& state) {
    Memory memory;
    const WidgetId panel = WidgetId::from_key("panel");
    std::vector<WidgetId> ids;
    for (const std::string& label : labels()) ids.push_back(panel.with(label));
    for (auto _ : state) {
        for (const WidgetId id : ids) memory.insert(id, memory.get_or_default<float>(id, 0.0f) + 1.0f);
    }
    per_widget_counters(state);
}
BENCHMARK(BM_GuiCoreMemoryOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
