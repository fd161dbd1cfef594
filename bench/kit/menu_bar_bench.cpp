// Frames of the kit menu bar with a root menu open while the pointer sweeps across the
// roots (each crossing switches the open menu), and resting frames. Reported: frames per
// second and the counters discards per switch (bound: 1) and discards per resting frame
// (bound: 0). The peer is the GUI core's own menu bar with the same roots and rows, which
// neither switches nor discards.

#include <benchmark/benchmark.h>

#include <string>

#include "velmora/gui/context.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/menu.hpp"

namespace {

using namespace velmora;

const char* const kRoots[] = {"File", "Edit", "Playback", "View", "Help"};

struct KitBar {
    gui::WidgetId first;
    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {800, 600}));
        kit::MenuBar::show(ui, nullptr, [&](gui::Ui& bar) {
            for (const char* name : kRoots) {
                const auto shown = kit::PopupMenu::show_menu(bar, name, [&](gui::Ui& m, const kit::MenuBodyContext& c) {
                    kit::menu::keyboard_menu_body(m, c, [&](gui::Ui& b) {
                        for (const char* row : {"New", "Open", "Save", "Close"}) kit::MenuItem::make(row).ui(b);
                    });
                });
                if (first.is_none()) first = shown.response.id;
            }
        });
    }
};

void peer_bar(gui::Context& ctx) {
    gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {800, 600}));
    gui::menu_bar(ui, nullptr, nullptr, [&](gui::Ui& bar) {
        for (const char* name : kRoots)
            gui::menu_button(bar, name, [](gui::Ui& b) {
                for (const char* row : {"New", "Open", "Save", "Close"}) gui::button(b, row);
            });
    });
}

gui::RawInput moved_to(float x) {
    gui::RawInput in;
    in.events.emplace_back(std::in_place_type<gui::PointerMovedEvent>, gui::PointerMovedEvent{{x, 10.0f}});
    return in;
}

template <class Ui>
void sweep(benchmark::State& state, Ui& ui, bool kit_bar) {
    gui::Context ctx;
    const auto run = [&](gui::RawInput in) { return ctx.run_frame(std::move(in), std::ref(ui)).discard_reasons.size(); };
    run(moved_to(12));
    // Open the first root with a click.
    gui::RawInput click = moved_to(12);
    for (const bool down : {true, false}) {
        gui::PointerButtonEvent e;
        e.position = {12, 10};
        e.pressed = down;
        click.events.emplace_back(std::in_place_type<gui::PointerButtonEvent>, e);
    }
    run(std::move(click));
    for (int i = 0; i < 4; ++i) run({});
    const bool resting = state.range(0) == 0;
    double discards = 0;
    double switches = 0;
    float x = 12;
    gui::WidgetId open_id;
    for (auto _ : state) {
        if (resting) {
            discards += static_cast<double>(run({}));
        } else {
            x = x > 300 ? 12 : x + 7;  // roots are about 40 to 60 points wide
            discards += static_cast<double>(run(moved_to(x)));
            const auto& open = gui::popups(ctx).open_popup();
            const gui::WidgetId now = open ? open->id : gui::WidgetId{};
            if (now != open_id) ++switches;
            open_id = now;
        }
    }
    (void)kit_bar;
    state.counters["discards_per_frame"] = benchmark::Counter(discards / static_cast<double>(state.iterations()));
    if (!resting) state.counters["discards_per_switch"] = benchmark::Counter(switches > 0 ? discards / switches : 0.0);
    state.counters["switches"] = benchmark::Counter(switches);
    state.counters["discards_per_s"] = benchmark::Counter(discards, benchmark::Counter::kIsRate);
}

void BM_KitMenuBar(benchmark::State& state) {
    KitBar bar;
    sweep(state, bar, true);
}
void BM_PeerMenuBar(benchmark::State& state) {
    auto bar = peer_bar;
    sweep(state, bar, false);
}

BENCHMARK(BM_KitMenuBar)->Arg(1)->Arg(0)->ArgName("sweeping");
BENCHMARK(BM_PeerMenuBar)->Arg(1)->Arg(0)->ArgName("sweeping");

}  // namespace
