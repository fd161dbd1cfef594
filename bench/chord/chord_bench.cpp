// Chord analysis of ten minutes of audio, and the grouped decoder beside the exhaustive one.

#include <sys/resource.h>

#include <random>

#include <benchmark/benchmark.h>

#include "support/synth.hpp"
#include "support/viterbi_oracle.hpp"
#include "velmora/chord/analysis.hpp"
#include "velmora/tonality/harmony_spans.hpp"

namespace {

using namespace velmora;

// Ten minutes at 44.1 kHz: a four-chord progression, 2 s per chord, tiled.
const harmony::TonalSpectralInput& ten_minutes() {
    // Built on the first call and kept for the life of the process, so the synthesis is paid for
    // once.
    static const harmony::TonalSpectralInput input = [] {
        constexpr std::uint32_t rate = 44100;
        std::vector<float> cycle;
        const std::vector<std::vector<int>> chords{{48, 60, 64, 67}, {45, 57, 60, 64}, {41, 53, 57, 60}, {43, 55, 59, 62}};
        // Chord k starts at 2k seconds, so the four begin at 0, 2, 4 and 6 s.
        for (std::size_t k = 0; k < chords.size(); ++k) chord_test::add_chord(cycle, rate, 2.0 * static_cast<double>(k), 2.0, chords[k]);
        harmony::TonalSpectralInput in;
        const std::size_t total = std::size_t{rate} * 600;
        // Reserving all 26,460,000 samples up front keeps the vector from reallocating, which
        // would briefly hold two buffers and raise the peak that is reported later.
        in.mono.reserve(total);
        while (in.mono.size() < total) {
            // The last copy is cut to what is still needed, so the length is exact even if the
            // cycle does not divide it.
            const std::size_t n = std::min(cycle.size(), total - in.mono.size());
            in.mono.insert(in.mono.end(), cycle.begin(), cycle.begin() + static_cast<std::ptrdiff_t>(n));
        }
        in.sample_rate = rate;
        in.duration = 600.0f;
        return in;
    }();
    return input;
}

// Linux gives ru_maxrss in KiB, hence one division for MiB. It is a high-water mark that never
// falls, so a reading covers everything the process did before it.
double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_AnalyzeTenMinutes(benchmark::State& state) {
    // The input must exist before the first memory reading, so that its roughly 101 MiB count in
    // the baseline and not in the analysis.
    const auto& input = ten_minutes();
    const double before = peak_rss_mb();
    std::size_t segments = 0;
    for (auto _ : state) {
        auto result = chord::analyze(input, chord::ChordAnalysisSettings{}, {}, {});
        // A failed analysis shows up as zero segments; the benchmark is not skipped.
        segments = result ? result->segments.size() : 0;
        benchmark::DoNotOptimize(result);
    }
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["input_MB"] = static_cast<double>(input.mono.size() * sizeof(float)) / 1048576.0;
    state.counters["peak_rss_MB"] = peak_rss_mb();
    state.counters["rss_before_MB"] = before;
}
BENCHMARK(BM_AnalyzeTenMinutes)->Unit(benchmark::kSecond)->Iterations(1);

const std::vector<std::vector<chord::ChordCandidate>>& decoder_frames() {
    // The fixed seed and the shared static give both decoders identical frames, without which
    // their times could not be compared.
    static const auto frames = [] {
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> score(0.0f, 1.0f);
        std::vector<std::vector<chord::ChordCandidate>> out(6000);
        for (auto& f : out) {
            // Room for 12 roots times 21 qualities, 252 chords, and the one no-chord entry.
            f.reserve(253);
            for (std::uint8_t r = 0; r < 12; ++r) {
                for (std::uint8_t q = 0; q < 21; ++q) {
                    f.push_back({score(rng), score(rng), static_cast<chord::ChordQuality>(q), r});
                }
            }
            std::stable_sort(f.begin(), f.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
            // Added after the sort, so the no-chord candidate is last in its frame whatever its
            // score; the chords before it run from highest to lowest score.
            f.push_back({score(rng), 0.0f, chord::ChordQuality::NoChord, 0});
        }
        return out;
    }();
    return frames;
}

void BM_DecodeGrouped(benchmark::State& state) {
    const auto& frames = decoder_frames();
    for (auto _ : state) benchmark::DoNotOptimize(chord::decode_sequence(frames));
}
BENCHMARK(BM_DecodeGrouped)->Unit(benchmark::kMillisecond);

void BM_DecodeExhaustive(benchmark::State& state) {
    const auto& frames = decoder_frames();
    for (auto _ : state) benchmark::DoNotOptimize(chord_test::decode_exhaustive(frames));
}
BENCHMARK(BM_DecodeExhaustive)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
