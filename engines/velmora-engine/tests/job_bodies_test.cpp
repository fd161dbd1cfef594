/*
 * Tests the bodies of the open, export, save and analysis jobs, and the handles that run them in
 * the background. Calls through jobs:: run on the test's own thread and return their result, while
 * the worker::start_ calls give a handle that wait_result polls. Most tests pass a JobServices
 * filled with fakes that note each call in a shared log, so dispatch and arguments can be checked
 * without real readers or writers. Tests that leave the services out use the ones wired by
 * default. The gated tests fix the order of events between threads with promises.
 */
#include "velmora/engine/job_bodies.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/codec/decode.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;
using velmora::testing::TempDirTest;

// The one message expected for every extension that open_file does not handle.
constexpr std::string_view unknown_file = "Open an audio recording, a MIDI file or a .vmora project.";

// Polls the handle until the job has a result, and gives up after ten seconds so that a stuck job
// fails its test and does not hang the program.
template <class T>
JobResult<T> wait_result(JobHandle<T>& handle) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto result = worker::join_result(handle)) {
            return std::move(*result);
        }
        std::this_thread::sleep_for(1ms);
    }
    // ADD_FAILURE can be used here although the function returns a value. The error returned after
    // it lets the caller's own has_value check fail as usual.
    ADD_FAILURE() << "no result within ten seconds";
    return engine::fail(engine::ErrorKind::Internal, "timeout");
}

// A 16-bit PCM WAV of `frames` silent frames.
void write_wav(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels, std::uint64_t samples) {
    std::ofstream out(path, std::ios::binary);
    // samples counts over all channels, with two bytes each. 44100 samples in stereo are therefore
    // 22050 frames, or half a second at 44.1 kHz. The size field has 32 bits, so the count must
    // stay below 2^31.
    const auto data_bytes = static_cast<std::uint32_t>(samples * 2);
    velmora::testing::write_pcm16_wav_header(out, rate, channels, data_bytes);
    // Written in blocks of 64 KiB, so the ten-minute recording further down, 9.6 MB of data, never
    // sits in memory as a whole here.
    const std::vector<char> zeros(64 * 1024, 0);
    for (std::uint64_t left = data_bytes; left > 0;) {
        const auto n = std::min<std::uint64_t>(left, zeros.size());
        out.write(zeros.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Ten notes end to end, 480 ticks each, from pitch 60 up to 69. The title and the count of ten are
// what later tests look for in logs and results.
project::Project ten_notes() {
    project::Project p = project::Project::create("Ten");
    for (std::uint8_t k = 0; k < 10; ++k) {
        // The ull suffix makes the products 64 bits wide, like the tick values they are passed as.
        p.add_note_at(k * 480ull, k * 480ull + 480, static_cast<std::uint8_t>(60 + k), project::Hand::Right, 80);
    }
    return p;
}

// What the fake services saw, shared with the jobs that call them.
struct Calls {
    std::mutex mutex;
    std::vector<std::string> log;
    void add(std::string entry) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(entry));
    }
};

// Each fake holds a share of the log, so the log lives as long as any service that may still write
// to it. An entry is added before a fake decides on success or failure, so refused calls show up
// as well.
JobServices fake_services(const std::shared_ptr<Calls>& calls) {
    JobServices s;
    s.import_midi = [calls](const std::filesystem::path& path) -> std::expected<project::Project, engine::EngineError> {
        calls->add("midi " + path.filename().string());
        // This file name selects the failing import, which lets a test follow an importer's error
        // through open_file.
        if (path.filename() == "broken.mid") {
            return engine::fail(engine::ErrorKind::InputUnreadable, "The MIDI file has no playable keyboard notes.");
        }
        return ten_notes();
    };
    s.load_bundle = [calls](const std::filesystem::path& path) -> std::expected<BundleContents, engine::EngineError> {
        calls->add("bundle " + path.filename().string());
        // Synth differs from the Acoustic patch that other files open with, so a test can tell
        // that the patch came from the bundle.
        return BundleContents{ten_notes(), {}, project::Patch::Synth};
    };
    s.save_bundle = [calls](const std::filesystem::path& target, const project::Project& p, const pcm::RecordingSet&,
                            project::Patch patch) -> std::expected<void, engine::EngineError> {
        calls->add("save " + target.filename().string() + " " + p.title + " " +
                   std::to_string(static_cast<int>(patch)));
        return {};
    };
    s.export_midi = [calls](const project::Project&, std::uint8_t program)
        -> std::expected<std::vector<std::uint8_t>, engine::EngineError> {
        calls->add("mid " + std::to_string(program));
        return std::vector<std::uint8_t>{'M', 'T', 'h', 'd'};
    };
    s.export_musicxml = [calls](const project::Project&, std::uint8_t program, bool chords) {
        calls->add("xml " + std::to_string(program) + (chords ? " chords" : ""));
        return std::string("<score-partwise/>");
    };
    s.export_pdf = [calls](const project::Project& p, bool) -> std::expected<std::vector<std::uint8_t>, engine::EngineError> {
        calls->add("pdf");
        // This title makes the writer fail before any bytes exist.
        if (p.title == "No glyphs") {
            return engine::fail(engine::ErrorKind::Internal, "no font can show the title");
        }
        return std::vector<std::uint8_t>{'%', 'P', 'D', 'F'};
    };
    return s;
}

// Only the last dot of the file name counts: a dot in a folder name is passed over, and a trailing
// dot gives an empty extension. A to Z are lowered, but the two bytes of a letter outside ASCII
// stay as they are. A name that is not valid UTF-8 gives an empty result even when it ends in
// .wav.
TEST(OpenExtension, TakesTheLastDotLowerCasedAsciiOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Song.WAV", "wav"},         {"dir.d/Song", ""},         {"Song.Mid.txt", "txt"},
        {"a.b.MiDi", "midi"},        {"Trailing.", ""},          {"\xc3\x84lt.FLAC", "flac"},
        {"Song.\xc3\x84", "\xc3\x84"}, {"bad\xff.wav", ""},      {"Take.Vmora", "vmora"},
    };
    for (const auto& [name, extension] : cases) {
        EXPECT_EQ(worker::open_extension(name), extension) << name;
    }
}

