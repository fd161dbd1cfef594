// One minute of audio through the note model and the note decoding, with the real model.
// Target: real-time factor at most 0.02 (1.2 s per minute). The peer is TensorFlow.js running
// the published graph on its pure-JavaScript CPU backend on the same minute's windows.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>

#include "velmora/cancel_flag.hpp"
#include "velmora/pitch/basic_pitch_run.hpp"
#include "velmora/pitch/note_decoding.hpp"
#include "velmora/testing/peer_timer.hpp"
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace bp = velmora::pitch::basic_pitch;

// Synthesizes a minute of audio, runs it through the model session and the note decoding, and
// reports the time taken as a fraction of the audio's length. The first benchmark passes 44.1 kHz
// stereo on every iteration and afterwards times a Node command on the same model windows; the
// second converts the audio once before its loop and has no peer. Both verify the runtime library
// before opening a session with it, and skip with a message if the library, the model file or the
// session is not available.
constexpr double seconds_of_audio = 60.0;

// Decaying harmonic tones, two or three at a time, over a quiet noise floor; 44.1 kHz stereo.
velmora::pcm::AudioBuffer one_minute() {
    velmora::pcm::AudioBuffer audio;
    audio.layout = velmora::pcm::ChannelLayout::stereo();
    audio.sample_rate = 44100;
    const std::size_t frames = static_cast<std::size_t>(seconds_of_audio * 44100);
    std::vector<float> mono(frames, 0.0f);
    // A fixed seed gives every call the same minute, so both benchmarks work on the same notes.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pitch(36, 84);
    std::normal_distribution<float> noise(0.0f, 1e-3f);
    for (double t = 0.0; t < seconds_of_audio; t += 0.3) {
        const int notes = 2 + static_cast<int>(rng() % 2);
        for (int n = 0; n < notes; ++n) {
            // Equal temperament around A4: 69 gives 440 Hz, 57 gives 220 Hz, and the range 36 to
            // 84 covers about 65 Hz to 1047 Hz.
            const double hz = 440.0 * std::pow(2.0, (pitch(rng) - 69) / 12.0);
            const auto start = static_cast<std::size_t>(t * 44100);
            // Tones last one second but a new group starts every 0.3 s, so up to four groups
            // overlap. The second condition cuts off tones that would run past the end of the
            // buffer.
            for (std::size_t i = 0; i < 44100 && start + i < frames; ++i) {
                const double s = static_cast<double>(i) / 44100.0;
                const double v = std::exp(-3.0 * s) * (std::sin(2 * M_PI * hz * s) + 0.4 * std::sin(4 * M_PI * hz * s));
                // At 0.08 a tone, three tones in each of four overlapping, decaying groups stay
                // below about 0.56 before the noise, well inside full scale.
                mono[start + i] += static_cast<float>(0.08 * v);
            }
        }
    }
    audio.samples.resize(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Each channel draws its own noise, so left and right are close but not identical.
        audio.samples[2 * i] = mono[i] + noise(rng);
        audio.samples[2 * i + 1] = mono[i] + noise(rng);
    }
    return audio;
}

// The windows the run feeds the model, for the peer.
void write_windows(const velmora::pcm::AudioBuffer& audio, const fs::path& out) {
    auto mono = velmora::pitch::transcription::mono_at(audio, bp::model_sample_rate);
    auto plan = bp::plan_windows(mono->samples);
    std::ofstream file(out, std::ios::binary);
    std::uint64_t frames = 0;
    // Stops at the end of the samples or once the windows so far yield the expected number of
    // rows, whichever comes first.
    for (std::uint64_t s = 0; s < plan.samples.size() && frames < plan.expected_frames; s += plan.hop) {
        // Starts out as zeros, so a last window that runs past the samples is padded with silence
        // to full length.
        std::vector<float> window(bp::window_samples, 0.0f);
        const auto end = std::min<std::uint64_t>(plan.samples.size(), s + bp::window_samples);
        std::copy(plan.samples.begin() + static_cast<std::ptrdiff_t>(s),
                  plan.samples.begin() + static_cast<std::ptrdiff_t>(end), window.begin());
        // Raw 32-bit floats in the machine's byte order, window after window with no header, so a
        // reader has to know the window length.
        file.write(reinterpret_cast<const char*>(window.data()), static_cast<std::streamsize>(window.size() * 4));
        frames += bp::kept_rows;
    }
}

