// A 2,000-widget layout pass (labels, buttons, checkboxes in one column) of the GUI core
// beside Dear ImGui's Text, Button and Checkbox for the same widgets in one window, both
// with DejaVu Sans at 13 points and the pointer over the column.

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>


#include <benchmark/benchmark.h>
#include <imgui.h>

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/testing/counted_benchmark.hpp"

namespace {

using namespace velmora::gui;

// Dealt out by i % 3 as 667 labels, 667 buttons and 666 checkboxes, in the same order on both
// sides.
constexpr std::size_t kWidgets = 2000;
constexpr float kFontSize = 13.0f;
// 24 points of room for each widget. ImGui does less work for items outside the clip rectangle, so
// a shorter window would let the peer skip part of the column.
constexpr float kHeight = 2000.0f * 24.0f;
const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const std::vector<std::string>& labels() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        for (std::size_t i = 0; i < kWidgets; ++i) v.push_back("Widget " + std::to_string(i));
        return v;
    }();
    return all;
}

// A path that cannot be opened gives an empty vector, because the stream iterator then equals the
// end at once; both callers test for that.
std::vector<std::uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

FontDefinitions sans_defaults() {
    FontDefinitions d;
    const std::vector<std::uint8_t> bytes = read_file(kSans);
    // With no file this side takes the fixed-advance font, while the peer adds none and ImGui
    // builds its default one, so the figures then compare different faces.
    d.font_data["sans"] = bytes.empty() ? FontData::fixed_advance() : FontData::from_owned(bytes);
    d.families[std::string(kProportional)] = {"sans"};
    d.families[std::string(kMonospace)] = {"sans"};
    return d;
}

struct Column {
    std::vector<char> checked = std::vector<char>(kWidgets, 0);
    void operator()(Context& ctx) {
        Ui ui(ctx, WidgetId::from_key("column"), Rect::from_min_size({0, 0}, {1920.0f, kHeight}));
        const std::vector<std::string>& all = labels();
        for (std::size_t i = 0; i < kWidgets; ++i) {
            switch (i % 3) {
                case 0: label(ui, all[i]); break;
                case 1: button(ui, all[i]); break;
                default: {
                    // The flags are stored as char, so the checkbox works on a bool copy, which is
                    // written back for the next frame to see.
                    bool on = checked[i] != 0;
                    checkbox(ui, on, all[i]);
                    checked[i] = on ? 1 : 0;
                }
            }
        }
    }
};

// CPU seconds of every thread of the process: other work on a shared machine does not count
// against either side, and work handed to other threads does.
double cpu_seconds() { return velmora::testing::process_cpu_seconds(); }

void per_widget(benchmark::State& state) {
    // The counter holds the widgets of all iterations; kIsRate divides it by the run's time and
    // kInvert turns that into seconds per widget. 100 iterations in 0.2 s make 200,000 widgets, so
    // 1 us each.
    state.counters["ns_per_widget"] = benchmark::Counter(static_cast<double>(state.iterations() * kWidgets),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                         benchmark::Counter::OneK::kIs1000);
}

RawInput pointer_over_column() {
    RawInput in;
    in.events.push_back(PointerMovedEvent{{40.0f, 300.0f}});
    return in;
}

// The sans face at the bench's size and a first frame with the pointer over the column.
void prepare(Context& ctx, const Context::Ui& ui) {
    install_default_fonts(ctx, sans_defaults());
    // Works on a copy of the light style, in which every text style gets the same 13-point font.
    Style s = *Style::light();
    for (auto& [kind, font] : s.text_styles) font = FontId::proportional(kFontSize);
    set_style(ctx, std::make_shared<const Style>(s));
    ctx.run_frame(pointer_over_column(), ui);
}

void BM_GuiCoreLayout2000(benchmark::State& state) {
    Context ctx;
    Column column;
    // std::ref lets the frames work on this very object, so the checked flags persist here;
    // `column` must outlive `ui`.
    const Context::Ui ui = std::ref(column);
    prepare(ctx, ui);
    for (int i = 0; i < 5; ++i) ctx.run_frame({}, ui);
    for (auto _ : state) {
        ctx.run_frame({}, ui);
        benchmark::ClobberMemory();
    }
    per_widget(state);
}
BENCHMARK(BM_GuiCoreLayout2000)->Unit(benchmark::kMicrosecond);

// Owns the current ImGui context from construction to destruction. The destructor destroys
// whichever context is current, so only one peer may be alive at a time.
struct ImGuiPeer {
    bool checked[kWidgets] = {};
    ImGuiPeer() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1920, kHeight);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        font_bytes = read_file(kSans);
        const std::vector<std::uint8_t>& bytes = font_bytes;
        if (!bytes.empty()) {
            ImFontConfig cfg;
            // The vector owns the bytes. Without this flag the atlas would free them too; with it,
            // font_bytes has to outlive the context, which holds because the destructor body runs
            // before the members are destroyed.
            cfg.FontDataOwnedByAtlas = false;
            io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                                           kFontSize, &cfg);
        }
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Asking for the pixels builds the atlas, which NewFrame needs when no renderer backend
        // does it; the pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.MousePos = ImVec2(40.0f, 300.0f);
    }
    ~ImGuiPeer() { ImGui::DestroyContext(); }
    void frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1920, kHeight));
        ImGui::Begin("column", nullptr, ImGuiWindowFlags_NoDecoration);
        const std::vector<std::string>& all = labels();
        for (std::size_t i = 0; i < kWidgets; ++i) {
            switch (i % 3) {
                case 0: ImGui::TextUnformatted(all[i].c_str()); break;
                case 1: ImGui::Button(all[i].c_str()); break;
                default: ImGui::Checkbox(all[i].c_str(), &checked[i]);
            }
        }
        ImGui::End();
        // Ends the frame without Render, so gathering the final draw data is not timed, though the
        // widgets have already written their vertices to the window's draw list.
        ImGui::EndFrame();
    }
    std::vector<std::uint8_t> font_bytes;
};

void BM_ImGuiLayout2000(benchmark::State& state) {
    ImGuiPeer peer;
    for (int i = 0; i < 5; ++i) peer.frame();
    for (auto _ : state) {
        peer.frame();
        benchmark::ClobberMemory();
    }
    per_widget(state);
}
BENCHMARK(BM_ImGuiLayout2000)->Unit(benchmark::kMicrosecond);

// Both in one run on CPU time, for the ratio (the target is at most 1.5).
void BM_LayoutRatio(benchmark::State& state) {
    Context ctx;
    Column column;
    const Context::Ui ui = std::ref(column);
    prepare(ctx, ui);
    ImGuiPeer peer;
    for (int i = 0; i < 5; ++i) {
        ctx.run_frame({}, ui);
        peer.frame();
    }
    // Sums over all rounds, each timing our frame and then the peer's. With 10 rounds, 0.03 s
    // against 0.02 s gives 3000 us, 2000 us and a ratio of 1.5. The benchmark's own time column
    // covers both frames together.
    double ours = 0.0;
    double theirs = 0.0;
    for (auto _ : state) {
        double t0 = cpu_seconds();
        ctx.run_frame({}, ui);
        ours += cpu_seconds() - t0;
        t0 = cpu_seconds();
        peer.frame();
        theirs += cpu_seconds() - t0;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = ours / n * 1e6;
    state.counters["peer_us"] = theirs / n * 1e6;
    state.counters["x_peer"] = ours / theirs;
}
BENCHMARK(BM_LayoutRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
