// Hashing and unpacking throughput beside their command-line peers, how fast a terminate
// request ends a run of the real runtime, and what graph optimisation saves a run.

#include <zstd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "velmora/onnx/packed_model.hpp"
#include "velmora/onnx/runtime_binding.hpp"
#include "velmora/onnx/runtime_identity.hpp"
#include "velmora/onnx/session.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/peer_timer.hpp"

#include <stdlib.h>

namespace {

namespace fs = std::filesystem;
using namespace velmora;
namespace vt = velmora::testing;

fs::path source_dir() {
    // The environment variable wins over the path compiled in, so a built benchmark can be pointed
    // at another source tree without a rebuild.
    const char* from_env = std::getenv("VELMORA_SOURCE_DIR");
    return from_env != nullptr ? fs::path(from_env) : fs::path(VELMORA_BENCH_SOURCE_DIR);
}

fs::path runtime_library() { return source_dir() / "resources/onnxruntime/libonnxruntime.so.1"; }

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    // Truncation matters when a benchmark function is entered more than once: a shorter file must
    // not keep the tail of an older one. The stream closes on return, so callers can read the file
    // at once.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Warms the page cache with one read of the file.
void read_once(const fs::path& path) { (void)onnx_identity::sha256_file(path); }

// A private scratch folder for the whole run, removed at exit.
struct Scratch {
    fs::path dir;
    Scratch() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // finished name is read back from that same string.
        std::string pattern = (fs::temp_directory_path() / "velmora-onnx-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
    }
    ~Scratch() {
        // The overload with an error code reports failure without throwing a filesystem error,
        // which matters in a destructor, where an escaping exception would end the program.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path path() const { return dir; }
    fs::path file(const char* name) const { return dir / name; }
};

Scratch& scratch() {
    // The folder is made on first use and removed by the static's destructor at normal exit. It is
    // shared, so files made by one benchmark are still there for the next.
    static Scratch dir;
    return dir;
}

void BM_HashRuntimeFile(benchmark::State& state) {
    const auto library = runtime_library();
    const auto bytes = fs::file_size(library);
    // Without this read the first round could measure the disk instead of the hashing.
    read_once(library);
    for (auto _ : state) benchmark::DoNotOptimize(onnx_identity::sha256_file(library));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));

    // The peer hashes a 1 GB file that sits in the page cache.
    const auto big = scratch().file("one-gigabyte.bin");
    // The library may call this function several times while it looks for an iteration count, so
    // the big file is written only once. It is one random 1 MiB block repeated 1000 times,
    // 1,048,576,000 bytes.
    if (!fs::exists(big)) {
        std::vector<std::uint8_t> block(1u << 20);
        std::mt19937_64 rng(7);
        for (auto& b : block) b = static_cast<std::uint8_t>(rng());
        std::ofstream out(big, std::ios::binary);
        for (int i = 0; i < 1000; ++i) out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
    read_once(big);
    const double peer = vt::time_command({"openssl", "dgst", "-sha256", big.string()}, 3);
    // Bytes divided by seconds. The command's start-up is part of its time, and the large file
    // keeps that share small.
    const double peer_bytes_per_second = static_cast<double>(fs::file_size(big)) / peer;
    state.counters["peer_GBps"] = peer_bytes_per_second / 1e9;
    // Our throughput over the peer's: rate counter of bytes / peer rate.
    state.counters["throughput_ratio"] = benchmark::Counter(
        static_cast<double>(state.iterations() * bytes) / peer_bytes_per_second, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HashRuntimeFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Weight-like bytes: 32-bit floats from a normal distribution, so that byte planes differ in
// how well they compress, as in a real model.
std::vector<std::uint8_t> weight_like_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    std::mt19937 rng(11);
    std::normal_distribution<float> weights(0.0f, 0.05f);
    // Whole floats only: when n is not a multiple of 4, the last one to three bytes stay zero.
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        const float w = weights(rng);
        std::memcpy(bytes.data() + i, &w, 4);
    }
    return bytes;
}

// Gathers byte j of each group into plane j. With stride 4, the bytes a0 a1 a2 a3 b0 b1 b2 b3
// become a0 b0 a1 b1 a2 b2 a3 b3. Starting from a copy leaves leftover bytes, when the size is not
// a multiple of the stride, at the end unchanged.
std::vector<std::uint8_t> split_planes(const std::vector<std::uint8_t>& model, unsigned stride) {
    std::vector<std::uint8_t> planes(model);
    const std::size_t p = model.size() / stride;
    for (unsigned j = 0; j < stride; ++j) {
        for (std::size_t k = 0; k < p; ++k) planes[j * p + k] = model[j + k * stride];
    }
    return planes;
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& bytes) {
    // ZSTD_compressBound gives the largest size the output can need, so the buffer is allocated
    // for that and then cut to the size really written.
    std::vector<std::uint8_t> out(ZSTD_compressBound(bytes.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3));
    return out;
}

void BM_UnpackContainer(benchmark::State& state) {
    const auto dir = scratch().path();
    const auto model_path = dir / "model.onnx";
    const auto container_path = PackedModel::sibling_path(model_path);
    const auto payload_path = dir / "payload.zst";
    const auto unpacked_path = dir / "unpacked.bin";
    const auto model = weight_like_bytes(120u << 20);
    const auto payload = compress(split_planes(model, 4));
    // The container is these 6 bytes, the model size in 8, its SHA-256 digest in 32, then the
    // payload, which therefore starts at offset 46. The 4 here equals the stride given to
    // split_planes.
    std::vector<std::uint8_t> container{'X', 'P', 'A', 'K', 1, 4};
    // The size goes lowest byte first. For 120 MiB, 0x07800000, the bytes are 00 00 80 07 and four
    // zeros.
    for (int i = 0; i < 8; ++i) container.push_back(static_cast<std::uint8_t>(std::uint64_t{model.size()} >> (8 * i)));
    // The digest covers the original model, before the planes are split and compressed.
    const auto digest = packed::sha256(model);
    container.insert(container.end(), digest.begin(), digest.end());
    container.insert(container.end(), payload.begin(), payload.end());
    write_file(container_path, container);
    write_file(payload_path, payload);
    write_file(unpacked_path, model);
    read_once(container_path);

    for (auto _ : state) {
        // The reader is given the model's path, though this function writes only the container
        // beside it.
        auto bytes = PackedModel::read_file(model_path);
        if (!bytes) state.SkipWithError(bytes.error().c_str());
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model.size()));
    state.counters["container_MB"] = static_cast<double>(container.size()) / 1e6;
    state.counters["model_MB"] = static_cast<double>(model.size()) / 1e6;