void BM_TranscribeOneMinute(benchmark::State& state) {
    const fs::path root = VELMORA_SOURCE_ROOT;
    const fs::path model = root / "resources/models/basic-pitch-onnx/model.onnx";
    auto runtime = velmora::onnx_identity::verify_library(root / "resources/onnxruntime/libonnxruntime.so.1");
    if (!runtime || !fs::exists(model)) {
        state.SkipWithError("note model or ONNX Runtime not set up (scripts/setup)");
        return;
    }
    auto session = bp::open_session(model, *runtime);
    if (!session) {
        state.SkipWithError(message(session.error()).c_str());
        return;
    }
    const auto audio = one_minute();
    std::size_t notes = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        // A new flag for each pass; nothing here sets it, so each run goes to its end.
        auto flag = velmora::CancelFlag::create();
        auto activations = bp::transcribe(*session, audio, *flag, {});
        auto decoded = bp::decode_notes(*activations, velmora::pitch::NoteDecodeParams{}, nullptr);
        notes = decoded->size();
        benchmark::DoNotOptimize(notes);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    state.counters["notes"] = static_cast<double>(notes);
    // Mean seconds per pass over seconds of audio: 6 s for five passes is 1.2 s each, and 1.2 / 60
    // = 0.02, exactly the target.
    state.counters["rtf"] = seconds / static_cast<double>(state.iterations()) / seconds_of_audio;

    // The process id keeps benchmark runs going on at the same time out of each other's files.
    const fs::path temp = fs::temp_directory_path() / ("velmora-pitch-bench-" + std::to_string(getpid()));
    fs::create_directories(temp);
    write_windows(audio, temp / "windows.f32");
    const double peer = velmora::testing::time_command(
        {"node", (root / "tools/note-model-reference.mjs").string(), (root / "third-party/basic-pitch/model").string(),
         (temp / "windows.f32").string(), (temp / "reference.f32").string()},
        1);
    // Only after the command has finished, since it reads its input from this directory.
    fs::remove_all(temp);
    velmora::testing::report_against_peer(state, peer);
}
// Wall time also covers work done on other threads, which the default CPU time of the calling
// thread would miss. The fixed count avoids calibration calls that would repeat the setup and the
// peer.
BENCHMARK(BM_TranscribeOneMinute)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same minute already mono at the model rate: the model runs and the decoding alone.
void BM_TranscribeOneMinuteAtModelRate(benchmark::State& state) {
    const fs::path root = VELMORA_SOURCE_ROOT;
    const fs::path model = root / "resources/models/basic-pitch-onnx/model.onnx";
    auto runtime = velmora::onnx_identity::verify_library(root / "resources/onnxruntime/libonnxruntime.so.1");
    if (!runtime || !fs::exists(model)) {
        state.SkipWithError("note model or ONNX Runtime not set up (scripts/setup)");
        return;
    }
    auto session = bp::open_session(model, *runtime);
    if (!session) {
        state.SkipWithError(message(session.error()).c_str());
        return;
    }
    // Held by value because the converted result is a temporary that ends with this statement.
    const auto audio = *velmora::pitch::transcription::mono_at(one_minute(), bp::model_sample_rate);
    double seconds = 0.0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto flag = velmora::CancelFlag::create();
        auto activations = bp::transcribe(*session, audio, *flag, {});
        auto decoded = bp::decode_notes(*activations, velmora::pitch::NoteDecodeParams{}, nullptr);
        benchmark::DoNotOptimize(decoded->size());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    // Set against the first benchmark's figure, this shows what the conversion to mono at the
    // model rate costs.
    state.counters["rtf"] = seconds / static_cast<double>(state.iterations()) / seconds_of_audio;
}
BENCHMARK(BM_TranscribeOneMinuteAtModelRate)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
