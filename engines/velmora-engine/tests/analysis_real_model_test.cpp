// Keyboard takes through the build's own services with the real note model, where set-up
// provided it: a synthetic arpeggio, and rendered piano pieces opened and analysed by the jobs
// the application runs, scored against the MIDI they were rendered from.
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "analysis_fakes.hpp"
#include "velmora/engine/analysis_services.hpp"
#include "velmora/engine/job_bodies.hpp"
#include "velmora/onnx/resources.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::analysis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set-up puts the runtime and the note model into the workspace's resources folder; the analysis
// finds them there through VELMORA_RESOURCES, as an installed program finds its own.
// What of the real model's set-up is missing; empty when both are there.
std::string real_models_missing() {
    // The last argument of 0 leaves a value already in the environment alone, so a caller can
    // point the tests at another resources folder; the workspace folder is only the default.
    setenv("VELMORA_RESOURCES", (velmora::testing::source_dir() / "resources").c_str(), 0);
    if (auto runtime = resources::find_onnx_runtime(); !runtime) return "ONNX Runtime (" + message(runtime.error()) + ")";
    if (!resources::find_note_model()) return "note model under " + (velmora::testing::source_dir() / "resources").string();
    return {};
}

// C4, E4, G4 and C5, one a second, as decaying harmonic tones.
pcm::AudioBuffer arpeggio() {
    pcm::AudioBuffer audio{pcm::ChannelLayout::stereo(), {}, 44'100, false};
    // Five seconds hold four one-second notes that start half a second in. The last one ends at
    // frame 3 * 44'100 + 22'050 + 44'100 = 198'450 of 220'500, which leaves half a second of
    // silence after it.
    const std::size_t frames = 5 * 44'100;
    audio.samples.assign(2 * frames, 0.0f);
    const int pitches[] = {60, 64, 67, 72};
    for (int n = 0; n < 4; ++n) {
        // Equal temperament around A4, which is pitch 69 at 440 Hz: pitch 60 gives 440 *
        // 2^(-9/12), about 261.6 Hz.
        const double hz = 440.0 * std::pow(2.0, (pitches[n] - 69) / 12.0);
        for (std::size_t i = 0; i < 44'100; ++i) {
            const double t = static_cast<double>(i) / 44'100;
            // A fundamental with a weaker partial one octave up. The sum stays below 0.3 * 1.4 =
            // 0.42, so nothing clips, and the decay brings a note down to about 8 % of its level
            // by the end of its second.
            const double v = 0.3 * std::exp(-2.5 * t) * (std::sin(2 * M_PI * hz * t) + 0.4 * std::sin(4 * M_PI * hz * t));
            // Note n starts n + 0.5 seconds in. Samples are interleaved, so a frame's left and
            // right values sit at 2 * frame and 2 * frame + 1, and both get the same value.
            const std::size_t frame = static_cast<std::size_t>(n) * 44'100 + 22'050 + i;
            audio.samples[2 * frame] = audio.samples[2 * frame + 1] = static_cast<float>(v);
        }
    }
    return audio;
}

TEST(AnalysisRealModel, KeyboardTakeFindsItsNotes) {
    if (const auto missing = real_models_missing(); !missing.empty()) VELMORA_SKIP_UNLESS_CI(missing);
    auto cancel = CancelFlag::create();
    fakes::ProgressLog log;
    auto result = analyze_recording(fakes::recording_of(arpeggio()), "Arpeggio", AnalysisSettings{0.5f, 60, false},
                                    *cancel, log.progress);
    ASSERT_TRUE(result) << result.error().detail;
    std::vector<int> pitches;
    for (const auto& n : result->project.notes) pitches.push_back(n.pitch);
    // Each played pitch has to turn up somewhere among the notes found. Extra notes pass here and
    // are limited by the count that follows, which allows twice the four played.
    for (const int expected : {60, 64, 67, 72}) {
        EXPECT_NE(std::find(pitches.begin(), pitches.end(), expected), pitches.end()) << expected;
    }
    EXPECT_LE(pitches.size(), 8u);
    // The notes start about half a second into each second, in order.
    ASSERT_FALSE(result->project.notes.empty());
    // Only the first note's onset is measured, through the project's own tick clock, so this also
    // covers the conversion from seconds to ticks and back. The emptiness check before it has to
    // abort the test, since front() on an empty list is undefined.
    EXPECT_NEAR(result->project.clock.seconds_at_tick(result->project.notes.front().start), 0.5, 0.06);
    // The last report has to be stage 3 at exactly 1.0; a run that ends without announcing
    // completion fails here.
    EXPECT_EQ(log.seen.back(), (std::pair<std::uint8_t, float>{3, 1.0f}));
    EXPECT_FALSE(result->weak_keyboard_stem);
}

// Writes a piece as MIDI and its notes as "start end pitch" lines in seconds.
constexpr const char* write_piece = R"PY(
import sys, mido
kind, out_mid, out_ref = sys.argv[1], sys.argv[2], sys.argv[3]
tpq = 480
events = []
if kind == 'two-hands':
    # 100 BPM in 4/4, C major: left-hand triads on every beat, a right-hand melody in eighths.
    bpm, beats = 100, 50
    beat = 60 / bpm
    chords = [(48, 52, 55), (53, 57, 60), (55, 59, 62), (48, 52, 55), (57, 60, 64), (53, 57, 60), (55, 59, 62), (55, 59, 65)]
    melody = [72, 72, 74, 76, 76, 74, 72, 71, 69, 69, 71, 72, 74, 74, 79, 77, 76, 76, 74, 72, 67, 67, 69, 71]
    for b in range(beats):
        t = b * beat
        for p in chords[(b // 2) % len(chords)]:
            events.append((t, beat * 0.9, p, 70))
        for h in range(2):
            events.append((t + h * beat / 2, beat / 2 * 0.8, melody[(2 * b + h) % len(melody)], 90))
elif kind == 'legato':
    # 120 BPM in 4/4, C major: a melody in quarters, each held until the next begins, 16 bars.
    bpm, beats = 120, 64
    beat = 60 / bpm
    line = [72, 74, 76, 77, 79, 77, 76, 74, 76, 77, 79, 81, 79, 77, 76, 74]
    for b in range(beats):
        events.append((b * beat, beat, line[b % len(line)], 84))
else:
    # 132 BPM in 3/4, A minor: a waltz bass (root, then the chord twice), a melody in quarters.
    bpm, measures = 132, 22
    beat = 60 / bpm
    chords = [(45, (57, 60, 64)), (50, (57, 62, 65)), (40, (56, 59, 64)), (45, (57, 60, 64)),
              (41, (57, 60, 65)), (50, (57, 62, 65)), (40, (56, 59, 62)), (45, (57, 60, 64))]
    melody = [76, 72, 69, 77, 74, 69, 71, 68, 64, 72, 76, 81, 77, 72, 69, 74, 77, 81, 71, 74, 76, 69, 72, 76]
    for m in range(measures):
        root, triad = chords[m % len(chords)]
        t = m * 3 * beat
        events.append((t, beat * 0.9, root, 72))
        for k in (1, 2):
            for p in triad:
                events.append((t + k * beat, beat * 0.8, p, 62))
        for k in range(3):
            events.append((t + k * beat, beat * 0.85, melody[(3 * m + k) % len(melody)], 92))
mid = mido.MidiFile(ticks_per_beat=tpq)
track = mido.MidiTrack()
mid.tracks.append(track)
track.append(mido.MetaMessage('set_tempo', tempo=round(60_000_000 / bpm)))
track.append(mido.Message('program_change', program=0, time=0))
msgs = []
for t, d, p, v in events:
    msgs.append((round(t / beat * tpq), 1, p, v))
    msgs.append((round((t + d) / beat * tpq), 0, p, 0))
msgs.sort()
last = 0
for tick, on, p, v in msgs:
    track.append(mido.Message('note_on' if on else 'note_off', note=p, velocity=v, time=tick - last))
    last = tick
mid.save(out_mid)
with open(out_ref, 'w') as f:
    for t, d, p, v in sorted(events):
        f.write(f"{t:.6f} {t + d:.6f} {p}\n")
)PY";

// Polls a job until join_result hands over its outcome, which it does as an empty optional while
// the job is still running. After five minutes it records a test failure and returns an Internal
// error in place of a result, so callers need only check the result they get. ADD_FAILURE is used
// because the fatal assertions return without a value and do not compile in a function that
// returns one.
template <class T>
engine::JobResult<T> wait_result(engine::JobHandle<T>& handle) {
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto result = engine::worker::join_result(handle)) return std::move(*result);
        std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "no result within five minutes";
    return engine::fail(engine::ErrorKind::Internal, "timeout");
}

// A song on a build that carries no identity for the stem model: the files a user placed for the
// stem and chord models are not available in this build, and the song is read as a keyboard take
// through the analysis job, which says what it went without.
TEST(AnalysisRealModel, PlacedModelsThisBuildCannotIdentifyLeaveASongToTheKeyboardRoad) {
    const ModelPins& pins = ModelPins::built_in();
    // The test describes a build without the stem model; where the build has it, the expectations
    // below would not hold, so the test steps aside.
    if (pins.in_build(Model::StemModel)) VELMORA_SKIP_NOT_AVAILABLE("a build without the stem model (this one has it)");
    if (const auto missing = real_models_missing(); !missing.empty()) VELMORA_SKIP_UNLESS_CI(missing);
    velmora::testing::TempDir dir;
    const fs::path installed = velmora::testing::source_dir() / "resources";
    fs::create_directories(dir.file("onnxruntime"));
    fs::create_directories(dir.file("models/basic-pitch-onnx"));
    // Links to the two real files, rather than to the whole installed folder, keep this resources
    // folder down to exactly what the test puts there.
    fs::create_symlink(installed / "onnxruntime/libonnxruntime.so.1", dir.file("onnxruntime/libonnxruntime.so.1"));
    fs::create_symlink(installed / "models/basic-pitch-onnx/model.onnx", dir.file("models/basic-pitch-onnx/model.onnx"));
    for (const char* placed : {"models/htdemucs-6s/htdemucs_6s_fp16weights.onnx", "models/btc-170/btc-170-cqt.onnx",
                               "models/btc-170/btc-170-log-cqt.onnx"}) {
        fs::create_directories(dir.file(placed).parent_path());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the resource status is read. The content is plain text and no model at all.
        std::ofstream(dir.file(placed)) << "a model file from elsewhere";
    }
    const char* before = std::getenv("VELMORA_RESOURCES");
    // The value is copied because the pointer from getenv may no longer be valid once setenv
    // changes the same variable.
    const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    setenv("VELMORA_RESOURCES", dir.path().c_str(), 1);
    // Puts the variable back on every way out of the test, including the early return of a failed
    // ASSERT. It is declared after the temporary folder and the kept value, so it is destroyed
    // before them: the variable stops naming the folder before the folder goes, and the reference
    // it holds is still valid.
    struct Restore {
        const std::optional<std::string>& kept;
        ~Restore() {
            if (kept) {
                setenv("VELMORA_RESOURCES", kept->c_str(), 1);
            } else {
                unsetenv("VELMORA_RESOURCES");
            }
        }
    } restore{kept};

    using enum resources::ModelPresence;
    const auto status = resources::status();
    EXPECT_TRUE(status.onnxRuntime);
    EXPECT_EQ(status.basicPitch, Present);
    EXPECT_EQ(status.htdemucs6s, NotInBuild);
    // A build that knows the chord model reports the placed text files as Missing, not Present, so
    // a file merely lying at the right path does not count. A build that does not know the model
    // reports NotInBuild whatever is on disk.
    EXPECT_EQ(status.btc170, pins.in_build(Model::ChordModel) ? Missing : NotInBuild);

    auto job = engine::worker::start_analysis(fakes::recording_of(arpeggio()), "Song", project::Patch::Acoustic,
                                              AnalysisSettings{0.5f, 60, true});
    ASSERT_TRUE(job.has_value());
    auto analysed = wait_result(*job);
    ASSERT_TRUE(analysed) << analysed.error().detail;
    // No keyboard recording may appear beside the original, since nothing was there to separate
    // the song into stems.
    EXPECT_FALSE(analysed->recordings.keyboard.has_value());
    EXPECT_FALSE(analysed->weak_keyboard_stem);
    std::vector<int> pitches;
    for (const auto& n : analysed->project.notes) pitches.push_back(n.pitch);
    for (const int expected : {60, 64, 67, 72}) {
        EXPECT_NE(std::find(pitches.begin(), pitches.end(), expected), pitches.end()) << expected;
    }
    // The comparison is of whole vectors, so order matters as well as content: stem model first,
    // then the piano model and the sound events where this build lacks them. The chord model is
    // not expected in the list, even in a build without it.
    std::vector<Model> left_out{Model::StemModel};
    for (Model m : {Model::PianoModel, Model::SoundEvents}) {
        if (!pins.in_build(m)) left_out.push_back(m);
    }
    EXPECT_EQ(analysed->models_not_in_build, left_out);
}

// A minute of the arpeggio's tones, one every half second, for runs long enough to cancel.
pcm::AudioBuffer minute_of_tones() {
    pcm::AudioBuffer audio{pcm::ChannelLayout::stereo(), {}, 44'100, false};
    const std::size_t frames = 60 * 44'100;
    audio.samples.assign(2 * frames, 0.0f);
    // 120 tones of 22'050 frames fill the 60 * 44'100 frames exactly, so the last write lands on
    // the last frame.
    for (std::size_t n = 0; n < 120; ++n) {
        // Pitches run from 48 to 83 in steps of seven, wrapped at 36: 48, 55, 62 and so on. As 7
        // and 36 share no factor, all 36 pitches come up before one repeats. The cast to double
        // comes before the subtraction because n is unsigned, and 48 - 69 would wrap round to a
        // huge number.
        const double hz = 440.0 * std::pow(2.0, (static_cast<double>(48 + (n * 7) % 36) - 69.0) / 12.0);
        for (std::size_t i = 0; i < 22'050; ++i) {
            const double t = static_cast<double>(i) / 44'100;
            const auto v = static_cast<float>(0.3 * std::exp(-4.0 * t) * std::sin(2 * M_PI * hz * t));
            const std::size_t frame = n * 22'050 + i;
            audio.samples[2 * frame] = audio.samples[2 * frame + 1] = v;
        }
    }
    return audio;
}

// Cancelling the analysis job, at its start and while the note model runs, ends it with the
// cancelled text soon after (a loose bound here; the benchmark holds the 200 ms target).
TEST(AnalysisRealModel, CancelledJobEndsSoon) {
    if (const auto missing = real_models_missing(); !missing.empty()) VELMORA_SKIP_UNLESS_CI(missing);
    const pcm::RecordingSet recordings = fakes::recording_of(minute_of_tones());
    for (const bool during_notes : {false, true}) {
        SCOPED_TRACE(during_notes ? "during the note model" : "at the start");
        auto job = engine::worker::start_analysis(recordings, "Tones", project::Patch::Acoustic,
                                                  AnalysisSettings{0.5f, 60, false});
        ASSERT_TRUE(job.has_value());
        // Waits until the job itself reports the note stage, so the cancel lands inside it and not
        // at a guessed moment. The check after the loop tells reaching that stage apart from
        // running out of the 60 seconds or passing the stage between two polls.
        if (during_notes) {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (job->progress().first != engine::stage::recognising_notes &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            ASSERT_EQ(job->progress().first, engine::stage::recognising_notes);
        }
        // The time is taken before cancel(), so whatever cancel() itself takes counts towards the
        // two-second bound.
        const auto cancelled_at = std::chrono::steady_clock::now();
        job->cancel();
        std::optional<engine::JobResult<engine::LoadedDocument>> result;
        // The result is asked for before the clock is looked at, so a job that has just finished
        // is still collected. Waiting up to 10 s, well past the bound checked below, lets a slow
        // cancel be reported as slow and with its result, not as a missing one.
        while (!(result = engine::worker::join_result(*job)) && std::chrono::steady_clock::now() < cancelled_at + 10s)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(result.has_value()) << "no result within 10 s of the cancel";
        ASSERT_FALSE(result->has_value());
        EXPECT_EQ(result->error().kind, engine::ErrorKind::Cancelled) << result->error().detail;
        // Two wordings of the text are accepted, differing in the capital and the full stop; the
        // error kind has to be Cancelled with either.
        EXPECT_TRUE(result->error().detail == "Operation cancelled." || result->error().detail == "operation cancelled")
            << result->error().detail;
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 2s);
    }
}

// One rendered piece and what the analysis should find in it. The kind is handed to the Python
// script and selects its branch, where any name other than 'two-hands' and 'legato' writes the
// waltz. The tempo and key repeat what that branch writes, so a change in the script has to be
// made here too.
struct Piece {
    const char* kind;
    float bpm;
    project::TonalKey key;
};

class RenderedPiece : public ::testing::TestWithParam<Piece> {};

const fs::path general_midi_font = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// What is missing to render and analyse a piece; empty when nothing is.
std::string rendering_missing() {
    // A missing program and a missing sound font are reported alike, as either one stops the
    // rendering.
    if (!velmora::testing::tool_available("fluidsynth") || !fs::exists(general_midi_font)) return "FluidSynth";
    return real_models_missing();
}

// The piece written by mido into `dir` (piece.mid, reference.txt), rendered by FluidSynth
// (piece.wav), opened and analysed as in the application: open job, then analysis job.
std::optional<engine::LoadedDocument> rendered_and_analysed(const char* kind, const velmora::testing::TempDir& dir) {
    const auto written = velmora::testing::run_python(write_piece, {kind, dir.file("piece.mid").string(),
                                                                    dir.file("reference.txt").string()});
    // EXPECT and an explicit return take the place of ASSERT in this function because it returns a
    // value. An empty optional tells the caller that a step failed, and the failure itself is
    // already recorded here.
    EXPECT_EQ(written.exit_code, 0) << written.output;
    // FluidSynth runs without MIDI input or a shell (-ni) and writes straight to the file (-F), so
    // it needs no sound device and exits by itself. The sample rate is fixed at 44100, and the
    // gain is 0.6.
    const auto rendered = velmora::testing::run_tool({"fluidsynth", "-ni", "-q", "-g", "0.6", "-r", "44100", "-F",
                                                      dir.file("piece.wav").string(), general_midi_font.string(),
                                                      dir.file("piece.mid").string()});
    EXPECT_EQ(rendered.exit_code, 0) << rendered.output;
    if (written.exit_code != 0 || rendered.exit_code != 0) return std::nullopt;
    auto open = engine::worker::start_open(dir.file("piece.wav"));
    auto opened = wait_result(open);
    // The text after << is evaluated only when the check fails, so error() is not asked of a
    // result that succeeded.
    EXPECT_TRUE(opened) << opened.error().detail;
    if (!opened) return std::nullopt;
    auto job = engine::worker::start_analysis(opened->recordings, "Piece", project::Patch::Acoustic,
                                              AnalysisSettings{0.5f, 60, false});
    EXPECT_TRUE(job.has_value());
    if (!job) return std::nullopt;
    auto analysed = wait_result(*job);
    EXPECT_TRUE(analysed) << analysed.error().detail;
    if (!analysed) return std::nullopt;
    return std::move(*analysed);
}

TEST_P(RenderedPiece, OpensAndAnalysesToItsNotesTempoAndKey) {
    if (const auto missing = rendering_missing(); !missing.empty()) VELMORA_SKIP_UNLESS_CI(missing);
    const Piece& piece = GetParam();
    velmora::testing::TempDir dir;
    const auto analysed = rendered_and_analysed(piece.kind, dir);
    ASSERT_TRUE(analysed.has_value());
    const project::Project& project = analysed->project;
    EXPECT_FALSE(analysed->weak_keyboard_stem);
    EXPECT_FALSE(analysed->recordings.keyboard.has_value());

    {
        // The enclosing block closes the file, and so flushes it, before the scorer reads it. Each
        // line has the form of the reference, "start end pitch" in seconds, with ticks converted
        // through the project's own clock.
        std::ofstream out(dir.file("estimated.txt"));
        for (const auto& n : project.notes) {
            out << project.clock.seconds_at_tick(n.start) << ' ' << project.clock.seconds_at_tick(n.end) << ' '
                << int(n.pitch) << '\n';
        }
    }
    const auto scores = velmora::testing::score_note_onsets(dir.file("reference.txt"), dir.file("estimated.txt"));
    ASSERT_TRUE(scores.ok) << scores.output;
    const double bpm = project.clock.bpm_at(0);
    std::printf("%s: %s, tempo %.2f BPM, %zu chords\n", piece.kind, scores.output.c_str(), bpm, project.chords.size());
    // F1 joins precision and recall, so both missed and invented notes lower it.
    EXPECT_GE(scores.f1, 0.70) << scores.output;
    // Two per cent either way: 98 to 102 BPM for the 100 BPM piece, about 129.4 to 134.6 for the
    // waltz. A tempo read at half or double speed therefore fails.
    EXPECT_NEAR(bpm, piece.bpm, 0.02 * piece.bpm);
    ASSERT_TRUE(project.key.has_value());
    EXPECT_EQ(*project.key, piece.key);
    // The chords only have to exist; which chords they are is not compared with the script's.
    EXPECT_FALSE(project.chords.empty());
}

// The keys are C major as {0, false, 0} and A minor as {9, true, 0}. The last argument makes the
// test names, since googletest allows no hyphen in them and "two-hands" could not serve. It looks
// only at the first letter and calls everything else Waltz; a third piece needs a case of its own,
// because names must be unique.
INSTANTIATE_TEST_SUITE_P(KeyboardTakes, RenderedPiece,
                         ::testing::Values(Piece{"two-hands", 100.0f, {0, false, 0}},
                                           Piece{"waltz", 132.0f, {9, true, 0}}),
                         [](const auto& param_info) { return std::string(param_info.param.kind[0] == 't' ? "TwoHands" : "Waltz"); });

// A legato melody in quarters, transcribed and written: the MusicXML export writes its notes
// as quarters, not as shorter values with rests between them.
TEST(AnalysisRealModel, LegatoQuartersAreWrittenAsQuarters) {
    if (const auto missing = rendering_missing(); !missing.empty()) VELMORA_SKIP_UNLESS_CI(missing);
    velmora::testing::TempDir dir;
    const auto analysed = rendered_and_analysed("legato", dir);
    ASSERT_TRUE(analysed.has_value());
    const std::string xml = engine::default_job_services().export_musicxml(analysed->project, 0, false);
    // The [ >] after the name keeps longer element names such as <notehead> from matching. [\s\S]
    // is used because a dot does not match line breaks in this regex grammar, and the lazy *?
    // stops at the first closing tag instead of running on to the last.
    static const std::regex note_element(R"(<note[ >]([\s\S]*?)</note>)");
    static const std::regex type_element(R"(<type>([^<]*)</type>)");
    std::map<std::string, int> pitched;  // written value (with a dot, tied) -> count
    for (std::sregex_iterator it(xml.begin(), xml.end(), note_element), end; it != end; ++it) {
        const std::string body = (*it)[1];
        if (body.find("<rest") != std::string::npos) continue;
        std::smatch type;
        const std::string value = std::regex_search(body, type, type_element) ? type[1].str() : "none";
        // The space in "<tie " matters: it finds the tie element with its attributes but not
        // <tied>, the notation element whose name begins the same way.
        const bool dotted = body.find("<dot") != std::string::npos, tied = body.find("<tie ") != std::string::npos;
        // A note written as two tied parts is two note elements, so it counts twice, under a key
        // such as "eighth tied", and never as a plain "quarter".
        ++pitched[value + (dotted ? " dotted" : "") + (tied ? " tied" : "")];
    }
    std::string seen;
    for (const auto& [value, count] : pitched) seen += value + " " + std::to_string(count) + "; ";
    std::printf("legato quarters written: %s\n", seen.c_str());
    // 64 quarters played; the first onset and the last release may be written otherwise.
    EXPECT_GE(pitched["quarter"], 60) << seen;
    int others = 0;
    // Everything but an undotted, untied quarter is counted, one for each note element. A quarter
    // split into two tied eighths therefore uses up two of the three allowed.
    for (const auto& [value, count] : pitched) others += value == "quarter" ? 0 : count;
    EXPECT_LE(others, 3) << seen;
}

}  // namespace
}  // namespace velmora::analysis
