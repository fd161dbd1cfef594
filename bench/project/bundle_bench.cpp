// Saving and loading a bundle of three 212 MB recordings, beside cat + sync and cp of the same
// bytes. Target: the load at least 0.35 times as fast as cp.
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "velmora/project/bundle_io.hpp"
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

BENCHMARK(BM_BundleSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_BundleLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
