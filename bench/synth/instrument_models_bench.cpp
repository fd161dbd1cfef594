// Each voice of the three sounds per sample beside the floor of its design: the modal piano
// beside the bare 40 f64 quadrature rotations of its 20 oscillator pairs, the FM voice beside
// four double sines, the subtractive voice beside one sinf, three exp2f and one tanf. Then
// "Acoustic", "Electric" and "Synth" rendering an 80 s two-hand piece beside FluidSynth
// rendering the same notes from a MIDI file with a General MIDI piano, electric piano and lead.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/midi/smf_export.hpp"
#include "velmora/synth/engine/offline_render.hpp"
#include "velmora/synth/instruments/fm/fm_model.hpp"
#include "velmora/synth/instruments/piano/modal_voice.hpp"
#include "velmora/synth/instruments/subtractive/subtractive_model.hpp"
#include "velmora/testing/peer_timer.hpp"
#include "velmora/testing/rendered_piece.hpp"

namespace {

using namespace velmora;

constexpr float voice_rate = 48000.0f;
constexpr std::size_t block = 256;

// A modal voice at middle C, struck again every 0.4 s: that keeps all twenty partials in their
// prompt stage, as a played note mostly is; a voice left ringing for minutes would decay into
// silence.
struct StruckModalVoice {
    synth::ModalVoice voice;
    synth::VoiceFade fade;
    std::vector<float> left = std::vector<float>(block), right = std::vector<float>(block);
    std::int64_t blocks = 0;

    StruckModalVoice() { voice.prepare(voice_rate, synth::acoustic_piano_settings); }
    void render_block() {
        if (blocks++ % 75 == 0) voice.strike(60, 0.0f, 0.8f);
        voice.render(left.data(), right.data(), block, fade);
        benchmark::DoNotOptimize(left.data());
    }
};

void BM_ModalVoiceSample(benchmark::State& state) {
    StruckModalVoice voice;
    for (auto _ : state) voice.render_block();
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_ModalVoiceSample);

// The floor: each sample rotates 40 oscillators and adds their sines.
struct QuadratureRotations {
    static constexpr std::size_t n = 2 * synth::modal_partial_count;
    double x[n], y[n], s[n], c[n];
    std::vector<float> out = std::vector<float>(block);

    QuadratureRotations() {
        for (std::size_t k = 0; k < n; ++k) {
            const double w = 0.0342 * static_cast<double>(k + 1);
            x[k] = 0.0;
            y[k] = 1.0;
            s[k] = std::sin(w);
            c[k] = std::cos(w);
        }
    }
    void render_block() {
        for (std::size_t i = 0; i < block; ++i) {
            double sum = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                const double a = x[k], b = y[k];
                x[k] = a * c[k] + b * s[k];
                y[k] = b * c[k] - a * s[k];
                sum += a;
            }
            out[i] = static_cast<float>(sum);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(x);
    }
};

void BM_QuadratureRotationFloor(benchmark::State& state) {
    QuadratureRotations floor;
    for (auto _ : state) floor.render_block();
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_QuadratureRotationFloor);

// The voice and its floor turn about, eight blocks each per iteration, so that both meet the
// same load of a shared machine ("voice_over_floor" target <= 1.5), with the voice's kernel in
// each tier this processor has (the program runs the best one).
void BM_ModalVoiceBesideItsFloor(benchmark::State& state) {
    const auto tier = static_cast<base::KernelTier>(state.range(0));
    const base::ForcedKernelTier forced(tier);
    if (!forced.forced()) {
        state.SkipWithError("this processor lacks the tier");
        return;
    }
    state.SetLabel(base::kernel_tier_name(tier));
    StruckModalVoice voice;
    QuadratureRotations floor;
    double voice_ns = 0.0, floor_ns = 0.0;
    const auto timed = [](auto& source) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 8; ++i) source.render_block();
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        voice_ns += timed(voice);
        floor_ns += timed(floor);
    }
    const double samples = static_cast<double>(state.iterations()) * 8.0 * static_cast<double>(block);
    state.counters["voice_ns_per_sample"] = voice_ns / samples;
    state.counters["floor_ns_per_sample"] = floor_ns / samples;
    state.counters["voice_over_floor"] = voice_ns / floor_ns;
}
BENCHMARK(BM_ModalVoiceBesideItsFloor)->ArgName("tier")->DenseRange(0, 2)->MinTime(2.0);

