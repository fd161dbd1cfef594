/*
 * Times an outside command over several runs and reports the medians beside a benchmark's own
 * time.
 */
#include "velmora/testing/peer_timer.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <benchmark/benchmark.h>

#include "velmora/testing/counted_benchmark.hpp"
#include "velmora/testing/fixture_tools.hpp"

namespace velmora::testing {

double median(std::vector<double> values) {
    if (values.empty()) return -1.0;
    // For an even count this takes the upper of the two middle values: 1, 2, 3, 4 gives 3. An
    // empty list gives -1.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double time_command(const std::vector<std::string>& argv, int runs) { return command_times(argv, runs).wall; }

CommandTimes command_times(const std::vector<std::string>& argv, int runs) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
        const double cpu_before = children_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        const ToolResult r = run_tool(argv);
        const auto stop = std::chrono::steady_clock::now();
        // One failed run discards all the measurements, since a median over the rest would hide
        // the failure.
        if (r.exit_code != 0) return {};
        wall.push_back(std::chrono::duration<double>(stop - start).count());
        cpu.push_back(children_cpu_seconds() - cpu_before);
    }
    return {median(std::move(wall)), median(std::move(cpu))};
}

// Call it after the timing loop, when iterations() has its final value. With a peer at 2 s and 10
// iterations in 5 s, the ratio is 2 * 10 / 5 = 4, so above 1 means faster than the peer.
void report_against_peer(benchmark::State& state, double peer_seconds) {
    state.counters["peer_s"] = peer_seconds;
    // The per-iteration time is known only after the run; "ratio" as a rate counter
    // gives peer_seconds / seconds_per_iteration when divided by the iteration count.
    state.counters["ratio"] = benchmark::Counter(peer_seconds * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

}  // namespace velmora::testing
