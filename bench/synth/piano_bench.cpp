// The modal piano voice per sample beside the floor of its design (the bare 40 f64 quadrature
// rotations of its 20 oscillator pairs), and the "Acoustic" piano rendering an 80 s two-hand
// piece beside FluidSynth rendering the same notes from a MIDI file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "velmora/midi/smf_export.hpp"
#include "velmora/synth/engine/offline_render.hpp"
#include "velmora/synth/instruments/piano/modal_voice.hpp"
#include "velmora/testing/peer_timer.hpp"
#include "velmora/testing/rendered_piece.hpp"

namespace {

using namespace velmora;

// Two comparisons share these settings. The first renders the voice in blocks of 256 samples and
// sets it beside a loop of plain rotations that yields the same number of samples. The second
// builds one note list and sends it down two paths: converted to frames for the offline renderer,
// which is timed in the benchmark loop, and encoded as MIDI for FluidSynth, which runs once after
// the loop. The MIDI is encoded before any rendering, so an encoding error skips the benchmark
// early.
constexpr float voice_rate = 48000.0f;
constexpr std::size_t block = 256;

void BM_ModalVoiceSample(benchmark::State& state) {
    synth::ModalVoice voice;
    voice.prepare(voice_rate, synth::acoustic_piano_settings);
    synth::VoiceFade fade;
    std::vector<float> left(block), right(block);
    std::int64_t blocks = 0;
    for (auto _ : state) {
        // A new strike every 0.4 s keeps all twenty partials in their prompt stage, as a
        // played note mostly is; a voice left ringing for minutes would decay into silence.
        if (blocks++ % 75 == 0) voice.strike(60, 0.0f, 0.8f);
        voice.render(left.data(), right.data(), block, fade);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_ModalVoiceSample);

// The floor: each sample rotates 40 oscillators and adds their sines.
void BM_QuadratureRotationFloor(benchmark::State& state) {
    // Two oscillators per partial, matching the pairs of the voice; the step of 0.0342 rad puts
    // the lowest near 261 Hz at 48 kHz, about the pitch of key 60 struck above.
    constexpr std::size_t n = 2 * synth::modal_partial_count;
    double x[n], y[n], s[n], c[n];
    for (std::size_t k = 0; k < n; ++k) {
        const double w = 0.0342 * static_cast<double>(k + 1);
        x[k] = 0.0;
        y[k] = 1.0;
        s[k] = std::sin(w);
        c[k] = std::cos(w);
    }
    std::vector<float> out(block);
    for (auto _ : state) {
        for (std::size_t i = 0; i < block; ++i) {
            double sum = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                // Both updates need the old pair, so it is copied first; writing x[k] and then
                // reading it for y[k] would no longer be a rotation. Starting from (0, 1), x
                // follows sin(n·w) and y follows cos(n·w), and the sum takes the value before the
                // step, so the first output is 0.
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
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_QuadratureRotationFloor);

// An 80 s piece at 120 BPM: a left hand of bass and triads on the beats, a right hand of
// eighths over a scale, both in a four-chord progression.
constexpr std::uint16_t ppq = 480;
// At half a second per beat, 160 beats make the 80 s; the note builder and the end tick both
// derive from this number.
constexpr int piece_beats = 160;
constexpr std::uint32_t piece_rate = 44100;

// Each bar holds one bass note, three triads and eight eighths, 18 notes, so the 40 bars give 720.
// The chords repeat every 16 beats and the scale every 8. Notes are appended beat by beat, left
// hand before right.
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
                // Only the second chord has its third lowered: root 45 gives 45, 48, 52, an A
                // minor triad, while the other three stay major.
                const int minor = (b / 4) % 4 == 1 && third == 4 ? -1 : 0;
                // A triad lasts 432 of the beat's 480 ticks, so a repeated chord is released 48
                // ticks before it is struck again.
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

// Four beats past the last note: 164 × 480 = 78720 ticks, or 82 s.
std::uint64_t piece_end_tick() { return static_cast<std::uint64_t>(piece_beats + 4) * ppq; }

// 500000 µs a beat: a tick is 1/960 s.
std::vector<synth::ScheduledNote> scheduled(const std::vector<smf::SmfNote>& notes) {
    std::vector<synth::ScheduledNote> out;
    // Multiplying before dividing keeps the precision: tick 240 gives 240 × 44100 / 960 = 11025.
    // Start, end and gap ticks here are multiples of 48, or 2205 frames, so nothing is rounded.
    const auto frame = [](std::uint64_t tick) { return tick * piece_rate / (2 * ppq); };
    for (const smf::SmfNote& n : notes) {
        // The length is the difference of two converted ticks, so a note ends on exactly the frame
        // where one starting at its end tick begins, even if the conversion rounds.
        out.push_back({frame(n.start), frame(n.end) - frame(n.start), 0.0f, static_cast<float>(n.velocity) / 127.0f,
                       n.pitch});
    }
    return out;
}

synth::EngineRequest acoustic_request(const synth::PreparedNotes& prepared) {
    synth::EngineRequest request;
    request.initial_action = synth::PlaybackAction::loop_off();
    request.voice_limit = 48;
    request.master_gain = 0.88f;
    synth::TrackSpec& track = request.tracks.emplace_back();
    track.instrument.model = synth::InstrumentModel::Piano;
    track.instrument.settings = synth::acoustic_piano_settings;
    track.polyphony = synth::acoustic_piano_polyphony;
    track.notes = prepared.notes;
    track.content_end_frame = prepared.content_end_frame;
    return request;
}

void BM_AcousticPiece80s(benchmark::State& state) {
    const std::vector<smf::SmfNote> notes = piece_notes();
    const std::vector<smf::SmfNoteTrack> tracks{{"Piano", notes, std::uint8_t{0}, 0}};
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
    // The cap sits half a second above content plus tail, 81.85 s for 80 s of content, so it does
    // not cut the tail short.
    options.cap_seconds = static_cast<float>(content_seconds + 1.35 + 0.5);

    std::uint64_t frames = 0;
    for (auto _ : state) {
        auto audio = synth::EngineControl::render_offline(static_cast<float>(piece_rate), acoustic_request(prepared),
                                                          std::nullopt, options);
        if (!audio) {
            state.SkipWithError(synth::message(audio.error()).c_str());
            return;
        }
        // Samples are interleaved stereo, hence two per frame.
        frames = audio->samples.size() / 2;
        benchmark::DoNotOptimize(audio->samples.data());
    }
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(static_cast<double>(frames) / piece_rate,
                                                             benchmark::Counter::kIsIterationInvariantRate);

    // The process id in the name keeps concurrent runs from overwriting each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velmora-piano-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path mid = dir / "piece.mid", wav = dir / "piece.wav";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // FluidSynth opens the file.
    std::ofstream(mid, std::ios::binary)
        .write(reinterpret_cast<const char*>(midi->data()), static_cast<std::streamsize>(midi->size()));
    const double peer = testing::time_command({"fluidsynth", "-ni", "-q", "-F", wav.string(), "-r",
                                               std::to_string(piece_rate), testing::general_midi_font, mid.string()});
    std::filesystem::remove_all(dir);
    testing::report_against_peer(state, peer);
    // A peer time that is not positive leaves this counter out, which also avoids dividing by
    // zero.
    if (peer > 0.0) state.counters["fluid_audio_s_per_s"] = content_seconds / peer;
}
BENCHMARK(BM_AcousticPiece80s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
