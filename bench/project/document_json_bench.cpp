/*
 * Measures how fast one large project document is written to JSON and read back, with a
 * tree-building parse of the same text as a yardstick. The document is built once, on first use,
 * and a single serialization of it becomes the text shared by the two read benchmarks. The write
 * benchmark serializes the same document afresh in each iteration. All three report bytes per
 * second over the size of that shared text, so their figures can be compared directly.
 */
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "velmora/project/project_document.hpp"

namespace {

using velmora::project::Document;

// About 30 MB of project.json: 120,000 notes with confidences and 60,000 chords.
const Document& large_document() {
    static const Document d = [] {
        Document doc;
        doc.project = velmora::project::Project::create("Benchmark \xe2\x99\xaf");
        for (std::uint64_t i = 0; i < 120'000; ++i) {
            // Each note starts 120 after the last and lasts 480, so about four overlap at a time.
            // The modulo keeps pitch within 21 to 108 and velocity within 1 to 127, never 0.
            velmora::project::Note n{.id = 0, .start = i * 120, .end = i * 120 + 480,
                                     .pitch = static_cast<std::uint8_t>(21 + i % 88),
                                     .velocity = static_cast<std::uint8_t>(1 + i % 127),
                                     .hand = i % 2 == 0 ? velmora::project::Hand::Right : velmora::project::Hand::Left,
                                     .confidence = static_cast<float>(i % 1000) / 1000.0f};
            doc.project.add_note(n);
        }
        for (std::uint64_t i = 0; i < 60'000; ++i) {
            // Chords lie end to end and span 60,000 * 240 = 14,400,000, the same stretch as the
            // note starts (120,000 * 120).
            doc.project.chords.push_back({i * 240, i * 240 + 240, "F#m7b5/C", 0.731f});
        }
        doc.project.normalize_notes();
        return doc;
    }();
    return d;
}

const std::string& large_text() {
    static const std::string text = large_document().serialize();
    return text;
}

void BM_DocumentWrite(benchmark::State& state) {
    const Document& d = large_document();
    for (auto _ : state) benchmark::DoNotOptimize(d.serialize());
    // The shared text is asked for only after the loop, so building it here on first use is not
    // timed.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * large_text().size()));
}

void BM_DocumentRead(benchmark::State& state) {
    // Fetching the text before the loop keeps building and serializing the document out of the
    // parse time.
    const std::string& text = large_text();
    for (auto _ : state) benchmark::DoNotOptimize(Document::from_json(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["mb"] = static_cast<double>(text.size()) / 1e6;
}

// The same bytes through a general JSON parser that builds a tree.
void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = large_text();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_DocumentWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DocumentRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
