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

#include "velmora/midi/midi_service.hpp"
#include "velmora/musicxml/export_musicxml.hpp"
#include "velmora/written/build_score.hpp"

namespace {

using velmora::project::Hand;
using velmora::project::Project;

// At 300 BPM 1800 s hold 9000 beats, so 120,000 notes are about 14 a beat: sixteenths and a
// four-note chord in the right hand, bass, chord and an off-beat eighth in the left, with the
// onsets a few ticks off the grid as detected notes are.
Project dense_project() {
    Project p = Project::create("Benchmark");
    p.clock = velmora::project::ClockData::with_tempo(300.0f, 4, 4);
    std::mt19937_64 rng(120'000);
    std::uniform_int_distribution<int> jitter(-40, 40);
    std::uniform_int_distribution<int> step(-2, 2);
    const std::uint64_t quarter = 960;
    int melody = 76;
    const auto add = [&](std::uint64_t start, std::uint64_t length, int pitch, Hand hand) {
        if (p.notes.size() >= 120'000) return;
        const auto shifted = std::max<std::int64_t>(static_cast<std::int64_t>(start) + jitter(rng), 0);
        const auto begin = static_cast<std::uint64_t>(shifted);
        p.add_note_at(begin, begin + length + static_cast<std::uint64_t>(jitter(rng) + 60),
                      static_cast<std::uint8_t>(pitch), hand, 80);
    };
    for (std::uint64_t beat = 0; p.notes.size() < 120'000; ++beat) {
        const std::uint64_t t = beat * quarter;
        for (std::uint64_t k = 0; k < 4; ++k) {
            melody = std::clamp(melody + step(rng), 72, 96);
            add(t + k * quarter / 4, quarter / 4, melody, Hand::Right);
        }
        for (int tone : {0, 4, 7, 11}) add(t, quarter, 60 + tone, Hand::Right);
        add(t, quarter, 36 + static_cast<int>(beat % 12), Hand::Left);
        for (int tone : {48, 52, 55, 59}) add(t, quarter / 2, tone, Hand::Left);
        add(t + quarter / 2, quarter / 2, 50, Hand::Left);
        if (beat % 4 == 0) p.chords.push_back({t, t + 4 * quarter, beat % 8 == 0 ? "Cmaj7" : "Am7/G", 0.5f});
    }
    p.end_tick = 0;
    p.normalize_notes();
    if (!p.validate()) {
        std::fprintf(stderr, "benchmark project fails validation\n");
        std::abort();
    }
    return p;
}

const Project& project() {
    static const Project p = dense_project();
    return p;
}

// What the engine does before the encoder: the two staff tracks of the written score.
std::vector<velmora::smf::SmfNoteTrack> staff_tracks(const Project& p) {
    std::vector<velmora::smf::SmfNoteTrack> out;
    std::uint8_t channel = 0;
    for (auto& t : velmora::written::staff_tracks(p, 0)) {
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
        auto file = velmora::midi::export_project(p, staff_tracks(p));
        if (!file) state.SkipWithError(file.error().c_str());
        bytes = file ? file->size() : 0;
        benchmark::DoNotOptimize(file);
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(SmfExport)->Unit(benchmark::kMillisecond)->UseRealTime();

void SmfImport(benchmark::State& state) {
    const Project& p = project();
    const auto file = velmora::midi::export_project(p, staff_tracks(p)).value();
    const auto path = std::filesystem::temp_directory_path() / "velmora-midi-bench.mid";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                 static_cast<std::streamsize>(file.size()));
    std::size_t notes = 0;
    for (auto _ : state) {
        auto imported = velmora::midi::import_file(path, nullptr);
        if (!imported) state.SkipWithError(imported.error().c_str());
        notes = imported ? imported->notes.size() : 0;
        benchmark::DoNotOptimize(imported);
    }
    std::filesystem::remove(path);
    state.counters["notes"] = static_cast<double>(notes);
}
BENCHMARK(SmfImport)->Unit(benchmark::kMillisecond)->UseRealTime();

void MusicXmlExport(benchmark::State& state) {
    const Project& p = project();
    std::size_t size = 0;
    for (auto _ : state) {
        auto text = velmora::written::export_musicxml(p, 0, true);
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["text_bytes"] = static_cast<double>(size);
}
BENCHMARK(MusicXmlExport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
