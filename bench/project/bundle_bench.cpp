// Saving and loading a bundle of three 212 MB recordings, beside cat + sync and cp of the same
// bytes (targets: the save at least 0.5 and the load at least 0.35 times as fast); saving a
// project of 100,000 notes and no recordings (target: at most 1 s), and its project.json
// deflated at each zlib level beside level 9 (the writer's level is the fastest within 10 % of
// level 9's size).
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "velmora/project/bundle_io.hpp"
#include "velmora/project/project_document.hpp"
#include "velmora/testing/peer_timer.hpp"

namespace {

using namespace velmora::project;

// Three 10-minute stereo float recordings at 44.1 kHz: about 212 MB each.
constexpr std::size_t asset_bytes = 600ull * 44'100 * 2 * 4;

struct Fixture {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "velmora-bundle-bench";
    std::vector<DeclaredAsset> assets;
    Fixture() {
        std::filesystem::create_directories(dir);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
        for (const char* name : {"original.wav", "keyboard.wav", "backing.wav"}) {
            const auto path = dir / name;
            if (!std::filesystem::exists(path) || std::filesystem::file_size(path) != asset_bytes) {
                std::ofstream out(path, std::ios::binary);
                for (std::size_t done = 0; done < asset_bytes; done += block.size()) {
                    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), asset_bytes - done)));
                }
            }
            assets.push_back({std::string("audio/") + name, name, "audio/wav", LocalFile{path}});
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_BundleSave(benchmark::State& state) {
    Fixture& f = fixture();
    Document doc;
    doc.project = Project::create("bench");
    const auto target = f.dir / "bench.vmora";
    const double rss_before = peak_rss_mib();
    for (auto _ : state) {
        auto r = bundle::write_bundle(BundleFormat::project_bundle(), target, doc, f.assets);
        if (!r) state.SkipWithError(message(r.error()).c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 3 * asset_bytes));
    state.counters["peak_rss_growth_mib"] = peak_rss_mib() - rss_before;
    // The same bytes copied and flushed by cp and sync.
    const auto copy = f.dir / "copy.bin";
    const double peer = velmora::testing::time_command(
        {"sh", "-c", "cat \"$1\" \"$2\" \"$3\" > \"$4\" && sync \"$4\"", "sh", (f.dir / "original.wav").string(),
         (f.dir / "keyboard.wav").string(), (f.dir / "backing.wav").string(), copy.string()},
        1);
    std::filesystem::remove(copy);
    velmora::testing::report_against_peer(state, peer);
}

void BM_BundleLoad(benchmark::State& state) {
    Fixture& f = fixture();
    const auto target = f.dir / "bench.vmora";
    for (auto _ : state) {
        auto loaded = bundle::read_bundle(BundleFormat::project_bundle(), target);
        if (!loaded) {
            state.SkipWithError(message(loaded.error()).c_str());
            break;
        }
        for (const auto& a : loaded->manifest.assets) benchmark::DoNotOptimize(bundle::read_asset(*loaded, a.entry));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 3 * asset_bytes));
    const double peer = velmora::testing::time_command({"cp", target.string(), (f.dir / "copy.vmora").string()}, 1);
    std::filesystem::remove(f.dir / "copy.vmora");
    velmora::testing::report_against_peer(state, peer);
}

// A transcribed hour: 100,000 notes of varied times, lengths, keys and confidences, and a chord
// every two beats.
const Document& hundred_thousand_notes() {
    static const Document d = [] {
        Document doc;
        doc.project = Project::create("bench");
        std::mt19937_64 rng(100000);
        std::uint64_t t = 0;
        for (std::uint64_t i = 0; i < 100'000; ++i) {
            t += rng() % 240;
            Note n{.id = 0, .start = t, .end = t + 30 + rng() % 1900, .pitch = static_cast<std::uint8_t>(21 + rng() % 88),
                   .velocity = static_cast<std::uint8_t>(1 + rng() % 127), .hand = rng() % 2 ? Hand::Right : Hand::Left,
                   .confidence = static_cast<float>(rng() % 1'000'000) / 1'000'000.0f};
            doc.project.add_note(n);
        }
        for (std::uint64_t c = 0; c < t; c += 960) doc.project.chords.push_back({c, c + 960, "Am7", 0.8125f});
        doc.project.end_tick = t + 4000;
        doc.project.normalize_notes();
        return doc;
    }();
    return d;
}

void BM_BundleSaveNotes100k(benchmark::State& state) {
    Fixture& f = fixture();
    const Document& doc = hundred_thousand_notes();
    const auto target = f.dir / "notes.vmora";
    for (auto _ : state) {
        auto r = bundle::write_bundle(BundleFormat::project_bundle(), target, doc, {});
        if (!r) state.SkipWithError(message(r.error()).c_str());
    }
    state.counters["document_mb"] = static_cast<double>(doc.serialize().size()) / 1e6;
    state.counters["bundle_mb"] = static_cast<double>(std::filesystem::file_size(target)) / 1e6;
    state.counters["target_s"] = 1.0;
}

// project.json of the 100,000 notes deflated at level `arg` (zlib's raw deflate, as the archive
// writes it): "size_over_9" its size over level 9's.
void BM_DocumentDeflateLevel(benchmark::State& state) {
    const std::string text = hundred_thousand_notes().serialize();
    const auto deflated = [&](int level) {
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::vector<unsigned char> out(deflateBound(&z, text.size()));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = static_cast<uInt>(text.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        const auto size = static_cast<double>(z.total_out);
        deflateEnd(&z);
        return size;
    };
    const int level = static_cast<int>(state.range(0));
    double size = 0.0;
    for (auto _ : state) size = deflated(level);
    state.counters["size_mb"] = size / 1e6;
    state.counters["size_over_9"] = size / deflated(9);
}

BENCHMARK(BM_BundleSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_BundleLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_BundleSaveNotes100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DocumentDeflateLevel)->DenseRange(1, 9)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
