// The converted published model through ONNX Runtime: agreement with TensorFlow.js and the
// quality of whole transcriptions of rendered piano music.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "note_model_support.hpp"
#include "velmora/cancel_flag.hpp"
#include "velmora/pitch/basic_pitch_run.hpp"
#include "velmora/pitch/note_decoding.hpp"
#include "velmora/testing/setup_skip.hpp"

namespace velmora::pitch::basic_pitch {
namespace {

namespace fs = std::filesystem;
using velmora::testing::source_dir;

// Reads a whole file as raw floats in the machine's own byte order. A file that cannot be opened
// gives an empty vector, and leftover bytes too few for a float are dropped, so callers that need
// an exact length check the size.
std::vector<float> read_floats(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / sizeof(float));
    // Copying the bytes avoids reading floats through a char pointer, which would break the
    // aliasing rules.
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// Opens a fresh session and temporary directory for each test. The test bodies use session_
// without a check, so SetUp() has to stop the test when the runtime, the model file or the session
// is not available.
class RealNoteModel : public ::testing::Test {
protected:
    void SetUp() override {
        model_ = source_dir() / "resources/models/basic-pitch-onnx/model.onnx";
        const auto runtime = test::runtime_identity();
        if (!runtime) VELMORA_SKIP_UNLESS_CI("ONNX Runtime");
        if (!fs::exists(model_)) VELMORA_SKIP_UNLESS_CI("note model at " << model_);
        auto session = open_session(model_, *runtime);
        ASSERT_TRUE(session.has_value()) << message(session.error());
        session_ = std::move(*session);
    }

