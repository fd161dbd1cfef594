// The excited string per sample beside its floor (one cubic read of a circular line plus three
// one-pole steps written back, the same work without the string's bookkeeping), and a 48-string
// chord of 10 s beside FluidSynth rendering 48 plucked notes of the same length to a file.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "velmora/synth/generation/excited_string.hpp"

extern char** environ;

namespace {

using velmora::synth::ExcitedString;

constexpr float rate = 48000.0f;
constexpr int chord_voices = 48;
constexpr int chord_seconds = 10;

float key_frequency(int key) { return 440.0f * std::exp2((static_cast<float>(key) - 69.0f) / 12.0f); }

void BM_ExcitedStringSample(benchmark::State& state) {
    ExcitedString string(rate, 20.0f, 11);
    std::int64_t blocks = 0;
    for (auto _ : state) {
        // A fresh pluck every second keeps the line sounding: a long-silent line runs on
        // subnormal numbers, which the owner's voice would have ended long before.
        if (blocks++ % 47 == 0) {
            state.PauseTiming();
            string.reset();
            string.excite(220.0f, 1.0f, 0.8f, 0.2f);
            state.ResumeTiming();
        }
        for (int i = 0; i < 1024; ++i) benchmark::DoNotOptimize(string.render_sample());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_ExcitedStringSample);

// The string's reads stay below three line lengths, so the wrap is two subtractions at most.
std::size_t wrap(std::size_t i, std::size_t n) {
    if (i >= n) i -= n;
    if (i >= n) i -= n;
    return i;
}

void BM_CubicOnePoleFloor(benchmark::State& state) {
    std::vector<float> line(2432, 0.0f);
    const std::size_t length = line.size();
    const std::size_t delay = 218;
    const float t = 0.37f;
    std::size_t write = 0;
    float a = 0.0f, b = 0.0f, c = 0.0f;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        if (blocks++ % 47 == 0) {
            for (std::size_t i = 0; i < length; ++i) line[i] = static_cast<float>(i % 17) * 0.01f - 0.08f;
        }
        for (int i = 0; i < 1024; ++i) {
            const std::size_t base = write + 2 * length - delay;
            const float x1 = line[wrap(base + 1, length)];
            const float x0 = line[wrap(base, length)];
            const float y1 = line[wrap(base - 1, length)];
            const float y2 = line[wrap(base - 2, length)];
            const float c3 = 1.5f * x0 - 0.5f * x1 - 1.5f * y1 + 0.5f * y2;
            const float c2 = x1 - 2.5f * x0 + 2.0f * y1 - 0.5f * y2;
            const float c1 = 0.5f * (y1 - x1);
            const float s = ((c3 * t + c2) * t + c1) * t + x0;
            a = 0.21f * a + 0.79f * s;
            b = 0.99f * b + 0.01f * a;
            c = 0.3f * c + 0.7f * b;
            line[write] = c * 0.999f;
            if (++write == length) write = 0;
        }
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_CubicOnePoleFloor);

void BM_StringChord48x10s(benchmark::State& state) {
    std::vector<ExcitedString> strings;
    strings.reserve(chord_voices);
    for (int v = 0; v < chord_voices; ++v) strings.emplace_back(rate, 20.0f, static_cast<std::uint32_t>(v + 1));
    std::vector<float> block(256);
    const auto frames = static_cast<std::int64_t>(rate) * chord_seconds;
    for (auto _ : state) {
        for (int v = 0; v < chord_voices; ++v) {
            strings[v].reset();
            strings[v].excite(key_frequency(36 + v), 0.6f, 0.8f, 0.2f);
        }
        for (std::int64_t done = 0; done < frames; done += static_cast<std::int64_t>(block.size())) {
            std::fill(block.begin(), block.end(), 0.0f);
            for (ExcitedString& string : strings) {
                for (float& sample : block) sample += string.render_sample();
            }
            benchmark::DoNotOptimize(block.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * frames * chord_voices);
}
BENCHMARK(BM_StringChord48x10s)->Unit(benchmark::kMillisecond)->Iterations(3);

// Variable-length quantity of a MIDI delta time.
void put_delta(std::string& track, std::uint32_t ticks) {
    char bytes[5];
    int n = 0;
    bytes[n++] = static_cast<char>(ticks & 0x7F);
    while ((ticks >>= 7) != 0) bytes[n++] = static_cast<char>(0x80 | (ticks & 0x7F));
    while (n > 0) track += bytes[--n];
}

// One track at 120 BPM, 480 ticks a beat: nylon guitar, `voices` keys struck together for 10 s.
std::string chord_midi(int voices) {
    std::string track;
    put_delta(track, 0);
    track += "\xC0\x18";
    for (int v = 0; v < voices; ++v) {
        put_delta(track, 0);
        track += '\x90';
        track += static_cast<char>(36 + v);
        track += '\x64';
    }
    for (int v = 0; v < voices; ++v) {
        put_delta(track, v == 0 ? 480u * 2u * chord_seconds : 0u);
        track += '\x80';
        track += static_cast<char>(36 + v);
        track += '\x40';
    }
    put_delta(track, voices == 0 ? 480u * 2u * chord_seconds : 0u);
    track += std::string("\xFF\x2F\x00", 3);
    std::string file("MThd\0\0\0\x06\0\0\0\x01\x01\xE0", 14);
    file += "MTrk";
    const auto size = static_cast<std::uint32_t>(track.size());
    for (int shift = 24; shift >= 0; shift -= 8) file += static_cast<char>((size >> shift) & 0xFF);
    return file + track;
}

const char* soundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// Runs fluidsynth on the file without a shell; false when it cannot run or fails.
bool run_fluidsynth(const std::filesystem::path& midi, const std::filesystem::path& out) {
    std::vector<std::string> args{"fluidsynth", "-ni", "-q", "-r", "48000", "-F", out.string(), soundfont, midi.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "fluidsynth", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void fluidsynth_case(benchmark::State& state, int voices) {
    if (!std::filesystem::exists(soundfont)) {
        state.SkipWithError("fluid-soundfont-gm is not installed");
        return;
    }
    std::string dir_template = (std::filesystem::temp_directory_path() / "velmora-fluid-XXXXXX").string();
    if (mkdtemp(dir_template.data()) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::filesystem::path dir(dir_template);
    const auto midi = dir / "chord.mid";
    std::ofstream(midi, std::ios::binary) << chord_midi(voices);
    for (auto _ : state) {
        if (!run_fluidsynth(midi, dir / "chord.wav")) {
            state.SkipWithError("fluidsynth failed");
            break;
        }
    }
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rate) * chord_seconds * voices);
}

// 48 notes of 10 s; the process start and the soundfont load are in the time.
void BM_FluidSynthChord48x10s(benchmark::State& state) { fluidsynth_case(state, chord_voices); }
BENCHMARK(BM_FluidSynthChord48x10s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same 10 s with no notes: start, load and silent rendering, to subtract from the above.
void BM_FluidSynthSilence10s(benchmark::State& state) { fluidsynth_case(state, 0); }
BENCHMARK(BM_FluidSynthSilence10s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