    read_once(payload_path);
    read_once(unpacked_path);
    // The peer is the sum of two commands, decompressing the same payload and hashing the same
    // model bytes. Joining the planes again has no counterpart there, so that work counts only
    // against us.
    const double decode = vt::time_command({"zstd", "-q", "-d", "-f", payload_path.string(), "-o", "/dev/null"});
    const double hash = vt::time_command({"openssl", "dgst", "-sha256", unpacked_path.string()});
    vt::report_against_peer(state, decode + hash);
}
BENCHMARK(BM_UnpackContainer)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Time from the terminate request to the failed run's return, on a model made of thousands of
// short steps (the request is seen between steps).
void BM_TerminateLatency(benchmark::State& state) {
    const auto dir = scratch().path();
    const auto made = vt::run_tool({vt::debian_python3,
                                         (source_dir() / "tools/make-test-models").string(), dir.string(),
                                         "slow"});
    auto identity = onnx_identity::verify_library(runtime_library());
    // The order matters: identity is tested before it is dereferenced, and binding happens only
    // with a verified library.
    if (made.exit_code != 0 || !identity || !onnx_runtime::bind_verified(*identity)) {
        state.SkipWithError("cannot set up the runtime or the slow model");
        return;
    }
    auto options = onnx::session_builder(static_cast<unsigned>(state.range(0)));
    auto session = onnx::session_from_model_path(std::move(*options), dir / "slow.onnx");
    if (!session) {
        state.SkipWithError(message(session.error()).c_str());
        return;
    }
    std::vector<float> x(256 * 512, 0.5f);
    const std::vector<onnx::InputTensor> inputs{{"x", {256, 512}, std::span<const float>(x)}};
    double worst = 0;
    for (auto _ : state) {
        // Fresh options for each round, because a terminate request stays set on them and would
        // end the next run at once.
        auto run_options = onnx::RunOptions::create();
        std::chrono::steady_clock::time_point requested;
        std::thread stopper([&] {
            // The wait lets the run get well under way. A run that finishes earlier returns a
            // result and is reported as an error below.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            // Stamped before the call, so the time of the request itself is part of the latency.
            requested = std::chrono::steady_clock::now();
            (void)(*run_options)->terminate();
        });
        auto run = session->run(run_options->get(), inputs);
        // Taken before the join, so winding down the helper thread is not counted. The join must
        // still come before requested is read, since the other thread writes it.
        const auto ended = std::chrono::steady_clock::now();
        stopper.join();
        if (run) state.SkipWithError("the run was not terminated");
        const double latency = std::chrono::duration<double>(ended - requested).count();
        worst = std::max(worst, latency);
        // Only the latency is handed over as the round's time; the 150 ms wait would otherwise
        // swamp it.
        state.SetIterationTime(latency);
    }
    state.counters["worst_ms"] = worst * 1e3;
}
// One run of twenty 512×512 products of constants, folded when the session is made (0) or
// computed in every run with graph optimisations off (1).
void BM_ConstantChain(benchmark::State& state) {
    const auto dir = scratch().path();
    const auto made = vt::run_tool({vt::debian_python3, (source_dir() / "tools/make-test-models").string(),
                                    dir.string(), "constant_chain"});
    auto identity = onnx_identity::verify_library(runtime_library());
    if (made.exit_code != 0 || !identity || !onnx_runtime::bind_verified(*identity)) {
        state.SkipWithError("cannot set up the runtime or the constant chain");
        return;
    }
    auto options = onnx::session_builder(1);
    // Optimisations are switched off only for argument 1. With 0 they stay on, and the folding
    // happens while the session is made, before the timed loop.
    if (!options || (state.range(0) == 1 && !options->disable_graph_optimizations())) {
        state.SkipWithError("cannot make the session options");
        return;
    }
    auto session = onnx::session_from_model_path(std::move(*options), dir / "constant_chain.onnx");
    if (!session) {
        state.SkipWithError(message(session.error()).c_str());
        return;
    }
    const float x[] = {1.0f};
    const std::vector<onnx::InputTensor> inputs{{"x", {1, 1}, std::span<const float>(x)}};
    for (auto _ : state) {
        auto run = session->run(nullptr, inputs);
        if (!run) state.SkipWithError(message(run.error()).c_str());
        benchmark::DoNotOptimize(run);
    }
}
BENCHMARK(BM_ConstantChain)->ArgName("unfolded")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A fixed count is needed because the library would otherwise choose one from the short manual
// times, while each round really lasts over 150 ms. Twenty rounds take at least 3 seconds per
// argument.
BENCHMARK(BM_TerminateLatency)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