// Lead and continuation bytes in the right pattern are not enough: the shortest form, no
// surrogate and nothing above U+10FFFF.
TEST(OpenExtension, IsEmptyForAnIllFormedName) {
    // In order: a dot encoded in two bytes, the same dot in three, the surrogate U+D800, the value
    // 0x110000, a lead byte beyond the permitted range, and a three-byte sequence cut after two.
    // Each name ends in .wav, so an unchecked reading would return wav.
    for (const std::string name : {"over\xC0\xAElong.wav", "three\xE0\x80\xAE.wav", "sur\xED\xA0\x80.wav",
                                   "big\xF4\x90\x80\x80.wav", "lead\xF5\x80\x80\x80.wav", "cut\xE2\x82.wav"}) {
        EXPECT_EQ(worker::open_extension(name), "") << name;
    }
}

class OpenFile : public TempDirTest {};

TEST_F(OpenFile, DispatchesByExtension) {
    auto calls = std::make_shared<Calls>();
    const JobServices services = fake_services(calls);

    // None of the files named in this test exists. The fakes look at the path alone, so what is
    // tested is which reader gets called.
    auto midi = jobs::open_file(temp.file("Song.MID"), worker::open_extension("Song.MID"), services);
    ASSERT_TRUE(midi.has_value()) << midi.error().detail;
    EXPECT_EQ(midi->project.notes.size(), 10u);
    // Only an opened bundle carries a path. A MIDI file becomes a project that has no bundle yet.
    EXPECT_FALSE(midi->bundle_path.has_value());
    EXPECT_FALSE(midi->recordings.original.has_value());
    EXPECT_EQ(midi->patch, project::Patch::Acoustic);

    auto bundle = jobs::open_file(temp.file("take.vmora"), "vmora", services);
    ASSERT_TRUE(bundle.has_value()) << bundle.error().detail;
    EXPECT_EQ(bundle->bundle_path, temp.file("take.vmora"));
    EXPECT_EQ(bundle->patch, project::Patch::Synth);
    EXPECT_FALSE(bundle->weak_keyboard_stem);

    auto refused = jobs::open_file(temp.file("broken.mid"), "mid", services);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().detail, "The MIDI file has no playable keyboard notes.");

    // README has no extension at all, and the others end in ones that are not handled. wave is not
    // taken for wav.
    for (const char* name : {"Song.Mid.txt", "README", "clip.mp4", "x.wave"}) {
        auto other = jobs::open_file(temp.file(name), worker::open_extension(name), services);
        ASSERT_FALSE(other.has_value()) << name;
        EXPECT_EQ(other.error().kind, ErrorKind::InputUnreadable) << name;
        EXPECT_EQ(other.error().detail, unknown_file) << name;
    }
    // The four refused names are missing from the log, so they were turned away before any service
    // was called.
    EXPECT_EQ(calls->log, (std::vector<std::string>{"midi Song.MID", "bundle take.vmora", "midi broken.mid"}));
}