    fs::path model_;
    onnx::Session session_;
    velmora::testing::TempDir temp_;
};

TEST_F(RealNoteModel, AgreesWithTheTfjsReference) {
    if (!velmora::testing::tool_available("node") ||
        !fs::exists(source_dir() / "tools/node_modules/@tensorflow/tfjs-converter/package.json")) {
        VELMORA_SKIP_UNLESS_CI("TensorFlow.js");
    }
    // The script leaves two files in the temporary directory: the input windows and the reference
    // outputs for them. Feeding the same windows to ONNX Runtime below means that any difference
    // comes from the model or the runtime, not from the audio.
    const auto r = velmora::testing::run_tool({velmora::testing::debian_python3,
                                               (source_dir() / "tools/check-note-model").string(), "--reference-only",
                                               (source_dir() / "third-party/basic-pitch/model").string(),
                                               temp_.path().string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const auto windows = read_floats(temp_.file("windows.f32"));
    const auto reference = read_floats(temp_.file("reference.f32"));
    ASSERT_EQ(windows.size(), 3 * window_samples);
    // The values per window are 172 frames times 440 bins, or 75680, with the three outputs stored
    // one after another.
    const std::size_t per_window = 172 * (264 + 88 + 88);
    ASSERT_EQ(reference.size(), 3 * per_window);
    // The order of these names must match the order of the blocks in the reference file, and
    // bins[] runs parallel to it. The outputs are looked up by name, so their order in the session
    // does not matter.
    const std::string names[] = {"StatefulPartitionedCall:0", "StatefulPartitionedCall:1", "StatefulPartitionedCall:2"};
    const std::size_t bins[] = {264, 88, 88};
    for (std::size_t w = 0; w < 3; ++w) {
        // The tensor only views `windows`, which must outlive the run. The span's length has to
        // equal the 43844 samples stated in the shape.
        const onnx::InputTensor input{std::string(input_name), {1, 43844, 1},
                                      std::span<const float>(windows).subspan(w * window_samples, window_samples)};
        auto outputs = session_.run(nullptr, std::span(&input, 1));
        ASSERT_TRUE(outputs.has_value()) << message(outputs.error());
        std::size_t offset = w * per_window;
        for (std::size_t o = 0; o < 3; ++o) {
            const auto index = outputs->index_of(names[o]);
            ASSERT_TRUE(index.has_value()) << names[o];
            auto tensor = outputs->float_tensor(*index);
            ASSERT_TRUE(tensor.has_value());
            ASSERT_EQ(tensor->shape, (std::vector<std::int64_t>{1, 172, static_cast<std::int64_t>(bins[o])}));
            double worst = 0.0;
            for (std::size_t i = 0; i < tensor->values.size(); ++i) {
                worst = std::max(worst, std::abs(static_cast<double>(tensor->values[i]) - reference[offset + i]));
            }
            // Steps to the next output's block: within a window they start at 0, 45408 and 60544,
            // and end at 75680.
            offset += 172 * bins[o];
            EXPECT_LE(worst, 1e-4) << "window " << w << " " << names[o];
            std::printf("window %zu %s: max abs difference %.3g\n", w, names[o].c_str(), worst);
        }
    }
}

TEST_F(RealNoteModel, SineLightsA4) {
    pcm::AudioBuffer audio;
    audio.sample_rate = 44100;
    audio.layout = pcm::ChannelLayout::stereo();
    // The fixed seed repeats the same noise on each run, so the result does not vary from one run
    // to the next.
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 1e-3f);
    for (std::size_t i = 0; i < 3 * 44100; ++i) {
        const float v = 0.4f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 44100.0f);
        // Samples are interleaved, so each time step pushes left and then right. The tone is the
        // same in both channels but the noise is drawn separately.
        audio.samples.push_back(v + noise(rng));
        audio.samples.push_back(v + noise(rng));
    }
    auto flag = CancelFlag::create();
    auto activations = transcribe(session_, audio, *flag, {});
    ASSERT_TRUE(activations.has_value()) << message(activations.error());
    // Three seconds at 44100 Hz count as 3 * 22050 samples, because the frames are those of the
    // audio at the model's lower rate.
    ASSERT_EQ(activations->frames(), expected_frames(3 * 22050));
    // Holds sums, not averages; dividing by the frame count would not change which key is largest.
    std::vector<double> mean(88, 0.0);
    for (std::size_t f = 0; f < activations->frames(); ++f) {
        for (std::size_t k = 0; k < 88; ++k) mean[k] += activations->note[f * 88 + k];
    }
    // Key 0 is MIDI pitch 21, so A4, pitch 69, is key 48.
    EXPECT_EQ(std::max_element(mean.begin(), mean.end()) - mean.begin(), 48);
    // A steady tone has no attack to find; its energy still gives the note.
    NoteDecodeParams params;
    params.infer_notes = true;
    auto notes = decode_notes(*activations, params, nullptr);
    ASSERT_TRUE(notes.has_value());
    ASSERT_FALSE(notes->empty());
    EXPECT_EQ(notes->front().pitch, 69);
}

// A 30 s two-hand piece (left-hand triads on every beat, a right-hand melody in eighths with
// repeated notes, 100 BPM) rendered by FluidSynth with the GM sound font, transcribed and
// scored by note onsets (50 ms, offsets ignored) with mir_eval.
TEST_F(RealNoteModel, RenderedPianoPieceOnsetF1) {
    const fs::path font = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    if (!velmora::testing::tool_available("fluidsynth") || !fs::exists(font)) VELMORA_SKIP_UNLESS_CI("FluidSynth");
    // Writes the MIDI file and the reference list from the same events, 250 notes in all: 150 in
    // chords and 100 in the melody. The chords stay at or below pitch 65 and the melody at or
    // above 67, so one hand's note-off cannot cut a note of the other. MIDI times are steps from
    // the previous event, so the events must be sorted first; rounding absolute ticks before
    // subtracting keeps rounding errors from adding up.
    static const char* write_piece = R"PY(
import sys, mido
out_mid, out_ref = sys.argv[1], sys.argv[2]
beat = 0.6  # 100 BPM
tpq = 480
chords = [(48, 52, 55), (53, 57, 60), (55, 59, 62), (48, 52, 55), (57, 60, 64), (53, 57, 60), (55, 59, 62), (55, 59, 65)]
melody = [72, 72, 74, 76, 76, 74, 72, 71, 69, 69, 71, 72, 74, 74, 79, 77, 76, 76, 74, 72, 67, 67, 69, 71]
events, ref = [], []
for b in range(50):
    t = b * beat
    for p in chords[(b // 2) % len(chords)]:
        events += [(t, 'on', p, 70), (t + beat * 0.9, 'off', p, 0)]
        ref.append((t, t + beat * 0.9, p))
    for h in range(2):
        t2 = t + h * beat / 2
        p = melody[(2 * b + h) % len(melody)]
        events += [(t2, 'on', p, 90), (t2 + beat / 2 * 0.8, 'off', p, 0)]
        ref.append((t2, t2 + beat / 2 * 0.8, p))
events.sort(key=lambda e: (e[0], e[1] == 'on'))
mid = mido.MidiFile(ticks_per_beat=tpq)
track = mido.MidiTrack()
mid.tracks.append(track)
track.append(mido.MetaMessage('set_tempo', tempo=600000))
track.append(mido.Message('program_change', program=0, time=0))
last = 0
for t, kind, p, v in events:
    tick = round(t / beat * tpq)
    msg = 'note_on' if kind == 'on' else 'note_off'
    track.append(mido.Message(msg, note=p, velocity=v, time=tick - last))
    last = tick
mid.save(out_mid)
with open(out_ref, 'w') as f:
    for s, e, p in sorted(ref):
        f.write(f"{s:.6f} {e:.6f} {p}\n")
)PY";
    // Turns 16-bit stereo samples into floats from -1 up to just below 1, still interleaved. The
    // only thing it prints is the sample rate, which the test parses from the output, so any other
    // print here would break that.
    static const char* to_floats = R"PY(
import sys, wave, numpy as np
w = wave.open(sys.argv[1])
assert w.getsampwidth() == 2 and w.getnchannels() == 2, (w.getsampwidth(), w.getnchannels())
data = np.frombuffer(w.readframes(w.getnframes()), '<i2').astype(np.float32) / 32768.0
data.astype('<f4').tofile(sys.argv[2])
print(w.getframerate())
)PY";
    using velmora::testing::run_python;
    const auto piece = run_python(write_piece, {temp_.file("piece.mid").string(), temp_.file("reference.txt").string()});
    ASSERT_EQ(piece.exit_code, 0) << piece.output;
    // The -F option renders to a file instead of playing, so no sound device is needed.
    const auto render = velmora::testing::run_tool({"fluidsynth", "-ni", "-q", "-g", "0.6", "-r", "44100", "-F",
                                                    temp_.file("piece.wav").string(), font.string(),
                                                    temp_.file("piece.mid").string()});
    ASSERT_EQ(render.exit_code, 0) << render.output;
    const auto floats = run_python(to_floats, {temp_.file("piece.wav").string(), temp_.file("piece.f32").string()});
    ASSERT_EQ(floats.exit_code, 0) << floats.output;

    pcm::AudioBuffer audio;
    audio.layout = pcm::ChannelLayout::stereo();
    // The rate comes from the rendered file rather than being assumed; std::stoul stops at the
    // newline after the number.
    audio.sample_rate = static_cast<std::uint32_t>(std::stoul(floats.output));
    audio.samples = read_floats(temp_.file("piece.f32"));
    auto flag = CancelFlag::create();
    auto activations = transcribe(session_, audio, *flag, {});
    ASSERT_TRUE(activations.has_value()) << message(activations.error());
    // The engine's parameters at the middle sensitivity.
    auto notes = decode_notes(*activations, NoteDecodeParams{}, nullptr);
    ASSERT_TRUE(notes.has_value());
    {
        // The block closes the file, and so flushes it, before the scorer reads it. Each line is
        // start, end and pitch with times in seconds, as in the reference: 1500 ms is written as
        // 1.5.
        std::ofstream out(temp_.file("estimated.txt"));
        for (const auto& n : *notes) {
            out << static_cast<double>(n.start_ms) / 1000.0 << ' ' << static_cast<double>(n.end_ms) / 1000.0 << ' '
                << int(n.pitch) << '\n';
        }
    }
    const auto scores = velmora::testing::score_note_onsets(temp_.file("reference.txt"), temp_.file("estimated.txt"));
    ASSERT_TRUE(scores.ok) << scores.output;
    std::printf("%s\n", scores.output.c_str());
    // F1 combines precision and recall. For example, 250 estimated notes with 175 of them matching
    // the 250 references give 0.70, which just passes; both missed and extra notes lower it.
    EXPECT_GE(scores.f1, 0.70) << scores.output;
}

}  // namespace
}  // namespace velmora::pitch::basic_pitch
