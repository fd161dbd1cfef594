// MIDI and MusicXML export and MIDI import of a 120,000-note project, the largest a project
// holds. Targets: SMF export at most 50 ms, import at most 100 ms, MusicXML export at most 1 s.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "../support/dense_project.hpp"

#include "velmora/midi/midi_service.hpp"
#include "velmora/musicxml/export_musicxml.hpp"
#include "velmora/written/build_score.hpp"

namespace {

using velmora::project::Hand;
using velmora::project::Project;


// Built on the first call and then shared by the three benchmarks. Each of them calls this before
// its loop, so building the notes is never timed.
const Project& project() {
    static const Project p = velmora::bench::dense_project(120'000, true);
    return p;
}

// What the engine does before the encoder: the two staff tracks of the written score.
std::vector<velmora::smf::SmfNoteTrack> staff_tracks(const Project& p) {
    std::vector<velmora::smf::SmfNoteTrack> out;
    std::uint8_t channel = 0;
    for (auto& t : velmora::written::staff_tracks(p, 0)) {
        // Channels are handed out in track order from 0, so the first staff gets 0 and the second
        // 1. The name is moved out of the written track, which is not used for its name again.
        velmora::smf::SmfNoteTrack track{std::move(t.name), {}, t.program, channel++};
        track.notes.reserve(t.notes.size());
        for (const auto& n : t.notes) track.notes.push_back({n.start, n.end, n.pitch, n.velocity});
        out.push_back(std::move(track));
    }
    return out;
}

void SmfExport(benchmark::State& state) {
    const Project& p = project();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The staff tracks are rebuilt in each round on purpose of measure: their cost is part of
        // the export time, beside the encoder's own.
        auto file = velmora::midi::export_project(p, staff_tracks(p));
        if (!file) state.SkipWithError(file.error().c_str());
        // A failed export reports 0 bytes instead of the size from an earlier round.
        bytes = file ? file->size() : 0;
        benchmark::DoNotOptimize(file);
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(SmfExport)->Unit(benchmark::kMillisecond)->UseRealTime();

void SmfImport(benchmark::State& state) {
    const Project& p = project();
    // Here the export is only preparation and stays outside the timed loop.
    const auto file = velmora::midi::export_project(p, staff_tracks(p)).value();
    const auto path = std::filesystem::temp_directory_path() / "velmora-midi-bench.mid";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file, so the import below reads it complete.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                 static_cast<std::streamsize>(file.size()));
    std::size_t notes = 0;
    for (auto _ : state) {
        auto imported = velmora::midi::import_file(path, nullptr);
        if (!imported) state.SkipWithError(imported.error().c_str());
        notes = imported ? imported->notes.size() : 0;
        benchmark::DoNotOptimize(imported);
    }
    // Removed only after the loop, because each round opens the same path again.
    std::filesystem::remove(path);
    state.counters["notes"] = static_cast<double>(notes);
}
// Real time makes the library judge by the wall clock, which includes waiting for the file that
// CPU time would leave out.
BENCHMARK(SmfImport)->Unit(benchmark::kMillisecond)->UseRealTime();

void MusicXmlExport(benchmark::State& state) {
    const Project& p = project();
    std::size_t size = 0;
    // Split, spelling and text building all happen inside this one call, so the time covers the
    // whole way from project to finished text.
    for (auto _ : state) {
        auto text = velmora::written::export_musicxml(p, 0, true);
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["text_bytes"] = static_cast<double>(size);
}
BENCHMARK(MusicXmlExport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
