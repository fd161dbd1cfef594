// Cancelling a job from the UI: the holder cancels and drops the handle while the job opens a
// ten-minute recording. Target: the UI is free again within 200 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "velmora/engine/job_bodies.hpp"
#include "velmora/testing/fixture_tools.hpp"

namespace {

using namespace velmora::engine;

const std::filesystem::path& ten_minute_wav() {
    static const std::filesystem::path path = [] {
        const auto p = std::filesystem::temp_directory_path() / "velmora-jobs-bench-10min.wav";
        const std::uint32_t rate = 44100;
        const std::uint16_t channels = 2;
        const auto data_bytes = static_cast<std::uint32_t>(600ull * rate * channels * 2);
        std::ofstream out(p, std::ios::binary);
        velmora::testing::write_pcm16_wav_header(out, rate, channels, data_bytes);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>((i * 7919) & 0xff);
        }
        for (std::uint64_t left = data_bytes; left > 0;) {
            const auto n = std::min<std::uint64_t>(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        return p;
    }();
    return path;
}

void wait_for(JobHandle<LoadedDocument>& handle) {
    while (!worker::join_result(handle)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Time from the cancel request to the holder being done with the job, mid-decode.
void BM_CancelOpenOfTenMinutes(benchmark::State& state) {
    const auto& path = ten_minute_wav();
    for (auto _ : state) {
        auto handle = std::make_optional(worker::start_open(path));
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state.ResumeTiming();
        handle->cancel();
        handle.reset();
        state.PauseTiming();
        // The job decodes on; let it end before the next round so rounds do not pile up.
        auto settle = worker::start_open(path);
        wait_for(settle);
        state.ResumeTiming();
    }
    state.counters["target_ms"] = 200;
}
BENCHMARK(BM_CancelOpenOfTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The whole open for comparison: what a holder that waited would wait.
void BM_OpenTenMinutes(benchmark::State& state) {
    const auto& path = ten_minute_wav();
    for (auto _ : state) {
        auto handle = worker::start_open(path);
        wait_for(handle);
    }
}
BENCHMARK(BM_OpenTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