// Goes through the background job with a fake importer, so the notes in the file are not read. It
// shows that the longer ending .midi takes the same route as .mid.
TEST_F(OpenFile, MidoFileReachesTheImporter) {
    const auto made = velmora::testing::run_python(
        "import sys, mido\n"
        "f = mido.MidiFile(ticks_per_beat=480)\n"
        "t = mido.MidiTrack(); f.tracks.append(t)\n"
        "for p in (60, 64, 67):\n"
        "    t.append(mido.Message('note_on', note=p, velocity=80, time=0))\n"
        "    t.append(mido.Message('note_off', note=p, velocity=0, time=480))\n"
        "f.save(sys.argv[1])\n",
        {temp.file("Etude.midi").string()});
    if (made.exit_code != 0) {
        VELMORA_SKIP_UNLESS_CI("python3-mido: " << made.output);
    }
    auto calls = std::make_shared<Calls>();
    auto handle = worker::start_open(temp.file("Etude.midi"), fake_services(calls));
    const auto result = wait_result(handle);
    ASSERT_TRUE(result.has_value()) << result.error().detail;
    EXPECT_EQ(calls->log, (std::vector<std::string>{"midi Etude.midi"}));
}

TEST_F(OpenFile, WavBecomesANewProjectWithTheRecording) {
    // 0.5 s at 44.1 kHz is one quarter at 120 BPM: 960 ticks.
    write_wav(temp.file("Morning Take.WAV"), 44100, 2, 44100);
    // Started with the default services. The recording is decoded for real, and the capital
    // letters in the ending must not matter.
    auto handle = worker::start_open(temp.file("Morning Take.WAV"));
    // Read straight after the start, so the stage has to be right from the moment the handle
    // exists, whether or not the body has begun.
    EXPECT_EQ(handle.progress().first, stage::opening_file);
    const auto doc = wait_result(handle);
    ASSERT_TRUE(doc.has_value()) << doc.error().detail;
    // The title is the file name without its ending, with case and spaces kept.
    EXPECT_EQ(doc->project.title, "Morning Take");
    EXPECT_EQ(doc->project.end_tick, 960u);
    EXPECT_TRUE(doc->project.notes.empty());
    // Opening fills in the original recording only. No keyboard recording exists at this point,
    // since nothing has been analysed.
    ASSERT_TRUE(doc->recordings.original.has_value());
    EXPECT_FALSE(doc->recordings.keyboard.has_value());
    EXPECT_EQ(doc->recordings.original->audio()->frames(), 22050u);
    EXPECT_FALSE(doc->recordings.original->overview().empty());
    EXPECT_FALSE(doc->bundle_path.has_value());
    EXPECT_EQ(doc->patch, project::Patch::Acoustic);
    EXPECT_TRUE(doc->project.validate().has_value());
}

