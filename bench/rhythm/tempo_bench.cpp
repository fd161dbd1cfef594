/*
 * Times the tempo analysis of a ten-minute synthetic piece and shows the tempo found as the label.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "signals.hpp"
#include "velmora/bpm/tempo.hpp"

namespace {

// Ten minutes of a piano-like piece at 44.1 kHz; target: at most 2 s per analysis.
void BM_TempoOfTenMinutes(benchmark::State& state) {
    constexpr std::uint32_t rate = 44100;
    // Static, so the piece is generated once even if the library calls this function again, and
    // before the loop, so generating it is not timed.
    static const std::vector<float> piece = velmora::tempo::test::piano_piece(112.0, rate, 600.0);
    float bpm = 0.0f;
    for (auto _ : state) {
        const auto result = velmora::tempo::analyze(piece, rate, {60.0f, 168.0f});
        if (!result) {
            // After reporting an error the loop must be left by hand.
            state.SkipWithError("tempo analysis failed");
            break;
        }
        bpm = result->bpm;
        benchmark::DoNotOptimize(result->grid.beats.data());
    }
    state.SetLabel("bpm " + std::to_string(bpm));
    state.counters["audio_s"] = 600.0;
}
BENCHMARK(BM_TempoOfTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
