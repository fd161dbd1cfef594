// The separator's memory against the length of the song, and its own cost per segment beside
// the model's run, with the generated stem-layout model.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "velmora/demix/separator.hpp"
#include "velmora/onnx/runtime_binding.hpp"
#include "velmora/onnx/runtime_identity.hpp"
#include "velmora/testing/fixture_tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::demix;

fs::path source_dir() {
    const char* from_env = std::getenv("VELMORA_SOURCE_DIR");
    return from_env != nullptr ? fs::path(from_env) : fs::path(VELMORA_BENCH_SOURCE_DIR);
}

struct Scratch {
    fs::path dir;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "velmora-demix-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        const auto made = velmora::testing::run_tool({velmora::testing::debian_python3,
                                                      (source_dir() / "tools/make-test-models").string(),
                                                      dir.string(), "stem_layout"});
        if (made.exit_code != 0) {
            std::fprintf(stderr, "%s\n", made.output.c_str());
            std::abort();
        }
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path model() const { return dir / "stem_layout.onnx"; }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

void bind_runtime() {
    auto identity = onnx_identity::verify_library(source_dir() / "resources/onnxruntime/libonnxruntime.so.1");
    if (!identity || !onnx_runtime::bind_verified(*identity)) std::abort();
}

pcm::AudioBuffer song(std::uint64_t frames) {
    pcm::AudioBuffer buffer{pcm::ChannelLayout::stereo(), std::vector<float>(2 * frames), 44'100, false};
    for (std::uint64_t n = 0; n < frames; ++n) {
        buffer.samples[2 * n] = 0.5f * std::sin(0.01f * static_cast<float>(n));
        buffer.samples[2 * n + 1] = 0.4f * std::sin(0.013f * static_cast<float>(n));
    }
    return buffer;
}

// VmRSS or VmHWM of this process in bytes.
std::uint64_t status_bytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size())) * 1024;
    }
    return 0;
}

// In a fresh process: builds `minutes` of input, then reports the peak resident size above what
// the process held with the input in memory. `whole` runs the full pipeline, which first makes
// its own 44.1 kHz stereo copy of the input; otherwise only the streamed separation runs.
double peak_above_input_mib(int minutes, bool whole) {
    const fs::path model = scratch().model();
    const fs::path out = scratch().dir / ("run-" + std::to_string(minutes) + (whole ? "w" : "s"));
    int pipe_fd[2];
    if (::pipe(pipe_fd) != 0) std::abort();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fd[0]);
        bind_runtime();
        const pcm::AudioBuffer input = song(static_cast<std::uint64_t>(minutes) * 60 * 44'100);
        const std::uint64_t base = status_bytes("VmRSS:");
        const UniversalSeparator separator(model);
        auto stems = whole ? demix::universal::separate_recording(separator, input, out, {})
                           : htdemucs::separate(separator, input, out, {});
        double mib = -1.0;
        if (stems) mib = static_cast<double>(status_bytes("VmHWM:") - base) / (1024.0 * 1024.0);
        (void)!::write(pipe_fd[1], &mib, sizeof mib);
        std::_Exit(0);
    }
    ::close(pipe_fd[1]);
    double mib = -1.0;
    (void)!::read(pipe_fd[0], &mib, sizeof mib);
    ::close(pipe_fd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::error_code ignored;
    fs::remove_all(out, ignored);
    return mib;
}

void BM_PeakRssAboveInput(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const bool whole = state.range(1) != 0;
    double mib = 0.0;
    for (auto _ : state) mib = peak_above_input_mib(minutes, whole);
    if (mib < 0) state.SkipWithError("separation failed");
    state.counters["peak_above_input_MiB"] = mib;
}
BENCHMARK(BM_PeakRssAboveInput)
    ->ArgNames({"minutes", "whole_pipeline"})
    ->Args({1, 0})
    ->Args({5, 0})
    ->Args({1, 1})
    ->Args({5, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The separator's time per segment beside a run of the same model on one segment in the same
// process. The per-segment time is the difference between separating 9 segments and 1, so the
// session's opening and the file set-up drop out; what is left beside the model's run is the
// wrapper: filling, overlap-add, quantizing and writing six stems.
void BM_SegmentCost(benchmark::State& state) {
    bind_runtime();
    const UniversalSeparator separator(scratch().model());
    const std::uint64_t hop = 257'985;
    const pcm::AudioBuffer one = song(hop);
    const pcm::AudioBuffer nine = song(9 * hop);
    auto session = StemSession::open(scratch().model(), {});
    if (!session) {
        state.SkipWithError(message(session.error()).c_str());
        return;
    }
    const pcm::AudioBuffer planar_source = song(343'980);
    std::vector<float> planar(2 * 343'980);
    for (std::size_t i = 0; i < 343'980; ++i) {
        planar[i] = planar_source.samples[2 * i];
        planar[343'980 + i] = planar_source.samples[2 * i + 1];
    }
    const auto seconds = [](auto&& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const fs::path out = scratch().dir / "cost";
    const auto separate_s = [&](const pcm::AudioBuffer& input) {
        const double took = seconds([&] {
            auto stems = htdemucs::separate(separator, input, out, {});
            if (!stems) state.SkipWithError(message(stems.error()).c_str());
        });
        std::error_code ignored;
        fs::remove_all(out, ignored);
        return took;
    };
    double model_s = 1e9;
    double segment_s = 1e9;
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            model_s = std::min(model_s, seconds([&] { benchmark::DoNotOptimize(session->run_segment(planar, 343'980)); }));
        }
        segment_s = std::min(segment_s, (separate_s(nine) - separate_s(one)) / 8.0);
    }
    state.counters["model_run_ms"] = model_s * 1e3;
    state.counters["segment_ms"] = segment_s * 1e3;
    state.counters["wrapper_ms"] = (segment_s - model_s) * 1e3;
}
BENCHMARK(BM_SegmentCost)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