// One sample at 8 kHz lasts 0.125 ms, while a tick at 120 BPM lasts about 0.52 ms. The length is
// about a quarter of a tick and would round to 0, so the end is raised to 1.
TEST_F(OpenFile, TooShortForOneTickStillEndsAtTickOne) {
    write_wav(temp.file("blip.wav"), 8000, 1, 1);
    const auto doc = jobs::open_file(temp.file("blip.wav"), "wav");
    ASSERT_TRUE(doc.has_value()) << doc.error().detail;
    EXPECT_EQ(doc->project.end_tick, 1u);
}

TEST_F(OpenFile, Mp3MadeByFfmpegOpens) {
    const auto made = velmora::testing::make_with_ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:a", "libmp3lame"},
        temp.file("tone.mp3"));
    if (made.exit_code != 0) {
        VELMORA_SKIP_UNLESS_CI("ffmpeg with mp3: " << made.output);
    }
    const auto doc = jobs::open_file(temp.file("tone.mp3"), "mp3");
    ASSERT_TRUE(doc.has_value()) << doc.error().detail;
    EXPECT_EQ(doc->project.title, "tone");
    // One second plus the encoder's padding: about 1920 ticks.
    EXPECT_GE(doc->project.end_tick, 1900u);
    // The upper bound of 2100 ticks is about 1.09 s, which leaves the padding some 90 ms.
    EXPECT_LE(doc->project.end_tick, 2100u);
}

TEST_F(OpenFile, RecordingFailuresKeepTheirText) {
    // The data is two bytes long where a stereo frame takes four, so the file has a proper header
    // but not one whole frame.
    write_wav(temp.file("half.wav"), 44100, 2, 1);  // one sample of a stereo frame
    const auto half = jobs::open_file(temp.file("half.wav"), "wav");
    ASSERT_FALSE(half.has_value());
    EXPECT_EQ(half.error().kind, ErrorKind::InputUnreadable);
    EXPECT_EQ(half.error().detail, "The file contains no audio samples.");

    {
        std::ofstream(temp.file("notes.wav")) << "this is not audio at all";
    }
    const auto garbage = jobs::open_file(temp.file("notes.wav"), "wav");
    ASSERT_FALSE(garbage.has_value());
    // The file is decoded a second time to get the expected text from the decoder itself. The test
    // then holds whatever the wording is, as long as the job passes it on unchanged.
    const auto decoded = codec::decode_with_limits(temp.file("notes.wav"), codec::DecodeLimits::RECORDING);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(garbage.error().kind, ErrorKind::InputUnreadable);
    EXPECT_EQ(garbage.error().detail, codec::message(decoded.error()));
}

// A JobServices made with no functions set must lead to an ordinary error that names the feature.
// Calling an empty std::function would throw instead.
TEST_F(OpenFile, UnwiredReaderFailsWithItsName) {
    const auto doc = jobs::open_file(temp.file("a.mid"), "mid", JobServices{});
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().detail, "MIDI import is not available yet.");
}

class ExportJob : public TempDirTest {};

TEST(ExportTable, ExtensionsProgramsAndTargets) {
    EXPECT_EQ(export_extension(ExportKind::Midi), "mid");
    EXPECT_EQ(export_extension(ExportKind::MusicXml), "musicxml");
    EXPECT_EQ(export_extension(ExportKind::Pdf), "pdf");
    // General MIDI programs are counted from 0 here, as they are in the bytes of a MIDI file.
    EXPECT_EQ(general_midi_program(project::Patch::Acoustic), 0);
    EXPECT_EQ(general_midi_program(project::Patch::Electric), 4);
    EXPECT_EQ(general_midi_program(project::Patch::Synth), 80);
    // The ending after the last dot is replaced, so a.b.c becomes a.b.musicxml. In .score the
    // leading dot belongs to the name, so the new ending is added to it. A name that already has
    // the right ending stays the same.
    const std::vector<std::tuple<std::string, ExportKind, std::string>> targets = {
        {"out/score.txt", ExportKind::Pdf, "out/score.pdf"},
        {"score", ExportKind::Midi, "score.mid"},
        {"a.b.c", ExportKind::MusicXml, "a.b.musicxml"},
        {".score", ExportKind::Pdf, ".score.pdf"},
        {"score.mid", ExportKind::Midi, "score.mid"},
    };
    for (const auto& [chosen, kind, expected] : targets) {
        EXPECT_EQ(export_target(chosen, kind), std::filesystem::path(expected)) << chosen;
    }
}

