// PDF export of the 900-note two-voice piece. Targets: the first export of the
// process (which parses and subsets the text font) at most 90 ms, a warm export at most 40 ms.
// The font file is found and read before, as the program's fonts are at start-up; that search
// is reported on its own. Reported beside MuseScore 3's command-line PDF export of the piece's
// MIDI file (as exported by us; its unisons sound as one there) when musescore3 is installed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "engraving_fixture.hpp"
#include "velmora/engine/midi_export.hpp"
#include "velmora/fonts/font_sources.hpp"
#include "velmora/testing/peer_timer.hpp"
#include "velmora/written/export_pdf.hpp"

namespace {

using namespace velmora;

struct Piece {
    std::filesystem::path midi = std::filesystem::temp_directory_path() / "velmora-pdf-bench.mid";
    project::Project project;
    double font_search_ms = 0;
    Piece() {
        const auto start = std::chrono::steady_clock::now();
        if (fonts::cjk_fallback_font().bytes.empty()) std::fprintf(stderr, "no CJK font\n");
        font_search_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        project = written::test::nine_hundred_note_piece();
        const auto bytes = midi::export_with_program(project, 0);
        if (!bytes) std::abort();
        std::ofstream(midi, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
};

const Piece& piece() {
    static const Piece p;
    return p;
}

double peer_seconds() {
    const auto out = std::filesystem::temp_directory_path() / "velmora-pdf-bench-musescore.pdf";
    const double s = testing::time_command(
        {"env", "QT_QPA_PLATFORM=offscreen", "mscore3", "-o", out.string(), piece().midi.string()}, 3);
    std::filesystem::remove(out);
    return s;
}

// Registered first, so that its one export is the first of the process.
void BM_PdfExportFirst(benchmark::State& state) {
    const project::Project& p = piece().project;
    for (auto _ : state) {
        auto pdf = written::export_pdf(p, true);
        if (!pdf) state.SkipWithError(pdf.error().c_str());
        benchmark::DoNotOptimize(pdf);
    }
    state.counters["notes"] = static_cast<double>(p.notes.size());
    state.counters["font_search_ms"] = piece().font_search_ms;
    if (const double peer = peer_seconds(); peer > 0) testing::report_against_peer(state, peer);
}
BENCHMARK(BM_PdfExportFirst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PdfExportWarm(benchmark::State& state) {
    const project::Project& p = piece().project;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto pdf = written::export_pdf(p, true);
        if (!pdf) state.SkipWithError(pdf.error().c_str());
        bytes = pdf ? pdf->size() : 0;
        benchmark::DoNotOptimize(pdf);
    }
    state.counters["pdf_bytes"] = static_cast<double>(bytes);
    if (const double peer = peer_seconds(); peer > 0) testing::report_against_peer(state, peer);
}
BENCHMARK(BM_PdfExportWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
