// A 1 GiB installer download over loopback HTTPS (stream, write, SHA-256, flush, rename)
// beside the curl program saving the same file from the same local server, and the saved-file
// check of that 1 GiB file beside sha256sum. "ratio" is the peer's time over ours (the aim is
// at least 0.9); "peak_rss_mib" is the process's peak resident memory during our download
// (the aim is under 64). Ours flushes the file to the disk before its rename; curl does not,
// so "flushed_ratio" also times curl followed by sync of its file.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "settings_for_tests.hpp"
#include "velmora/gui/clock.hpp"
#include "velmora/gui/repaint.hpp"
#include "velmora/testing/https_server.hpp"
#include "velmora/testing/peer_timer.hpp"
#include "velmora/update/download.hpp"
#include "velmora/update/update_dialog.hpp"
#include "velmora/update/update_worker.hpp"

namespace {

using namespace velmora::update;
using velmora::testing::median;
namespace fs = std::filesystem;

constexpr std::uint64_t installer_bytes = std::uint64_t{1} << 30;

// The installer, its record, a private cache folder and the server that sends it, made once.
struct Fixture {
    fs::path dir;
    fs::path source;
    Download record;
    std::unique_ptr<velmora::testing::LocalHttpsServer> server;
    std::string error;

    Fixture() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velmora-dl-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            error = "cannot create a temporary folder";
            return;
        }
        dir = pattern;
        source = dir / "source.bin";
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        // Random bytes, so that nothing on the way can shrink them.
        std::vector<std::uint64_t> block(1 << 17);
        std::mt19937_64 random(7);
        EVP_MD_CTX* sha = EVP_MD_CTX_new();
        EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
        std::ofstream out(source, std::ios::binary);
        for (std::uint64_t done = 0; done < installer_bytes; done += block.size() * 8) {
            for (auto& w : block) w = random();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
            EVP_DigestUpdate(sha, block.data(), block.size() * 8);
        }
        out.close();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(sha, digest, &length);
        EVP_MD_CTX_free(sha);
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            static constexpr char digits[] = "0123456789abcdef";
            hex += digits[digest[i] >> 4];
            hex += digits[digest[i] & 15];
        }
        server = std::make_unique<velmora::testing::LocalHttpsServer>();
        if (!server->start_error().empty()) {
            error = server->start_error();
            return;
        }
        velmora::testing::ScriptedReply reply;
        reply.body_file = source;
        server->set_reply(reply);
        const std::string name = "velmora-1.4.0-linux-x64.AppImage";
        record = Download{"1.4.0", name, installer_bytes, hex, server->origin() + "/downloads/velmora/" + name,
                          "linux-x64", "x86_64", "appimage"};
    }
    ~Fixture() {
        server.reset();
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }
    ReleaseSettings settings() const {
        return ReleaseSettingsForTests::make(server->origin(), server->origin(), server->ca_file().string());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Peak resident memory since the last reset, in MiB.
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return -1.0;
}

void BM_DownloadBesideCurl(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const fs::path folder = *download::update_folder("velmora");
    auto dialog = std::make_shared<UpdateDialog>(DialogFields{});
    auto repaint = std::make_shared<velmora::gui::RepaintSignal>(nullptr);
    // The same GET saved to a file beside ours: https only, no proxy, no .curlrc.
    const std::vector<std::string> curl{"curl", "-q", "-sS", "--fail", "--proto", "=https", "--noproxy", "*",
                                        "--cacert", f.server->ca_file().string(), "-o", (folder / "peer.bin").string(),
                                        f.record.url};
    double peak = 0.0;
    std::vector<double> ours;
    std::vector<double> peer;
    std::vector<double> peer_flushed;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(folder / f.record.fileName);
        reset_peak_rss();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto runtime = update_worker::build_runtime();
        download::ProgressSink sink{dialog, repaint, f.record.size, nullptr, velmora::gui::steady_clock()->now_seconds()};
        const auto saved = update_worker::block_on(*runtime, [&](update_worker::Runtime& r) {
            return download::fetch_installer(r, "velmora", f.record, sink, f.settings());
        });
        ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            return;
        }
        state.PauseTiming();
        peak = std::max(peak, peak_rss_mib());
        // The peer runs right after each of our runs, so that both see the same machine load.
        const double curl_s = velmora::testing::time_command(curl, 1);
        peer.push_back(curl_s);
        // The same durability as ours: curl's file flushed to the disk too.
        peer_flushed.push_back(curl_s + velmora::testing::time_command({"sync", (folder / "peer.bin").string()}, 1));
        fs::remove(folder / "peer.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * installer_bytes));
    state.counters["peak_rss_mib"] = peak;
    velmora::testing::report_against_peer(state, median(peer));
    state.counters["median_ratio"] = median(peer) / median(ours);
    state.counters["flushed_peer_s"] = median(peer_flushed);
    state.counters["flushed_ratio"] = median(peer_flushed) / median(ours);
}
BENCHMARK(BM_DownloadBesideCurl)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_FileMatchesBesideSha256sum(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!download::file_matches(f.source, f.record)) {
            state.SkipWithError("the file does not match its record");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * installer_bytes));
    velmora::testing::report_against_peer(state,
                                          velmora::testing::time_command({"sha256sum", f.source.string()}, 3));
}
BENCHMARK(BM_FileMatchesBesideSha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