TEST_F(ExportJob, WritesTheKindsBytesUnderItsExtension) {
    auto calls = std::make_shared<Calls>();
    const JobServices services = fake_services(calls);
    // Shared and const: the export reads the project and cannot change it, so one object serves
    // all three calls.
    const SharedProject project = std::make_shared<const project::Project>(ten_notes());

    auto pdf = jobs::export_score(temp.file("score.txt"), project, project::Patch::Acoustic, ExportKind::Pdf, false,
                                  services);
    ASSERT_TRUE(pdf.has_value()) << pdf.error().detail;
    // The job returns the path it really wrote, which differs from the chosen one when the ending
    // was replaced.
    EXPECT_EQ(*pdf, temp.file("score.pdf"));
    EXPECT_EQ(read_text(*pdf), "%PDF");
    // The name as chosen must not be left behind as an extra file.
    EXPECT_FALSE(std::filesystem::exists(temp.file("score.txt")));

    auto mid = jobs::export_score(temp.file("score"), project, project::Patch::Electric, ExportKind::Midi, false,
                                  services);
    ASSERT_TRUE(mid.has_value()) << mid.error().detail;
    EXPECT_EQ(read_text(temp.file("score.mid")), "MThd");

    auto xml = jobs::export_score(temp.file("score"), project, project::Patch::Synth, ExportKind::MusicXml, true,
                                  services);
    ASSERT_TRUE(xml.has_value()) << xml.error().detail;
    EXPECT_EQ(read_text(temp.file("score.musicxml")), "<score-partwise/>");

    // Shows that the patch arrives as its program number, 4 for Electric and 80 for Synth, and
    // that the chord flag reaches the MusicXML writer.
    EXPECT_EQ(calls->log, (std::vector<std::string>{"pdf", "mid 4", "xml 80 chords"}));
}

TEST_F(ExportJob, FailedWriterLeavesTheOldFile) {
    auto calls = std::make_shared<Calls>();
    {
        // The stream closes at the end of the statement, so the old content is on disk before the
        // job starts.
        std::ofstream(temp.file("score.pdf")) << "old";
    }
    project::Project p = ten_notes();
    p.title = "No glyphs";
    auto handle = worker::start_export(temp.file("score.pdf"), std::make_shared<const project::Project>(p),
                                       project::Patch::Acoustic, ExportKind::Pdf, false, fake_services(calls));
    EXPECT_EQ(handle.progress().first, stage::writing_file);
    const auto result = wait_result(handle);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().detail, "no font can show the title");
    EXPECT_EQ(read_text(temp.file("score.pdf")), "old");
    // One entry in the folder means that the failed export left no partial or temporary file
    // beside the old one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), std::filesystem::directory_iterator()),
              1);
}

TEST_F(ExportJob, UnwritableFolderFailsWithTheWritersText) {
    auto calls = std::make_shared<Calls>();
    // The folder named missing is never created, and the export must not create it. The fake
    // writer succeeds, so the error comes from storing the bytes.
    const auto result = jobs::export_score(temp.file("missing/score"), std::make_shared<const project::Project>(ten_notes()),
                                           project::Patch::Acoustic, ExportKind::Midi, false, fake_services(calls));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Io);
    // The wording depends on the system, so the test asks only that there is some.
    EXPECT_FALSE(result.error().detail.empty());
}

