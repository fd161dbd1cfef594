// The room, the acoustic room and the patches' plate in seconds per sample (stereo, 48 kHz), on
// noise and on an impulse train (one impulse every 100 ms), beside tap_reverb, swh's gverb and plate (both mono
// in, stereo out: they take the left channel) and sox's reverb effect on the same signal. The sox
// figure is a whole process run over a 10 s raw file, its start-up and file reading and writing
// included. Target: at or below the LADSPA peers. The counter bytes_384k is one node's history
// memory at 384 kHz.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fx_probe.hpp"
#include "peer_bench.hpp"
#include "plugin_host.hpp"
#include "velmora/fx/reverb/dattorro_reverb.hpp"
#include "velmora/fx/reverb/room.hpp"

extern char** environ;

namespace {

using namespace velmora::fx;
using velmora::bench::PluginHost;

constexpr double rate = 48000.0;
constexpr std::size_t frames = 4096;

enum class Signal { Noise, Impulses };

// `length` frames of the signal; both channels of the impulse train are the same.
velmora::bench::StereoBuffers make_signal(Signal s, std::size_t length) {
    velmora::bench::StereoBuffers b;
    b.out_l.resize(length);
    b.out_r.resize(length);
    if (s == Signal::Noise) {
        const auto l = probe::noise(length, 21, 0.5), r = probe::noise(length, 22, 0.5);
        b.in_l.assign(l.begin(), l.end());
        b.in_r.assign(r.begin(), r.end());
    } else {
        b.in_l.assign(length, 0.0f);
        for (std::size_t i = 0; i < length; i += 4800) b.in_l[i] = 0.8f;
        b.in_r = b.in_l;
    }
    return b;
}

velmora::bench::StereoBuffers& buffers(Signal s) {
    static velmora::bench::StereoBuffers noise = make_signal(Signal::Noise, frames);
    static velmora::bench::StereoBuffers impulses = make_signal(Signal::Impulses, frames);
    return s == Signal::Noise ? noise : impulses;
}

constexpr std::array<double, 13> room_values{0.25, 16, 2.1, 1, 0.78, 0.76, 0.48, 3900, 80, 10500, 1, 0.62, 0.15};
constexpr std::array<double, 18> acoustic_values{0.25, 1.5, 18,  0.92, 0.72, 0.68, 0.75, 1.18, 0.46,
                                                 0.2,  0.82, 225, 0.55, 4100, 95,   9800, 4,    230};

// Frame by frame through `process(left, right)`.
template <typename Processor>
void run_frames(benchmark::State& state, Processor& p, Signal s) {
    velmora::bench::run_frames(state, buffers(s), [&](float l, float r) { return p.process(l, r); });
}

void run_room(benchmark::State& state, Room room, Signal s) {
    run_frames(state, room, s);
    state.counters["bytes_384k"] = static_cast<double>(RoomLayout::create(384000.0f)->total.bytes);
}

void BM_Room(benchmark::State& state) {
    run_room(state, Room::create(*RoomLayout::create(48000.0f), room_values), static_cast<Signal>(state.range(0)));
}
void BM_AcousticRoom(benchmark::State& state) {
    run_room(state, AcousticRoom::create(*RoomLayout::create(48000.0f), acoustic_values),
             static_cast<Signal>(state.range(0)));
}
// The plate as the patch chains set it (the Synth chain's decay and damping). Target: at or
// below tap_reverb.
void BM_Plate(benchmark::State& state) {
    DattorroReverb plate = DattorroReverb::compile(*DattorroReverb::create(static_cast<float>(rate)));
    plate.set_feedback_decay(0.66f);
    plate.set_damping(0.48f);
    run_frames(state, plate, static_cast<Signal>(state.range(0)));
}
BENCHMARK(BM_Plate)->Arg(0)->Arg(1)->ArgName("impulses");
BENCHMARK(BM_Room)->Arg(0)->Arg(1)->ArgName("impulses");
BENCHMARK(BM_AcousticRoom)->Arg(0)->Arg(1)->ArgName("impulses");

void peer(benchmark::State& state, std::expected<PluginHost, std::string> host) {
    velmora::bench::run_peer(state, std::move(host), buffers(static_cast<Signal>(state.range(0))), 2.0 * frames);
}

void BM_Peer_TapReverb(benchmark::State& state) {
    peer(state, PluginHost::ladspa("/usr/lib/ladspa/tap_reverb.so", "tap_reverb", rate, {}));
}
void BM_Peer_SwhGverb(benchmark::State& state) {
    peer(state, PluginHost::ladspa("/usr/lib/ladspa/gverb_1216.so", "gverb", rate,
                                   {{"Roomsize (m)", 40.0f}, {"Reverb time (s)", 2.1f}}));
}
void BM_Peer_SwhPlate(benchmark::State& state) {
    peer(state, PluginHost::ladspa("/usr/lib/ladspa/plate_1423.so", "plate", rate, {{"Reverb time", 2.1f}}));
}
BENCHMARK(BM_Peer_TapReverb)->Arg(0)->Arg(1)->ArgName("impulses");
BENCHMARK(BM_Peer_SwhGverb)->Arg(0)->Arg(1)->ArgName("impulses");
BENCHMARK(BM_Peer_SwhPlate)->Arg(0)->Arg(1)->ArgName("impulses");

// sox reads and writes interleaved 32-bit float raw files in our own temporary folder.
void BM_Peer_SoxReverb(benchmark::State& state) {
    constexpr std::size_t length = 480000;
    const velmora::bench::StereoBuffers b = make_signal(static_cast<Signal>(state.range(0)), length);
    // A fresh private folder (mkdtemp), so no other user's file can stand in for ours.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-sox-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("peer skipped: no temporary folder");
        return;
    }
    const std::filesystem::path dir = pattern;
    const std::string in = (dir / "in.f32").string(), out = (dir / "out.f32").string();
    {
        std::vector<float> interleaved(2 * length);
        for (std::size_t i = 0; i < length; ++i) interleaved[2 * i] = b.in_l[i], interleaved[2 * i + 1] = b.in_r[i];
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(interleaved.data()),
                static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
    }
    const std::string raw[] = {"sox", "-q", "-t", "raw", "-e", "floating-point", "-b", "32", "-r", "48000", "-c", "2"};
    std::vector<std::string> args(std::begin(raw), std::end(raw));
    args.push_back(in);
    args.insert(args.end(), std::begin(raw) + 2, std::end(raw));
    args.push_back(out);
    args.push_back("reverb");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("peer skipped: sox could not be started");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("peer skipped: sox failed");
            break;
        }
    }
    std::filesystem::remove_all(dir);
    velmora::bench::per_sample(state, 2.0 * length);
}
BENCHMARK(BM_Peer_SoxReverb)->Arg(0)->Arg(1)->ArgName("impulses")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
