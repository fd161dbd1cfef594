// Decoding a ten-minute recording beside `ffmpeg -i F -f null -` on the same file, and the peak
// memory of a decode measured in a fresh process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "velmora/codec/decode.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/peer_timer.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::codec::DecodeLimits;

// Ten minutes of stereo at 44.1 kHz: two tones over pink noise, so that FLAC has real work.
const fs::path& fixture_dir() {
    // The folder is not removed at exit, so later runs find the encoded files again.
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "velmora-codec-bench";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

fs::path fixture(const std::string& name, const std::vector<std::string>& codec) {
    const fs::path path = fixture_dir() / name;
    // An existing file is taken by name alone. A change to the tones or the codec arguments takes
    // effect only under a new name or once the old file is deleted.
    if (fs::exists(path)) return path;
    // The three mono sources are merged into three channels, then panned to two: the left gets 220
    // Hz plus the noise, the right 331 Hz plus the same noise.
    std::vector<std::string> args = {
        "-f", "lavfi", "-i", "sine=frequency=220:sample_rate=44100:duration=600",
        "-f", "lavfi", "-i", "sine=frequency=331:sample_rate=44100:duration=600",
        "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.2:sample_rate=44100:duration=600",
        "-filter_complex", "[0][1][2]amerge=inputs=3,pan=stereo|c0=c0+c2|c1=c1+c2[a]", "-map", "[a]"};
    args.insert(args.end(), codec.begin(), codec.end());
    const auto r = velmora::testing::make_with_ffmpeg(args, path);
    if (r.exit_code != 0) {
        std::fprintf(stderr, "fixture %s failed: %s\n", name.c_str(), r.output.c_str());
        // Ends the whole program, not just the benchmark that asked for the file.
        std::exit(1);
    }
    return path;
}

fs::path flac_file() { return fixture("ten_minutes.flac", {"-c:a", "flac"}); }
fs::path mp3_file() { return fixture("ten_minutes.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}); }
// Leaves out the Xing header, where an MP3 can state its frame count, so the length is not
// declared up front.
fs::path mp3_no_count_file() {
    return fixture("ten_minutes_no_xing.mp3", {"-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0"});
}

// The path arrives ready made, so encoding a missing fixture happens before the timed loop.
void decode_against_ffmpeg(benchmark::State& state, const fs::path& path) {
    std::uint64_t samples = 0;
    for (auto _ : state) {
        auto decoded = velmora::codec::decode_with_limits(path, DecodeLimits::RECORDING);
        if (!decoded) {
            state.SkipWithError(message(decoded.error()).c_str());
            return;
        }
        samples = decoded->samples.size();
        benchmark::DoNotOptimize(decoded->samples.data());
    }
    state.counters["Msamples"] = static_cast<double>(samples) / 1e6;
    // The peer runs once, after the loop, so its time stays out of the decoder's. The null output
    // makes ffmpeg decode everything and write no file.
    velmora::testing::report_against_peer(
        state, velmora::testing::time_command({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-f", "null", "-"}));
}

void BM_DecodeFlac(benchmark::State& state) { decode_against_ffmpeg(state, flac_file()); }
void BM_DecodeMp3(benchmark::State& state) { decode_against_ffmpeg(state, mp3_file()); }
BENCHMARK(BM_DecodeFlac)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Peak resident memory of a child process that decodes `path` (or only starts up when `path` is
// empty), in KiB.
long child_peak_kib(const fs::path& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The link resolves to this same binary, so the child starts over in main and takes its
        // --decode-peak branch.
        const char* self = "/proc/self/exe";
        if (path.empty()) execl(self, self, "--decode-peak", static_cast<char*>(nullptr));
        else execl(self, self, "--decode-peak", path.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and the non-zero status makes the parent return -1.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child, so earlier children do not affect the figure. A
    // child that was killed or exited with an error gives -1.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

void peak_memory(benchmark::State& state, const fs::path& path, double allowed_factor, double allowed_extra_mib) {
    // This first decode only supplies the size of the result; the memory is measured in the
    // children.
    auto decoded = velmora::codec::decode_with_limits(path, DecodeLimits::RECORDING);
    if (!decoded) {
        state.SkipWithError(message(decoded.error()).c_str());
        return;
    }
    // Four bytes per float sample: ten minutes of stereo at 44.1 kHz are 52,920,000 samples, about
    // 201.9 MiB.
    const double decoded_mib = static_cast<double>(decoded->samples.size()) * 4.0 / (1024.0 * 1024.0);
    // Frees the samples before any child is forked, so the parent does not carry them into the
    // measurement.
    decoded = {};
    long base = 0;
    long peak = 0;
    for (auto _ : state) {
        base = child_peak_kib({});
        peak = child_peak_kib(path);
    }
    if (base < 0 || peak < 0) {
        state.SkipWithError("the measuring child failed");
        return;
    }
    // Subtracting the child that only starts up leaves the decode's own share, here converted from
    // KiB to MiB.
    const double used_mib = static_cast<double>(peak - base) / 1024.0;
    state.counters["decoded_MiB"] = decoded_mib;
    state.counters["peak_MiB"] = used_mib;
    state.counters["peak_per_decoded"] = used_mib / decoded_mib;
    // Reported beside the peak for comparison; going over it fails nothing. With 201.9 MiB
    // decoded, a factor of 1.2 and 16 MiB extra allow about 258 MiB.
    state.counters["allowed_MiB"] = allowed_factor * decoded_mib + allowed_extra_mib;
}

void BM_PeakMemoryFlacDeclared(benchmark::State& state) { peak_memory(state, flac_file(), 1.2, 16); }
void BM_PeakMemoryMp3Declared(benchmark::State& state) { peak_memory(state, mp3_file(), 1.2, 16); }
// Without a declared length the allowance is twice the decoded size, with no fixed extra.
void BM_PeakMemoryMp3Undeclared(benchmark::State& state) { peak_memory(state, mp3_no_count_file(), 2.0, 0); }
BENCHMARK(BM_PeakMemoryFlacDeclared)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemoryMp3Declared)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemoryMp3Undeclared)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// `--decode-peak [FILE]`: the measuring child; everything else runs the benchmarks.
int main(int argc, char** argv) {
    // Checked before the benchmark library sees the arguments, since the child must never run
    // benchmarks itself.
    if (argc >= 2 && std::strcmp(argv[1], "--decode-peak") == 0) {
        // No file means the baseline child: it exits at once, having only started up.
        if (argc == 2) return 0;
        auto decoded = velmora::codec::decode_with_limits(argv[2], DecodeLimits::RECORDING);
        // The exit status is all the parent learns about success; the memory figure comes from the
        // kernel.
        return decoded ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