TEST_F(ExportJob, SaveJobPassesItsInputsAndOutcome) {
    auto calls = std::make_shared<Calls>();
    auto handle = worker::start_save(temp.file("take.vmora"), std::make_shared<const project::Project>(ten_notes()), {},
                                     project::Patch::Electric, fake_services(calls));
    EXPECT_EQ(handle.progress().first, stage::writing_file);
    const auto result = wait_result(handle);
    ASSERT_TRUE(result.has_value()) << result.error().detail;
    // The 1 at the end is the numeric value of Electric, as the fake logs the patch converted to
    // int.
    EXPECT_EQ(calls->log, (std::vector<std::string>{"save take.vmora Ten 1"}));

    // The same save with no writer set. The job still starts and gives a handle, and the error
    // arrives as its result.
    auto unwired = worker::start_save(temp.file("take.vmora"), std::make_shared<const project::Project>(ten_notes()),
                                      {}, project::Patch::Electric, JobServices{});
    const auto failed = wait_result(unwired);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().detail, "Saving a project bundle is not available yet.");
}

// The save is held at a gate while the session and the handle go away, and is released afterwards.
// The fake then checks that the notes and the audio are still whole, which they can be only if the
// job has its own share of them.
TEST_F(ExportJob, SessionAndHandleGoWhileTheSaveRuns) {
    auto release = std::make_shared<std::promise<void>>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto gate = release->get_future().share();
    JobServices services;
    // gate and finished are captured by value, so the fake holds its own share of both and does
    // not depend on the test's locals.
    services.save_bundle = [gate, finished](const std::filesystem::path&, const project::Project& p,
                                            const pcm::RecordingSet& r, project::Patch) -> std::expected<void, engine::EngineError> {
        gate.wait();
        // Everything the job reads is its own, whoever else has gone.
        const bool intact = p.notes.size() == 10 && r.original.has_value() && r.original->audio()->frames() == 100;
        // Stored before the fake returns, and so before the job lets go of the project. The test
        // may therefore read it once the project has expired.
        finished->store(intact);
        return {};
    };
    // A weak pointer watches the project without keeping it alive. After the session is gone, the
    // job's share is what keeps it from expiring.
    std::weak_ptr<const project::Project> project;
    {
        pcm::AudioBuffer audio;
        audio.samples.assign(100, 0.25f);
        audio.sample_rate = 8000;
        pcm::RecordingSet recordings;
        recordings.original = pcm::WaveformOverview::from_audio(std::move(audio));
        auto session = std::make_unique<Session>(ten_notes(), recordings);
        project = session->project_arc();
        auto handle = worker::start_save(temp.file("take.vmora"), session->project_arc(), session->recording(),
                                         project::Patch::Acoustic, services);
        // Destroys the session while the save is waiting or has not yet begun, since the gate is
        // still closed.
        session.reset();
    }  // the handle is dropped here, the job still waits
    release->set_value();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // With the handle gone there is no result to join, so the end of the job is seen by the
    // project being released. The deadline keeps a job that never ends from hanging the test.
    while (!project.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(project.expired());
    EXPECT_TRUE(finished->load());
}

TEST_F(ExportJob, DroppingAnOpenNeverWaitsForItsBody) {
    // The body waits on a gate; the holder cancels and drops the job and only then opens the
    // gate. A drop that waited for the body would return after the watchdog opened it.
    auto release = std::make_shared<std::promise<void>>();
    auto gate = release->get_future().share();
    // Guards the list of events, which the job's thread and this one both add to.
    std::mutex order_mutex;
    std::vector<std::string> order;
    const auto note = [&](std::string what) {
        std::lock_guard lock(order_mutex);
        order.push_back(std::move(what));
    };
    // The first promise tells the test that the body is running, the second that it has made its
    // last entry in the list.
    std::promise<void> body_started, body_ended;
    JobServices services;
    // Everything except the gate is captured by reference, so the test has to wait for body_ended
    // before its locals go out of scope.
    services.import_midi = [&, gate](const std::filesystem::path&) -> std::expected<project::Project, EngineError> {
        body_started.set_value();
        gate.wait();
        note("body ended");
        body_ended.set_value();
        return project::Project::create("gated");
    };
    std::ofstream(temp.file("gated.mid")) << "MThd";
    auto handle = std::make_optional(worker::start_open(temp.file("gated.mid"), services));
    // Without this wait the cancel could arrive before the body starts, and the drop would not be
    // tested against a running body.
    body_started.get_future().wait();
    std::atomic<bool> released{false};
    const auto open_gate = [&] {
        // The test and the watchdog may both get here, and setting a promise twice throws. The
        // exchange lets only the first caller through.
        if (!released.exchange(true)) release->set_value();
    };
    std::thread watchdog([&] {
        // If dropping the handle did block, this opens the gate after 30 s. The test would then
        // fail on the order of events and not hang. When the gate opens normally, the wait ends at
        // once and the thread finishes.
        if (gate.wait_for(30s) == std::future_status::timeout) open_gate();
    });
    handle->cancel();
    handle.reset();
    // Noted after the handle is gone and before the gate opens, so this entry comes first only if
    // the drop did not wait.
    note("dropped");
    open_gate();
    body_ended.get_future().wait();
    // The thread uses the gate and the released flag by reference, so it has to finish before they
    // are destroyed.
    watchdog.join();
    std::lock_guard lock(order_mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"dropped", "body ended"}));
}

