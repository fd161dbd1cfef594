// The update dialog's per-frame step while it is closed and no check is due, beside its
// floor: two registry lookups and one lock with nothing else done.
#include <benchmark/benchmark.h>

#include <thread>

#include "velmora/gui/context.hpp"
#include "velmora/testing/alloc_counter.hpp"
#include "velmora/update/update_dialog.hpp"
#include "velmora/update/update_services.hpp"

namespace {

using namespace velmora;

update::UpdateServices idle_services() {
    update::UpdateServices s = update::UpdateServices::system();
    s.unix_now = [] { return std::uint64_t{2'000'000'000}; };
    s.load_at_start = [](std::string_view, std::string_view) {
        return std::expected<update::StartPrefs, std::string>(
            update::StartPrefs{update::Prefs{true, 2'000'000'000, std::nullopt}});
    };
    return s;
}

void BM_ClosedIdleFrame(benchmark::State& state) {
    gui::Context ctx;
    const update::UpdateServices s = idle_services();
    update::UpdateDialog::update(ctx, "velmora", "0.1.0", s);
    // The load runs on a job of its own.
    while (update::UpdateDialog::find(ctx)->snapshot().loading) std::this_thread::yield();
    std::uint64_t allocations = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        testing::AllocationCounter counter;
        update::UpdateDialog::update(ctx, "velmora", "0.1.0", s);
        allocations += counter.allocations();
        ++frames;
    }
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
}
BENCHMARK(BM_ClosedIdleFrame);

void BM_FloorTwoLookupsOneLock(benchmark::State& state) {
    gui::Context ctx;
    update::UpdateDialog::register_in(ctx, update::DialogFields{});
    for (auto _ : state) {
        auto first = update::UpdateDialog::find(ctx);
        auto again = update::UpdateDialog::find(ctx);
        const bool open = again->modify([](update::DialogFields& f) { return f.open; });
        benchmark::DoNotOptimize(first);
        benchmark::DoNotOptimize(open);
    }
}
BENCHMARK(BM_FloorTwoLookupsOneLock);

}  // namespace
