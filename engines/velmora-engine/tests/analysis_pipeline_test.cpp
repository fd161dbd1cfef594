/*
 * Runs analyze_recording from start to end on scripted services and checks the order of calls, the
 * progress reports, the resulting project and the errors. Two routes are covered: a keyboard take
 * gets its notes from the note model and its chords from those notes, while a song is separated
 * first and then goes through the piano model and the chord recognizer. Cancellation and failures
 * are injected through the Script's hooks or by replacing single services. Later tests call
 * individual steps directly, such as note placement, end tick and backing subtraction, then the
 * analyse job and the default services.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "analysis_fakes.hpp"
#include "src/service/analysis/analysis_steps.hpp"
#include "velmora/engine/analysis_services.hpp"
#include "velmora/engine/job_bodies.hpp"
#include "velmora/onnx/resources.hpp"
#include "velmora/pitch/piano_model.hpp"
#include "velmora/pitch/sound_events.hpp"

namespace velmora::analysis {
namespace {

using fakes::note;
using fakes::ProgressLog;
using fakes::Script;
using Seen = std::vector<std::pair<std::uint8_t, float>>;

// Expected word for word from a cancelled pipeline and from a cancelled subtraction alike.
constexpr std::string_view cancelled = "Operation cancelled.";

// Two seconds of a quiet tone: a keyboard take at the analysis rate.
pcm::RecordingSet take_recording() { return fakes::recording_of(fakes::tone(22'050, 1, 44'100, 440.0, 0.3f)); }
// Two seconds of a stereo song at 44.1 kHz.
pcm::RecordingSet song_recording() { return fakes::recording_of(fakes::tone(44'100, 2, 88'200, 440.0, 0.3f)); }

// Sensitivity 0.5, hand split at MIDI 60, and no separation; song_settings differs only in the
// last flag.
AnalysisSettings take_settings() { return AnalysisSettings{0.5f, 60, false}; }
AnalysisSettings song_settings() { return AnalysisSettings{0.5f, 60, true}; }

std::expected<AnalysisResult, engine::EngineError> run(Script& script, pcm::RecordingSet recordings, AnalysisSettings settings,
                                               ProgressLog& log) {
    // The pipeline gets the Script's own cancel flag, so a hook that cancels it acts on this run.
    // The services are a temporary that lives until the call returns.
    return analyze_recording(std::move(recordings), "Take", settings, *script.cancel, log.progress,
                             fakes::services(script));
}

void expect_progress(const Seen& seen, const Seen& expected) {
    // A failed ASSERT leaves only this helper, not the calling test; it keeps the loop from
    // reading past the shorter list.
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, expected[i].first) << "report " << i;
        // Fractions are computed by scaling, so they are compared with a tolerance, while the
        // stage must match exactly.
        EXPECT_NEAR(seen[i].second, expected[i].second, 1e-6) << "report " << i;
    }
}

bool called(const Script& s, std::string_view what) {
    // Matches a whole entry, so the tempo step has to be looked up with its rate, as in "tempo
    // 22050".
    return std::find(s.calls.begin(), s.calls.end(), what) != s.calls.end();
}

TEST(AnalysisPipeline, KeyboardTakeReportsItsProgressAndNeverSeparates) {
    Script script;
    script.take_notes = {note(100, 600, 60), note(700, 1200, 64)};
    script.mask = {0, 0, 1};  // a piano passage makes the mix pass run
    // The only scripted run goes to the mix pass, because a take has no stem pass.
    script.piano_runs = {{note(1300, 1500, 67)}};
    ProgressLog log;
    auto result = run(script, take_recording(), take_settings(), log);
    ASSERT_TRUE(result) << result.error().detail;
    // Each model's own 0 to 1 is scaled into a part of the whole: the note model's 0.5 and 1.0
    // show up as 0.49 and 0.53, the piano model's as 0.73 and 0.82.
    expect_progress(log.seen, {{2, 0.45f}, {2, 0.49f}, {2, 0.53f}, {2, 0.73f}, {2, 0.82f}, {3, 0.85f}, {3, 1.0f}});
    // The exact list also proves what was not called: no stem model, no separator and no chord
    // recognizer.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"runtime", "tempo 22050", "note model", "run note model",
                                                      "decode", "refine onsets", "classify", "piano model",
                                                      "fit clock", "chords from notes"}));
    EXPECT_FALSE(result->recordings.keyboard);
    EXPECT_FALSE(result->recordings.backing);
    ASSERT_TRUE(result->recordings.original);
    EXPECT_FALSE(result->weak_keyboard_stem);
    EXPECT_EQ(result->project.title, "Take");
    // Notes before the piano frame stay, the one inside it comes from the mix.
    ASSERT_EQ(result->project.notes.size(), 3u);
    EXPECT_EQ(result->project.notes[2].pitch, 67);
    // The mix pass runs at 0.45; a song's stem pass uses 0.6, as the next test shows.
    EXPECT_FLOAT_EQ(script.piano_thresholds.at(0), 0.45f);
}

TEST(AnalysisPipeline, SongReportsItsProgressAndFillsTheStemSlots) {
    Script script;
    script.mask = {0, 0, 0, 1};
    // The first list answers the stem pass, the second the mix pass. MIDI 69 is 440 Hz, the
    // recording's only tone, so the stem note is kept even with a confidence of 0.1.
    script.piano_runs = {{note(500, 900, 69, 0.1f)}, {note(1700, 1900, 72)}};
    script.harmony.chords = {project::Chord{0, 960, "A", 0.8f}};
    script.harmony.key = project::TonalKey{9, true, 0};
    ProgressLog log;
    auto result = run(script, song_recording(), song_settings(), log);
    ASSERT_TRUE(result) << result.error().detail;
    // The separator's 0, 0.5 and 1 become 0.05, 0.245 and 0.44, that is 0.05 + 0.39x. The stem
    // pass then reports 0.54 and 0.63 before the mix pass reports 0.73 and 0.82.
    expect_progress(log.seen, {{1, 0.05f}, {1, 0.245f}, {1, 0.44f}, {2, 0.45f}, {2, 0.54f}, {2, 0.63f}, {2, 0.73f},
                               {2, 0.82f}, {3, 0.85f}, {3, 1.0f}});
    // The song comes in at 44.1 kHz but the tempo step sees 22,050 Hz, so the mix has been
    // converted by then. The note model is not used on this route.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"runtime", "stem model", "separate", "load stem", "tempo 22050",
                                                      "classify", "piano model", "piano model", "fit clock",
                                                      "recognize chords"}));
    EXPECT_EQ(script.piano_thresholds, (std::vector<float>{0.6f, 0.45f}));
    ASSERT_TRUE(result->recordings.keyboard);
    ASSERT_TRUE(result->recordings.backing);
    // The stem is the whole recording here, so nothing is left for the backing.
    const auto& backing = *result->recordings.backing->audio();
    // The backing keeps the recording's own rate and both channels, 88,200 frames of two samples,
    // and not the 22,050 Hz of the analysis mix.
    EXPECT_EQ(backing.samples.size(), 2u * 88'200);
    EXPECT_TRUE(std::all_of(backing.samples.begin(), backing.samples.end(), [](float v) { return v == 0.0f; }));
    // The scratch folder existed for the separator and is gone afterwards.
    EXPECT_TRUE(script.scratch_existed);
    // A starts-with test: rfind with position 0 can only match at the beginning.
    EXPECT_EQ(script.scratch_seen.filename().string().rfind(".velmora-", 0), 0u);
    // The prefix has 9 characters, which leaves 6 for the part that follows it.
    EXPECT_EQ(script.scratch_seen.filename().string().size(), 15u);
    // The separator's folder must not outlive the run.
    EXPECT_FALSE(std::filesystem::exists(script.scratch_seen));
    // The stem note with all the energy is confirmed; the mix adds the one in the piano frame.
    ASSERT_EQ(result->project.notes.size(), 2u);
    EXPECT_EQ(result->project.notes[0].pitch, 69);
    EXPECT_EQ(result->project.notes[1].pitch, 72);
    EXPECT_EQ(result->project.chords, script.harmony.chords);
    EXPECT_EQ(result->project.key, script.harmony.key);
    EXPECT_FALSE(result->weak_keyboard_stem);
}

// A song whose channels cancel in the mean (one inverted): both the mix and the stem signal are
// its louder channel, so the stem pass hears the keyboard.
TEST(AnalysisPipeline, CancellingChannelsAreAnalysedOnTheLouderOne) {
    pcm::AudioBuffer recording = fakes::tone(44'100, 2, 88'200, 440.0, 0.3f);
    // Odd indices are the second channel. With it inverted, 0.3 and -0.3 average to 0, so a plain
    // mean would hand the models silence and the peaks below would be 0.
    for (std::size_t i = 1; i < recording.samples.size(); i += 2) recording.samples[i] *= -1.0f;
    Script script;
    script.mask = {0, 0, 0, 1};  // the mix pass runs too
    ProgressLog log;
    auto result = run(script, fakes::recording_of(recording), song_settings(), log);
    ASSERT_TRUE(result) << result.error().detail;
    // One peak per piano model call; no notes are scripted, since only the signals matter here.
    ASSERT_EQ(script.piano_peaks.size(), 2u);
    EXPECT_NEAR(script.piano_peaks[0], 0.3f, 0.01f);  // the stem
    EXPECT_NEAR(script.piano_peaks[1], 0.3f, 0.01f);  // the mix
}

TEST(AnalysisPipeline, SongWithoutTheStemModelFailsBeforeAnyModelRuns) {
    Script script;
    // The model belongs to this build but cannot be found. That fails the song, whereas a model
    // the build does not carry sends it down another route.
    script.stem_model = engine::fail(engine::ErrorKind::ModelUnavailable, std::string(resources::stem_model_missing_message));
    ProgressLog log;
    auto result = run(script, song_recording(), song_settings(), log);
    ASSERT_FALSE(result);
    // The text is written out instead of taken from the constant, so a change to the constant's
    // wording fails here.
    EXPECT_EQ(result.error().detail,
              "Piano separation requires the local separation model. Choose Keyboard recording for a solo take.");
    EXPECT_EQ(script.calls, (std::vector<std::string>{"runtime", "stem model"}));
    // Stage 1 is reported before the model lookup, so this one entry is there even though
    // separation never starts.
    expect_progress(log.seen, {{1, 0.05f}});
}

// A build without a model's identity takes the road that needs no such model and says which.
TEST(AnalysisPipeline, ModelsThisBuildDoesNotCarryChangeTheRoad) {
    using enum Model;
    // One row per combination of recording type and models not carried. left_out lists only models
    // the chosen route would have used, so a take that lacks just the stem model reports none.
    struct Case {
        const char* name;
        bool song;
        std::vector<Model> not_in_build;
        bool chord_model_not_in_build;  // what the harmony service says
        bool separates;
        std::vector<Model> left_out;
    };
    // In the row with none of them the chord model is not reported: without separation the chords
    // come from the notes, which needs no such model.
    const Case cases[] = {
        {"everything carried", true, {}, false, true, {}},
        {"song without the stem model", true, {StemModel}, false, false, {StemModel}},
        {"song without the piano model", true, {PianoModel}, false, false, {PianoModel}},
        {"song without the chord model", true, {ChordModel}, true, true, {ChordModel}},
        {"song with none of them", true, {ChordModel, StemModel, PianoModel, SoundEvents}, true, false,
         {StemModel, PianoModel, SoundEvents}},
        {"take without the classifier", false, {SoundEvents}, false, false, {SoundEvents}},
        {"take needs no stem model", false, {StemModel}, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.not_in_build = c.not_in_build;
        // Scripted on its own, because the fake recognizer returns this result whatever
        // not_in_build holds.
        script.harmony.chord_model_not_in_build = c.chord_model_not_in_build;
        script.take_notes = {note(100, 600, 60)};
        ProgressLog log;
        // The song settings still ask for separation in the rows that cannot separate; choosing
        // the other route is up to the pipeline.
        auto result = run(script, c.song ? song_recording() : take_recording(), c.song ? song_settings() : take_settings(),
                          log);
        ASSERT_TRUE(result) << result.error().detail;
        EXPECT_EQ(called(script, "stem model"), c.separates);
        EXPECT_EQ(called(script, "separate"), c.separates);
        EXPECT_EQ(result->recordings.keyboard.has_value(), c.separates);
        // Without separation the notes come from the note model, and the chords from the notes.
        EXPECT_EQ(called(script, "note model"), !c.separates);
        EXPECT_EQ(called(script, "recognize chords"), c.separates);
        // The order counts too: the row that lists the chord model first expects stem, piano, then
        // sound events.
        EXPECT_EQ(result->models_not_in_build, c.left_out);
    }
}

TEST(AnalysisPipeline, SeparationWithoutAPianoStemFails) {
    Script script;
    // The separator succeeds but returns no piano file, so the failure has to come from the
    // pipeline's search through the set.
    script.stem_kinds = {demix::StemKind::Drums, demix::StemKind::Bass};
    ProgressLog log;
    auto result = run(script, song_recording(), song_settings(), log);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().detail, "stem not found: Piano");
    // The check happens before anything is loaded.
    EXPECT_FALSE(called(script, "load stem"));
}

TEST(AnalysisPipeline, FailingRuntimeLookupStopsAtOnce) {
    Script script;
    // run() builds its own services, so a test that replaces one of them calls analyze_recording
    // itself.
    auto services = fakes::services(script);
    services.locate_runtime = []() -> std::expected<OnnxRuntimeIdentity, engine::EngineError> {
        return engine::fail(engine::ErrorKind::ModelUnavailable, "ONNX Runtime binary was not found. Searched: /x");
    };
    ProgressLog log;
    auto result = analyze_recording(take_recording(), "Take", take_settings(), *script.cancel, log.progress, services);
    ASSERT_FALSE(result);
    // Kind and text are compared together: the service's error arrives unchanged.
    EXPECT_EQ(result.error(), (engine::EngineError{engine::ErrorKind::ModelUnavailable,
                                                   "ONNX Runtime binary was not found. Searched: /x"}));
    // The replacement records nothing, so an empty list means no other fake was reached.
    EXPECT_TRUE(script.calls.empty());
}

// The backing is the recording minus the stem over the stem's length.
TEST(AnalysisPipeline, BackingFollowsTheStemLength) {
    struct Case {
        std::uint64_t stem_frames;
    };
    // A stem of half, equal and one and a half times the recording's 88,200 frames.
    for (const Case c : {Case{44'100}, Case{88'200}, Case{132'300}}) {
        SCOPED_TRACE(c.stem_frames);
        Script script;
        pcm::AudioBuffer recording;
        recording.layout = pcm::ChannelLayout::stereo();
        recording.sample_rate = 44'100;
        // Constant signals make each result predictable: 0.5 - 0.75 = -0.25 where both exist, and
        // 0 - 0.75 = -0.75 past the recording's end.
        recording.samples.assign(2 * 88'200, 0.5f);
        pcm::AudioBuffer stem = recording;
        stem.samples.assign(static_cast<std::size_t>(2 * c.stem_frames), 0.75f);
        script.stem = stem;
        ProgressLog log;
        auto result = run(script, fakes::recording_of(recording), song_settings(), log);
        ASSERT_TRUE(result) << result.error().detail;
        const auto& backing = result->recordings.backing->audio()->samples;
        // The backing takes the stem's length both ways: a shorter stem cuts it, a longer one
        // extends it.
        ASSERT_EQ(backing.size(), 2 * c.stem_frames);
        const std::size_t shared = std::min<std::size_t>(backing.size(), 2 * 88'200);
        // The odd step alternates between even and odd indices, so both channels are sampled
        // without checking every value.
        for (std::size_t i = 0; i < backing.size(); i += 997) {
            EXPECT_FLOAT_EQ(backing[i], i < shared ? -0.25f : -0.75f) << i;
        }
        // The keyboard slot also keeps the stem's own length, so the two tracks stay equally long.
        EXPECT_EQ(result->recordings.keyboard->audio()->samples.size(), 2 * c.stem_frames);
    }
}

TEST(AnalysisPipeline, EveryCancelPointReturnsTheCancelledText) {
    // arm sets up the Script before the run. not_reached is a call that must not appear
    // afterwards; nullptr marks rows that cancel in the last service, where only the error can be
    // checked.
    struct Case {
        const char* name;
        bool song;
        // The lambdas in the table capture nothing, so they convert to this pointer. The hooks
        // they install capture the reference parameter, which means the caller's Script, and stay
        // valid after arm returns.
        void (*arm)(Script&);
        const char* not_reached;
    };
    const Case cases[] = {
        {"before the take's model", false, [](Script& s) { s.cancel->cancel(); }, "note model"},
        {"during the backing subtraction", true, [](Script& s) { s.in_separator = [&s] { s.cancel->cancel(); }; },
         "tempo 22050"},
        {"during the take's tempo estimate", false, [](Script& s) { s.in_tempo = [&s] { s.cancel->cancel(); }; },
         "note model"},
        {"during the song's tempo estimate", true, [](Script& s) { s.in_tempo = [&s] { s.cancel->cancel(); }; },
         "classify"},
        {"in the stem pass", true,
         [](Script& s) {
             s.piano_runs = {{note(500, 900, 69)}};
             // The stem pass is a song's first piano model call, so the hook cancels there. The
             // model still returns its note, and the run must stop anyway before the clock fit.
             s.in_piano_model = [&s] { s.cancel->cancel(); };
         },
         "fit clock"},
        {"after validation", false, [](Script& s) { s.in_fit_clock = [&s] { s.cancel->cancel(); }; },
         "chords from notes"},
        {"after the take's chords", false, [](Script& s) { s.in_chords = [&s] { s.cancel->cancel(); }; }, nullptr},
        {"after the song's chords", true, [](Script& s) { s.in_chords = [&s] { s.cancel->cancel(); }; }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.take_notes = {note(100, 600, 60)};
        c.arm(script);
        ProgressLog log;
        auto result = run(script, c.song ? song_recording() : take_recording(),
                          c.song ? song_settings() : take_settings(), log);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, engine::ErrorKind::Cancelled);
        // The kind alone is not enough; the text has to be the same at every cancel point.
        EXPECT_EQ(result.error().detail, cancelled);
        if (c.not_reached) {
            EXPECT_FALSE(called(script, c.not_reached));
        }
        // Nothing after the cancellation reports the end.
        if (!log.seen.empty()) {
            EXPECT_NE(log.seen.back(), (std::pair<std::uint8_t, float>{3, 1.0f}));
        }
    }
}

TEST(AnalysisPipeline, CancelAfterValidationStopsBeforeTheChordStage) {
    Script script;
    // The clock fit itself succeeds, so only the check that follows it can stop the run.
    script.in_fit_clock = [&script] { script.cancel->cancel(); };
    ProgressLog log;
    ASSERT_FALSE(run(script, take_recording(), take_settings(), log));
    // 0.53 is the note model's last report. The mask is empty, so no mix pass reports after it,
    // and the chord stage's 0.85 must not appear.
    EXPECT_EQ(log.seen.back(), (std::pair<std::uint8_t, float>{2, 0.53f}));
}

TEST(AnalysisPipeline, CancelAfterChordsStopsBeforeTheEnd) {
    Script script;
    script.in_chords = [&script] { script.cancel->cancel(); };
    ProgressLog log;
    ASSERT_FALSE(run(script, take_recording(), take_settings(), log));
    // The chord stage has begun at 0.85, but the final 1.0 is withheld although the chords were
    // already made.
    EXPECT_EQ(log.seen.back(), (std::pair<std::uint8_t, float>{3, 0.85f}));
}

TEST(AnalysisPipeline, TempoEstimateIsUsedOnlyWhenConvincing) {
    // bpm is the tempo the project should end up with: the estimate if its confidence is at least
    // 0.12, otherwise 120. A tempo that is not finite is refused even at 0.9, and a failed
    // estimate does not fail the run.
    struct Case {
        std::expected<TempoEstimate, engine::EngineError> estimate;
        float bpm;
    };
    const Case cases[] = {
        {TempoEstimate{90.0f, 0.5f}, 90.0f},
        {TempoEstimate{90.0f, 0.12f}, 90.0f},
        {TempoEstimate{90.0f, 0.11f}, 120.0f},
        {TempoEstimate{std::nanf(""), 0.9f}, 120.0f},
        {TempoEstimate{std::numeric_limits<float>::infinity(), 0.9f}, 120.0f},
        {engine::fail(engine::ErrorKind::InputUnreadable, "cannot analyze tempo for empty audio"), 120.0f},
    };
    for (const Case& c : cases) {
        Script script;
        script.tempo = c.estimate;
        ProgressLog log;
        auto result = run(script, take_recording(), take_settings(), log);
        ASSERT_TRUE(result) << result.error().detail;
        EXPECT_NEAR(result->project.clock.bpm_at(0), c.bpm, 1e-3);
        EXPECT_EQ(result->project.clock.ppq(), 960);
        // Two seconds at the chosen tempo.
        EXPECT_EQ(result->project.end_tick, result->project.clock.tick_at_seconds(2.0));
    }
}

TEST(AnalysisPipeline, SplitIsClampedToThePianoRange) {
    // Pairs of given and stored split: values outside 21 to 108 move to the nearer end, values
    // inside stay.
    for (const auto& [given, stored] : {std::pair<int, int>{10, 21}, {120, 108}, {60, 60}}) {
        Script script;
        ProgressLog log;
        AnalysisSettings settings = take_settings();
        settings.split = static_cast<std::uint8_t>(given);
        auto result = run(script, take_recording(), settings, log);
        ASSERT_TRUE(result) << result.error().detail;
        EXPECT_EQ(result->project.split, stored);
    }
}

TEST(AnalysisPipeline, SongWeakStemFlag) {
    // Without notes a song's stem is weak even at one second. With two notes it is weak only from
    // 30 s on, and with three it is not.
    struct Case {
        std::uint64_t frames;
        std::size_t notes;
        bool weak;
    };
    // 29.9 s and 30 s at 8 kHz.
    const Case cases[] = {
        {239'200, 2, false}, {240'000, 2, true}, {240'000, 3, false}, {8'000, 0, true}, {240'000, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.notes << " notes");
        Script script;
        Notes stem_notes;
        // The notes start 300 ms apart and last 200 ms, so they never overlap.
        for (std::size_t i = 0; i < c.notes; ++i) stem_notes.push_back(note(100 + 300 * i, 300 + 300 * i, 31));
        script.piano_runs = {stem_notes};
        // With no piano frames the mix pass adds nothing, and the count depends on the stem notes
        // alone.
        script.mask = {};
        // The tone sits on the notes' own pitch, so the stem pass finds energy for them and keeps
        // them all.
        pcm::AudioBuffer recording = fakes::tone(8'000, 2, c.frames, 49.0, 0.5f);  // MIDI 31
        ProgressLog log;
        auto result = run(script, fakes::recording_of(recording), song_settings(), log);
        ASSERT_TRUE(result) << result.error().detail;
        EXPECT_EQ(result->weak_keyboard_stem, c.weak);
        // Shows that the scripted number of notes really got through, so the flag was decided on
        // that count. The clock fit must run even with no notes for this to be set.
        EXPECT_EQ(script.placed_notes->size(), c.notes);
    }
}

TEST(AnalysisPipeline, KeyboardTakeWithoutNotesIsNotWeak) {
    Script script;
    ProgressLog log;
    // The script returns no notes at all, which would flag a song; the flag is for separated stems
    // only.
    auto result = run(script, take_recording(), take_settings(), log);
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_FALSE(result->weak_keyboard_stem);
    EXPECT_TRUE(result->project.notes.empty());
}

TEST(AnalysisPipeline, DecoderSettingsFollowTheSensitivity) {
    // Both thresholds fall in a straight line as sensitivity rises: onset is 0.63 - 0.26s and
    // frame 0.38 - 0.16s, so 0.6 gives 0.474 and 0.284. Sensitivity is first limited to 0 to 1, so
    // -3 acts as 0 and 7 as 1.
    struct Case {
        float sensitivity;
        float onset;
        float frame;
        bool infer_onsets;
        bool infer_notes;
    };
    // The two inference switches turn on one after the other: both are off at 0.5, only onsets are
    // inferred at 0.6, and both are on at 0.75.
    const Case cases[] = {
        {0.5f, 0.5f, 0.3f, false, false},  {0.0f, 0.63f, 0.38f, false, false}, {1.0f, 0.37f, 0.22f, true, true},
        {0.6f, 0.474f, 0.284f, true, false}, {0.75f, 0.435f, 0.26f, true, true}, {-3.0f, 0.63f, 0.38f, false, false},
        {7.0f, 0.37f, 0.22f, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensitivity);
        Script script;
        ProgressLog log;
        AnalysisSettings settings = take_settings();
        settings.sensitivity = c.sensitivity;
        ASSERT_TRUE(run(script, take_recording(), settings, log));
        // Set because the run succeeded on the take route, which always passes through the
        // decoder.
        const pitch::NoteDecodeParams& p = *script.decode_params;
        EXPECT_NEAR(p.onset_threshold, c.onset, 1e-6);
        EXPECT_NEAR(p.frame_threshold, c.frame, 1e-6);
        EXPECT_EQ(p.infer_onsets, c.infer_onsets);
        EXPECT_EQ(p.infer_notes, c.infer_notes);
        // From here on the values do not depend on sensitivity; the pitch range is the same 21 to
        // 108 that limits the split.
        EXPECT_EQ(p.inferred_min_frames, 8u);
        EXPECT_EQ(p.onset_min_frames, 6u);
        EXPECT_EQ(p.lowest_midi, 21);
        EXPECT_EQ(p.highest_midi, 108);
    }
}

TEST(AnalysisPipeline, MissingNoteModelFailsTheTake) {
    Script script;
    auto services = fakes::services(script);
    // The service only reports that there is no path; the error kind and text below are the
    // pipeline's own.
    services.locate_note_model = [] { return std::optional<std::filesystem::path>(); };
    ProgressLog log;
    auto result = analyze_recording(take_recording(), "Take", take_settings(), *script.cancel, log.progress, services);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, engine::ErrorKind::ModelUnavailable);
    EXPECT_EQ(result.error().detail, "Note recognition requires the local note model.");
}

TEST(AnalysisPipeline, StepFailuresArePassedOn) {
    struct Case {
        const char* text;
        // Replaces one step in otherwise working services, so the error can only come from that
        // step.
        void (*break_it)(AnalysisServices&);
    };
    const Case cases[] = {
        {"analysis failed: bad", [](AnalysisServices& v) {
             // The generic parameter pack accepts whatever arguments the slot passes, so the
             // replacement need not repeat the signature.
             v.run_note_model = [](auto&&...) -> std::expected<pitch::KeyActivations, engine::EngineError> {
                 return engine::fail(engine::ErrorKind::Internal, "analysis failed: bad");
             };
         }},
        {"Onset refinement is not available yet.", [](AnalysisServices& v) {
             v.refine_onsets = [](auto&&...) -> std::expected<Notes, engine::EngineError> {
                 return engine::fail(engine::ErrorKind::Internal, "Onset refinement is not available yet.");
             };
         }},
        {"missing AudioSet scores", [](AnalysisServices& v) {
             // A classifier call that fails ends the whole take, even though the note model's
             // notes are already there.
             v.piano.classify = [](auto&&...) -> std::expected<piano::PianoMask, engine::EngineError> {
                 return engine::fail(engine::ErrorKind::ModelUnavailable, "missing AudioSet scores");
             };
         }},
    };
    for (const Case& c : cases) {
        Script script;
        auto services = fakes::services(script);
        c.break_it(services);
        ProgressLog log;
        auto result =
            analyze_recording(take_recording(), "Take", take_settings(), *script.cancel, log.progress, services);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().detail, c.text);
    }
}

// The take's notes placed on a 10 s recording at 120 BPM: 1,920 ticks a second.
TEST(AnalysisPipeline, NotePlacementRules) {
    Script script;
    // Fixed at 120 with high confidence so the tick numbers below hold: 2 beats a second at 960
    // ticks each.
    script.tempo = TempoEstimate{120.0f, 0.9f};
    script.take_notes = {
        note(1000, 1000, 62, 0.5f, 0),      // one tick long; velocity 0 becomes 1
        note(2000, 2500, 59, 1.7f, 127),    // left hand; confidence clamped
        note(3000, 3500, 60, -0.5f, 200),   // right hand; velocity 127
        note(9000, 12'000, 64, 0.4f, 64),   // ends at end_tick
        note(10'000, 10'500, 65, 0.4f, 64), // starts at end_tick: dropped
        note(11'000, 11'500, 66, 0.4f, 64), // after it: dropped
    };
    ProgressLog log;
    auto result = run(script, fakes::recording_of(fakes::tone(22'050, 1, 220'500, 440.0, 0.3f)), take_settings(), log);
    ASSERT_TRUE(result) << result.error().detail;
    const project::Project& p = result->project;
    EXPECT_EQ(p.end_tick, 19'200u);
    // Six notes go in and the two that start at or after the end are dropped.
    ASSERT_EQ(p.notes.size(), 4u);
    EXPECT_EQ(p.notes[0].start, 1920u);
    // Start and end both fall on tick 1920; the end is pushed on by one so that no note has zero
    // length.
    EXPECT_EQ(p.notes[0].end, 1921u);
    EXPECT_EQ(p.notes[0].velocity, 1);
    EXPECT_EQ(p.notes[1].hand, project::Hand::Left);
    EXPECT_EQ(p.notes[1].confidence, 1.0f);
    EXPECT_EQ(p.notes[1].velocity, 127);
    // The split pitch itself belongs to the right hand: 60 is right, 59 is left.
    EXPECT_EQ(p.notes[2].hand, project::Hand::Right);
    EXPECT_EQ(p.notes[2].confidence, 0.0f);
    EXPECT_EQ(p.notes[2].velocity, 127);
    // 12 s would be tick 23,040; the note is cut at the recording's end instead of being dropped.
    EXPECT_EQ(p.notes[3].end, 19'200u);
    EXPECT_EQ(p.notes[3].velocity, 64);
}

TEST(AnalysisPipeline, HandsFollowTheStoredSplit) {
    Script script;
    // The lowest key, then one pitch just below the stored split and one exactly on it.
    script.take_notes = {note(100, 400, 20 + 1), note(500, 900, 107), note(1000, 1200, 108)};
    ProgressLog log;
    AnalysisSettings settings = take_settings();
    settings.split = 120;  // stored as 108
    auto result = run(script, take_recording(), settings, log);
    ASSERT_TRUE(result) << result.error().detail;
    const auto& notes = result->project.notes;
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].hand, project::Hand::Left);
    EXPECT_EQ(notes[1].hand, project::Hand::Left);
    // With the raw 120 as the split, pitch 108 would have gone to the left hand.
    EXPECT_EQ(notes[2].hand, project::Hand::Right);
}

// Notes that are dropped do not count towards the 120,001 taken, so an oversized result is
// reported instead of losing its last notes.
TEST(AnalysisPipeline, OversizedResultFailsValidation) {
    // The largest count that passes validation and the first that does not.
    for (const std::size_t kept : {project::max_notes, project::max_notes + 1}) {
        SCOPED_TRACE(kept);
        Script script;
        // The dropped notes come first on purpose: if they counted towards the 120,001, only
        // 119,991 of the others would be placed, and the oversized case would pass validation with
        // notes lost.
        Notes notes(10, note(5000, 5100, 60));  // past the end: dropped
        notes.resize(10 + kept, note(100, 200, 60));
        script.take_notes = std::move(notes);
        ProgressLog log;
        auto result = run(script, take_recording(), take_settings(), log);
        if (kept == project::max_notes) {
            ASSERT_TRUE(result) << result.error().detail;
            EXPECT_EQ(result->project.notes.size(), project::max_notes);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().detail, message(project::ProjectError{project::ProjectErrorCode::Limits}));
            // Validation comes before the chord step, so nothing is derived from a project that is
            // too large.
            EXPECT_FALSE(called(script, "chords from notes"));
        }
    }
}

TEST(AnalysisPipeline, AtMost120001NotesAreAdded) {
    project::Project p = project::Project::create("Many");
    // Far beyond the notes, so none of them is dropped for starting after the end.
    p.end_tick = 1'000'000;
    const Notes notes(project::max_notes + 50, note(100, 200, 60));
    place_notes(p, notes);
    // One more than a project may hold is enough for validation to fail, and the remaining 49 need
    // not be stored.
    EXPECT_EQ(p.notes.size(), project::max_notes + 1);
}

// A recording just under the time limit must not end past it through the tick's rounding.
TEST(AnalysisPipeline, EndTickOfARecordingAtTheTimeLimitStaysWithinIt) {
    // Counts how often plain rounding overshoots, so the test cannot pass without having met the
    // case it is about.
    int rounded_past = 0;
    for (float bpm = 60.0f; bpm < 168.0f; bpm += 0.37f) {
        const project::ClockData clock = project::ClockData::with_tempo(bpm, 4, 4);
        // One sample short of 1800 s at both rates, then exactly 1800 s. At 60 BPM a tick lasts
        // about 1.04 ms, far longer than a sample, so rounding to a tick can step over the limit.
        for (const double seconds : {1800.0 - 1.0 / 44'100, 1800.0 - 1.0 / 22'050, 1800.0}) {
            const std::uint64_t unclamped = clock.tick_at_seconds(seconds);
            if (clock.seconds_at_tick(unclamped) > project::max_project_seconds) ++rounded_past;
            const std::uint64_t end = recording_end_tick(clock, seconds);
            EXPECT_LE(clock.seconds_at_tick(end), project::max_project_seconds) << bpm << " " << seconds;
            // The end may be pulled back by one tick at most. Adding to the left side avoids
            // subtracting from an unsigned value.
            EXPECT_GE(end + 1, unclamped);
        }
    }
    EXPECT_GT(rounded_past, 0) << "no tempo in the range rounds past the limit";
    // A longer recording keeps its end and fails validation.
    const project::ClockData clock;
    EXPECT_EQ(recording_end_tick(clock, 1900.0), clock.tick_at_seconds(1900.0));
    // An empty recording still gets one tick, so the project never has zero length.
    EXPECT_EQ(recording_end_tick(clock, 0.0), 1u);
}

TEST(AnalysisPipeline, WeakStemRule) {
    // The arguments are whether a stem was separated, the number of notes and the length in
    // seconds. The first one decides alone when it is false.
    EXPECT_FALSE(weak_keyboard_stem(false, 0, 100.0));
    EXPECT_TRUE(weak_keyboard_stem(true, 0, 1.0));
    EXPECT_FALSE(weak_keyboard_stem(true, 2, 29.9));
    EXPECT_TRUE(weak_keyboard_stem(true, 2, 30.0));
    EXPECT_FALSE(weak_keyboard_stem(true, 3, 300.0));
}

TEST(AnalysisPipeline, BackingSubtractionClampsAndStopsWhenCancelled) {
    std::vector<float> recording{0.9f, -0.9f, 0.2f, 0.5f};
    const std::vector<float> stem{-0.5f, 0.5f, 0.1f};
    auto flag = CancelFlag::create();
    ASSERT_TRUE(subtract_backing(recording, stem, *flag));
    // The work is done in place: 0.9 + 0.5 is limited to 1 and -0.9 - 0.5 to -1. The fourth sample
    // lies past the stem and is left as it was, so cutting to the stem's length is not done by
    // this step.
    EXPECT_EQ(recording, (std::vector<float>{1.0f, -1.0f, 0.1f, 0.5f}));

    // Several chunks long, so there are chunk borders at which the flag can be seen.
    std::vector<float> long_recording(3 * backing_chunk_samples, 0.5f);
    const std::vector<float> long_stem(long_recording.size(), 0.25f);
    flag->cancel();
    auto stopped = subtract_backing(long_recording, long_stem, *flag);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().detail, cancelled);
    // Still 0.5 and not 0.25: with the flag already set, not even the first chunk is subtracted.
    EXPECT_EQ(long_recording.front(), 0.5f);
}

// The analyse job runs the pipeline it is given and hands on its result.
TEST(AnalysisPipeline, AnalyseJobCarriesTheResult) {
    Script script;
    script.take_notes = {note(100, 600, 60)};
    engine::JobServices job_services;
    // The job reaches the pipeline only through this slot, so the scripted services can be put
    // behind it. The Script is captured by reference and must outlive the job.
    job_services.analyze_recording = [&script](pcm::RecordingSet recordings, std::string title,
                                               AnalysisSettings settings, const CancelFlag& cancel,
                                               engine::JobProgress& progress) {
        return analyze_recording(std::move(recordings), std::move(title), settings, cancel, progress,
                                 fakes::services(script));
    };
    ProgressLog log;
    auto document = engine::jobs::analyze(take_recording(), "Job", take_settings(), project::Patch::Electric,
                                          *script.cancel, log.progress, job_services);
    ASSERT_TRUE(document) << document.error().detail;
    EXPECT_EQ(document->project.title, "Job");
    EXPECT_EQ(document->project.notes.size(), 1u);
    // The patch is no input to the pipeline; the job adds it to the document itself.
    EXPECT_EQ(document->patch, project::Patch::Electric);
    EXPECT_FALSE(document->weak_keyboard_stem);
}

}  // namespace
}  // namespace velmora::analysis

namespace velmora::analysis {
namespace {

// The build's services: without the two piano models (the default build) the classifier hears no
// piano, so a keyboard take needs no piano model, and the piano model says it is not built in.
TEST(AnalysisDefaultServices, AbsentPianoModelsAndTheWiredSteps) {
    const AnalysisServices& services = default_services();
    const OnnxRuntimeIdentity runtime{"/runtime.so", std::string(64, 'a'), 1};
    // A tenth of a second is enough, since no result below depends on the content.
    const pcm::AudioBuffer mix = fakes::tone(22'050, 1, 2205, 440.0, 0.1f);
    auto flag = CancelFlag::create();
    // Checked only when the build has no classifier. The answer is then an empty mask and not an
    // error, which lets a take go on without a mix pass.
    if (!pitch::audioset::built_in()) {
        auto mask = services.piano.classify(mix, runtime, *flag);
        ASSERT_TRUE(mask);
        EXPECT_TRUE(mask->empty());
    }
    if (!pitch::piano_model::built_in()) {
        auto piano = services.piano.infer(mix, runtime, 0.5f, *flag, [](float) {});
        ASSERT_FALSE(piano);
        EXPECT_EQ(piano.error().detail, "backend unavailable: model runtime unavailable: the high-resolution piano model "
                                 "(piano-model.xpak) is not available in this build, which carries no identity for it");
    }
    for (Model model : {Model::NoteModel, Model::ChordModel, Model::StemModel, Model::PianoModel, Model::SoundEvents}) {
        EXPECT_EQ(services.in_build(model), ModelPins::built_in().in_build(model));
    }
    // A slot left unset would otherwise show up only when the pipeline reached it.
    ASSERT_TRUE(services.locate_runtime && services.locate_stem_model && services.separate && services.load_stem &&
                services.estimate_tempo && services.locate_note_model && services.run_note_model &&
                services.decode_notes && services.refine_onsets && services.fit_clock && services.recognize_chords &&
                services.chords_from_notes);
    // No samples gives an error here, which the pipeline answers with its fallback of 120 BPM.
    EXPECT_FALSE(services.estimate_tempo(pcm::AudioBuffer{pcm::ChannelLayout::mono(), {}, 22'050, false}, *flag));
    auto refined = services.refine_onsets({}, pitch::KeyActivations{});
    ASSERT_TRUE(refined);
    EXPECT_TRUE(refined->empty());
    project::Project project = project::Project::create("P");
    const project::Project before = project;
    EXPECT_TRUE(services.fit_clock(project, {}, mix));
    EXPECT_EQ(project, before);  // no onsets: nothing to fit
    // Cancelled only now, because the calls above share the flag and have to run uncancelled.
    flag->cancel();
    EXPECT_EQ(services.recognize_chords(mix, project, *flag).error().detail, "Operation cancelled.");
}

}  // namespace
}  // namespace velmora::analysis