TEST_F(ExportJob, TheOpenOfALongRecordingCompletes) {
    // Ten minutes of 8 kHz mono.
    write_wav(temp.file("long.wav"), 8000, 1, 8000ull * 600);
    auto again = worker::start_open(temp.file("long.wav"));
    const auto doc = wait_result(again);
    ASSERT_TRUE(doc.has_value()) << doc.error().detail;
    // 120 BPM gives two quarters of 960 ticks per second, so 600 s are 1,152,000 ticks. Reaching
    // this line also means the open finished within the ten seconds of wait_result.
    EXPECT_EQ(doc->project.end_tick, 600ull * 1920);
}

TEST_F(ExportJob, WiredWritersProduceMusicXmlAndPdf) {
    const SharedProject project = std::make_shared<const project::Project>(ten_notes());
    // No services are passed, so the default writers run. The checks look for a mark of each
    // format and leave the content to other tests.
    auto xml = jobs::export_score(temp.file("ten"), project, project::Patch::Acoustic, ExportKind::MusicXml, true);
    ASSERT_TRUE(xml.has_value()) << xml.error().detail;
    EXPECT_NE(read_text(temp.file("ten.musicxml")).find("score-partwise"), std::string::npos);
    auto pdf = jobs::export_score(temp.file("ten"), project, project::Patch::Acoustic, ExportKind::Pdf, false);
    ASSERT_TRUE(pdf.has_value()) << pdf.error().detail;
    EXPECT_EQ(read_text(temp.file("ten.pdf")).substr(0, 5), "%PDF-");
}

// The services this build wires: a mido file through the real importer, and a saved bundle
// opened again through the open job.
TEST_F(ExportJob, WiredServicesImportMidiAndRoundTripABundle) {
    // One chord note after another, each 480 ticks long. Pitch 48 lies an octave below middle C,
    // so the import has notes for both hands.
    const auto made = velmora::testing::run_python(
        "import sys, mido\n"
        "f = mido.MidiFile(ticks_per_beat=480)\n"
        "t = mido.MidiTrack(); f.tracks.append(t)\n"
        "for p in (48, 64, 67):\n"
        "    t.append(mido.Message('note_on', note=p, velocity=80, time=0))\n"
        "    t.append(mido.Message('note_off', note=p, velocity=0, time=480))\n"
        "f.save(sys.argv[1])\n",
        {temp.file("Etude.mid").string()});
    if (made.exit_code != 0) VELMORA_SKIP_UNLESS_CI("python3-mido: " << made.output);
    const auto imported = jobs::open_file(temp.file("Etude.mid"), "mid");
    ASSERT_TRUE(imported.has_value()) << imported.error().detail;
    ASSERT_EQ(imported->project.notes.size(), 3u);
    // The script writes no track name, and the title comes out as the file name without its
    // ending.
    EXPECT_EQ(imported->project.title, "Etude");
    EXPECT_EQ(imported->project.notes[0].hand, project::Hand::Left);

    const SharedProject project = std::make_shared<const project::Project>(imported->project);
    // Saved with Synth, which is not the patch a MIDI file opens with, so the last check proves
    // that the patch was stored in the bundle.
    auto saved = worker::start_save(temp.file("etude.vmora"), project, {}, project::Patch::Synth);
    const auto saved_result = wait_result(saved);
    ASSERT_TRUE(saved_result.has_value()) << saved_result.error().detail;
    const auto reopened = jobs::open_file(temp.file("etude.vmora"), "vmora");
    ASSERT_TRUE(reopened.has_value()) << reopened.error().detail;
    // Compares the whole project, so anything lost or altered on the way through the bundle shows
    // up here.
    EXPECT_TRUE(reopened->project == imported->project);
    EXPECT_EQ(reopened->patch, project::Patch::Synth);
}

