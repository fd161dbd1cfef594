// The per-frame theme calls: `theme::apply` with nothing changed and `theme::current` in a
// plain region, beside the peer they are measured against, one typed per-id memory read
// of the GUI core (`Memory::get` of a small record). Heap allocations are counted over the
// measured loop.

#include <benchmark/benchmark.h>

#include "velmora/gui/context.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/testing/alloc_counter.hpp"
#include "velmora/vantle/theme.hpp"

namespace {

using namespace velmora;

struct Small {
    double a = 0.0;
    float b = 0.0f;
};

template <class Body>
void run_counted(benchmark::State& state, Body&& body) {
    velmora::testing::AllocationCounter counter;
    for (auto _ : state) body();
    state.counters["allocs"] = static_cast<double>(counter.allocations());
}

void BM_MemoryRead(benchmark::State& state) {
    gui::Context ctx;
    const gui::WidgetId id = gui::WidgetId::from_key("peer");
    ctx.memory().insert(id, Small{1.0, 2.0f});
    run_counted(state, [&] { benchmark::DoNotOptimize(ctx.memory().get<Small>(id)); });
}

void BM_ApplyUnchanged(benchmark::State& state) {
    gui::Context ctx;
    const vantle::Theme t = vantle::Theme::light_palette();
    vantle::theme::apply(t, ctx);
    run_counted(state, [&] {
        vantle::theme::apply(t, ctx);
        benchmark::ClobberMemory();
    });
}

void BM_Current(benchmark::State& state) {
    gui::Context ctx;
    vantle::theme::apply(vantle::Theme::light_palette(), ctx);
    gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect{{0, 0}, {800, 600}});
    run_counted(state, [&] { benchmark::DoNotOptimize(vantle::theme::current(ui)); });
}

void BM_CurrentScoped(benchmark::State& state) {
    gui::Context ctx;
    vantle::theme::apply(vantle::Theme::light_palette(), ctx);
    gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect{{0, 0}, {800, 600}});
    vantle::theme::with_scoped_theme(ui, vantle::Theme::dark_palette(), [&](gui::Ui& scope) {
        run_counted(state, [&] { benchmark::DoNotOptimize(vantle::theme::current(scope)); });
    });
}

BENCHMARK(BM_MemoryRead);
BENCHMARK(BM_ApplyUnchanged);
BENCHMARK(BM_Current);
BENCHMARK(BM_CurrentScoped);

}  // namespace

BENCHMARK_MAIN();