// A note held through its envelopes, struck again every 0.4 s as a played note would be.
template <class Voice>
void voice_case(benchmark::State& state, Voice& voice) {
    std::vector<float> left(block), right(block);
    std::int64_t blocks = 0;
    for (auto _ : state) {
        if (blocks++ % 75 == 0) voice.start(60, 0.0f, 0.8f);
        voice.render(left.data(), right.data(), block);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}

void BM_FmVoiceSample(benchmark::State& state) {
    synth::FmVoice voice;
    voice.prepare(voice_rate, synth::electric_fm_settings);
    voice_case(state, voice);
}
BENCHMARK(BM_FmVoiceSample);

void BM_FourSinesFloor(benchmark::State& state) {
    double phase[4] = {0.1, 0.2, 0.3, 0.4};
    const double step[4] = {0.0057, 0.08, 0.0057, 0.0057};
    std::vector<float> out(block);
    for (auto _ : state) {
        for (std::size_t i = 0; i < block; ++i) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) {
                sum += std::sin(6.283185307179586 * phase[k]);
                phase[k] += step[k];
                if (phase[k] >= 1.0) phase[k] -= 1.0;
            }
            out[i] = static_cast<float>(sum);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_FourSinesFloor);

void BM_SubtractiveVoiceSample(benchmark::State& state) {
    synth::SubtractiveVoice voice;
    voice.prepare(voice_rate, 1, synth::synth_subtractive_settings.sanitized(voice_rate));
    voice_case(state, voice);
}
BENCHMARK(BM_SubtractiveVoiceSample);

// What the voice must evaluate each sample: the vibrato sine, two pitches and the cutoff as
// powers of two, and the filter's tangent.
void BM_SubtractiveMathFloor(benchmark::State& state) {
    float phase = 0.0f, env = 0.0f;
    std::vector<float> out(block);
    for (auto _ : state) {
        for (std::size_t i = 0; i < block; ++i) {
            const float v = std::sin(6.2831855f * phase);
            phase += 1e-4f;
            if (phase >= 1.0f) phase -= 1.0f;
            env += (0.5f - env) * 0.001f;
            const float a = std::exp2((v * 0.05f - 9.0f) / 12.0f);
            const float b = std::exp2((v * 0.05f + 9.0f) / 12.0f);
            const float c = std::exp2(env * 1.5f + 0.3f);
            out[i] = a + b + std::tan(0.0654f * c);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_SubtractiveMathFloor);

// An 80 s piece at 120 BPM: a left hand of bass and triads on the beats, a right hand of
// eighths over a scale, both in a four-chord progression.
constexpr std::uint16_t ppq = 480;
constexpr int piece_beats = 160;
constexpr std::uint32_t piece_rate = 44100;

std::vector<smf::SmfNote> piece_notes() {
    const int roots[] = {48, 45, 41, 43};  // C, A, F, G
    const int scale[] = {0, 2, 4, 5, 7, 9, 11, 12, 14, 12, 11, 9, 7, 5, 4, 2};
    std::vector<smf::SmfNote> notes;
    const std::uint64_t beat = ppq;
    for (int b = 0; b < piece_beats; ++b) {
        const int root = roots[(b / 4) % 4];
        const std::uint64_t at = static_cast<std::uint64_t>(b) * beat;
        if (b % 4 == 0) {
            notes.push_back({at, at + 2 * beat, static_cast<std::uint8_t>(root - 12), 84});
        } else {
            for (int third : {0, 4, 7}) {
                const int minor = (b / 4) % 4 == 1 && third == 4 ? -1 : 0;
                notes.push_back({at, at + beat * 9 / 10, static_cast<std::uint8_t>(root + third + minor), 62});
            }
        }
        for (int half = 0; half < 2; ++half) {
            const int step = scale[(2 * b + half) % 16];
            const std::uint64_t start = at + static_cast<std::uint64_t>(half) * beat / 2;
            notes.push_back({start, start + beat / 2, static_cast<std::uint8_t>(72 + step), static_cast<std::uint8_t>(70 + 8 * half)});
        }
    }
    return notes;
}

std::uint64_t piece_end_tick() { return static_cast<std::uint64_t>(piece_beats + 4) * ppq; }

// 500000 µs a beat: a tick is 1/960 s.
std::vector<synth::ScheduledNote> scheduled(const std::vector<smf::SmfNote>& notes) {
    std::vector<synth::ScheduledNote> out;
    const auto frame = [](std::uint64_t tick) { return tick * piece_rate / (2 * ppq); };
    for (const smf::SmfNote& n : notes) {
        out.push_back({frame(n.start), frame(n.end) - frame(n.start), 0.0f, static_cast<float>(n.velocity) / 127.0f,
                       n.pitch});
    }
    return out;
}

// One of the three sounds and the General MIDI program FluidSynth plays it with.
struct Sound {
    synth::InstrumentSpec spec;
    std::uint64_t polyphony = 0;
    std::uint8_t program = 0;
};

const Sound acoustic{{synth::InstrumentModel::Piano, synth::acoustic_piano_settings, {}}, synth::acoustic_piano_polyphony, 0};
const Sound electric{{synth::InstrumentModel::Fm, synth::electric_fm_settings, {}}, synth::electric_fm_polyphony, 4};
const Sound lead{{synth::InstrumentModel::Subtractive, synth::synth_subtractive_settings, {}},
                 synth::synth_subtractive_polyphony, 81};

synth::EngineRequest sound_request(const Sound& sound, const synth::PreparedNotes& prepared) {
    synth::EngineRequest request;
    request.initial_action = synth::PlaybackAction::loop_off();
    request.voice_limit = 48;
    request.master_gain = 0.88f;
    synth::TrackSpec& track = request.tracks.emplace_back();
    track.instrument = sound.spec;
    track.polyphony = sound.polyphony;
    track.notes = prepared.notes;
    track.content_end_frame = prepared.content_end_frame;
    return request;
}

void piece_case(benchmark::State& state, const Sound& sound) {
    const std::vector<smf::SmfNote> notes = piece_notes();
    const std::vector<smf::SmfNoteTrack> tracks{{"Piece", notes, sound.program, 0}};
    const std::vector<project::Tempo> tempos{{0, 500000}};
    auto midi = smf::encode({piece_end_tick(), 500000, ppq}, tracks, tempos, smf::OpeningMeter{4, 4}, {});
    if (!midi) {
        state.SkipWithError(smf::message(midi.error()).c_str());
        return;
    }
    const synth::PreparedNotes prepared = synth::NoteList::prepare(scheduled(notes));
    const double content_seconds = static_cast<double>(prepared.content_end_frame) / piece_rate;
    synth::OfflineRenderOptions options;
    options.tail_seconds = 1.35f;
    options.cap_seconds = static_cast<float>(content_seconds + 1.35 + 0.5);

    std::uint64_t frames = 0;
    for (auto _ : state) {
        auto audio = synth::EngineControl::render_offline(static_cast<float>(piece_rate), sound_request(sound, prepared),
                                                          std::nullopt, options);
        if (!audio) {
            state.SkipWithError(synth::message(audio.error()).c_str());
            return;
        }
        frames = audio->samples.size() / 2;
        benchmark::DoNotOptimize(audio->samples.data());
    }
    state.counters["audio_s_per_s"] = benchmark::Counter(static_cast<double>(frames) / piece_rate,
                                                             benchmark::Counter::kIsIterationInvariantRate);

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velmora-piano-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path mid = dir / "piece.mid", wav = dir / "piece.wav";
    std::ofstream(mid, std::ios::binary)
        .write(reinterpret_cast<const char*>(midi->data()), static_cast<std::streamsize>(midi->size()));
    const double peer = testing::time_command({"fluidsynth", "-ni", "-q", "-F", wav.string(), "-r",
                                               std::to_string(piece_rate), testing::general_midi_font, mid.string()});
    std::filesystem::remove_all(dir);
    testing::report_against_peer(state, peer);
    if (peer > 0.0) state.counters["fluid_audio_s_per_s"] = content_seconds / peer;
}

void BM_AcousticPiece80s(benchmark::State& state) { piece_case(state, acoustic); }
void BM_ElectricPiece80s(benchmark::State& state) { piece_case(state, electric); }
void BM_SynthPiece80s(benchmark::State& state) { piece_case(state, lead); }
BENCHMARK(BM_AcousticPiece80s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ElectricPiece80s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SynthPiece80s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