TEST(AnalysisJob, PassesInputsAndKeepsThePatch) {
    // What the fake analysis was given. It is shared with the fake so that the test can read it
    // after the job has ended.
    struct Seen {
        std::string title;
        analysis::AnalysisSettings settings;
        bool had_original = false;
    };
    auto seen = std::make_shared<Seen>();
    JobServices services;
    services.analyze_recording = [seen](pcm::RecordingSet recordings, std::string title,
                                        analysis::AnalysisSettings settings, const CancelFlag& cancel,
                                        JobProgress& progress) -> std::expected<analysis::AnalysisResult, engine::EngineError> {
        seen->title = title;
        seen->settings = settings;
        seen->had_original = recordings.original.has_value();
        // Progress is reported before the cancel check, and the test expects to read this same
        // stage and value from the handle afterwards.
        progress.set(stage::chords_and_key, 0.9f);
        if (auto ok = check_cancel(cancel); !ok) {
            return std::unexpected(ok.error());
        }
        return analysis::AnalysisResult{ten_notes(), std::move(recordings), true};
    };

    // With no recording there is nothing to analyse, so no handle is given and the service is not
    // called. The title in seen staying empty shows that.
    EXPECT_FALSE(worker::start_analysis({}, "Empty", project::Patch::Acoustic, {}, services).has_value());
    EXPECT_TRUE(seen->title.empty());  // nothing ran

    pcm::AudioBuffer audio;
    audio.samples.assign(800, 0.0f);
    audio.sample_rate = 8000;
    pcm::RecordingSet recordings;
    recordings.original = pcm::WaveformOverview::from_audio(std::move(audio));
    // The settings use a split of 55 and ask for separation, so that the checks below can
    // recognise them in what the fake received.
    auto handle = worker::start_analysis(recordings, "Song", project::Patch::Electric, {0.7f, 55, true}, services);
    ASSERT_TRUE(handle.has_value());
    const auto doc = wait_result(*handle);
    ASSERT_TRUE(doc.has_value()) << doc.error().detail;
    // The analysis result carries no patch. The document has to take it from the start call.
    EXPECT_EQ(doc->patch, project::Patch::Electric);
    // Comes from the third value of the fake's result, while a document opened from a bundle has
    // it false.
    EXPECT_TRUE(doc->weak_keyboard_stem);
    EXPECT_FALSE(doc->bundle_path.has_value());
    EXPECT_TRUE(doc->recordings.original.has_value());
    EXPECT_EQ(handle->progress(), (std::pair<std::uint8_t, float>{stage::chords_and_key, 0.9f}));
    EXPECT_EQ(seen->title, "Song");
    EXPECT_EQ(seen->settings.split, 55);
    EXPECT_TRUE(seen->settings.separate);
    EXPECT_TRUE(seen->had_original);

    auto cancel = CancelFlag::create();
    // The flag is set before the body is called directly on this thread, so there is no race: the
    // fake's check always finds it set. The job must hand that error back and build no document.
    cancel->cancel();
    JobProgress progress;
    const auto cancelled =
        jobs::analyze(recordings, "Song", {}, project::Patch::Acoustic, *cancel, progress, services);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(cancelled.error().detail, "Operation cancelled.");
}

}  // namespace
}  // namespace velmora::engine
