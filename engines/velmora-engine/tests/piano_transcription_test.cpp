/*
 * Checks which notes survive when a piano stem and its full mix are transcribed together. The
 * fakes replace both models: one returns a scripted mask of piano frames, the other hands out
 * scripted note lists in call order and logs the thresholds it was given. The audio is real, a 440
 * Hz tone whose level and stem share are set so that the energy and activity rules see known
 * values. The number of logged thresholds tells whether the mix was run as well as the stem. The
 * last tests call the helper functions directly.
 */
#include "velmora/engine/piano_transcription.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "analysis_fakes.hpp"

namespace velmora::piano {
namespace {

using analysis::fakes::note;
using pitch::TranscribedNote;
using Notes = std::vector<TranscribedNote>;

// A quarter of a second in samples; the integer division gives 5512, not 5512.5.
constexpr std::size_t chunk = 22'050 / 4;
const OnnxRuntimeIdentity runtime{"/runtime.so", std::string(64, 'a'), 1};

// A mix of ten 0.25 s chunks of A4 at the given amplitudes, and a stem holding `share` of it, so
// that the stem's share of the energy at the note's harmonics is share² / (share² + (1 - share)²).
struct Signals {
    pcm::AudioBuffer mix;
    pcm::AudioBuffer stem;
};

// The tone has one channel and as many chunks as there are amplitudes, so i / chunk stays inside
// the list. The mix sample is scaled first, which gives the stem the same chunk levels times the
// share.
Signals signals(const std::vector<float>& amplitudes, double share) {
    Signals s;
    s.mix = analysis::fakes::tone(22'050, 1, amplitudes.size() * chunk, 440.0, 1.0f);
    s.stem = s.mix;
    for (std::size_t i = 0; i < s.mix.samples.size(); ++i) {
        s.mix.samples[i] *= amplitudes[i / chunk];
        s.stem.samples[i] = static_cast<float>(s.mix.samples[i] * share);
    }
    return s;
}

// Share giving a stem ratio r: share / (1 - share) = sqrt(r / (1 - r)).
double share_for(double r) {
    // For r = 0.8, q is sqrt(4) = 2 and the share 2/3; the energies are then 4/9 against 1/9,
    // which is 0.8 again. r must stay below 1, or the division breaks down.
    const double q = std::sqrt(r / (1.0 - r));
    return q / (1.0 + q);
}

// Fake models: the classifier's mask and the piano model's runs, one list per call.
struct Models {
    PianoMask mask;
    // Handed out from the front, so a test lists the stem's run before the mix's.
    std::vector<Notes> runs;
    // One entry for each call of the piano model, so the size is also the number of runs.
    std::vector<float> thresholds;
    int classified = 0;

    // Both closures hold a pointer to this object, so it must outlive the returned models and stay
    // where it is.
    PianoModels get() {
        return PianoModels{
            [this](const pcm::AudioBuffer&, const OnnxRuntimeIdentity&,
                   const CancelFlag&) -> std::expected<PianoMask, engine::EngineError> {
                ++classified;
                return mask;
            },
            [this](const pcm::AudioBuffer&, const OnnxRuntimeIdentity&, float threshold, const CancelFlag&,
                   const std::function<void(float)>&) -> std::expected<Notes, engine::EngineError> {
                // Logged before the check for a scripted run, so a call that fails is counted too.
                thresholds.push_back(threshold);
                // A run that the test did not expect becomes an error, which then shows in the
                // transcription's result.
                if (runs.empty()) return engine::fail(engine::ErrorKind::Internal, "no run scripted");
                Notes run = std::move(runs.front());
                runs.erase(runs.begin());
                return run;
            }};
    }
};

struct Fixture {
    std::shared_ptr<CancelFlag> cancel = CancelFlag::create();
    engine::JobProgress progress;
};

// Runs the whole transcription with a fresh cancel flag and progress record, so nothing carries
// over between cases.
std::expected<Notes, engine::EngineError> song(const Signals& s, float sensitivity, Models& models) {
    Fixture f;
    return transcribe(s.mix, s.stem, runtime, sensitivity, *f.cancel, f.progress, models.get());
}

// A note at 1000 ms lies in chunk 4, its 2048-sample window inside it.
constexpr std::uint64_t in_chunk_four = 1000;

TEST(PianoStemPass, EvidenceDecidesEachStemNote) {
    const float loud = 0.5f;
    // At r 0.8 the share is 2/3, so the stem peaks at about 0.0033 and its mean square is about
    // 5.6e-6, under the floor of 6.25e-6. Smaller shares lie lower still.
    const float faint = 0.005f;  // below the absolute activity floor once shared with the stem
    struct Case {
        const char* name;
        std::vector<float> amplitudes;
        double r;
        float confidence;
        float sensitivity;
        bool kept;
    };
    const std::vector<float> all_active(10, loud);
    // Chunk 4 inactive, with 6 of the 9 chunks 0..8 active.
    const std::vector<float> six_of_nine{0.0f, loud, loud, loud, faint, loud, loud, loud, 0.0f, loud};
    // Chunk 9 is loud here too but lies outside 0..8. If it were counted, this list would also
    // reach six.
    const std::vector<float> five_of_nine{0.0f, 0.0f, loud, loud, faint, loud, loud, loud, 0.0f, loud};
    // Several cases differ in one condition only. With r 0.3 and a wide stem, confidence 0.75
    // clears the bar of 0.68 at sensitivity 0.5 but not the 0.86 at 0; 0.65 fails at 0.5, and so
    // does 0.75 once only five chunks are active.
    const Case cases[] = {
        {"r 0.8, active, no confidence", all_active, 0.8, 0.0f, 0.5f, true},
        {"r 0.8, active, lowest sensitivity", all_active, 0.8, 0.0f, 0.0f, true},
        {"r 0.3, conf 0.75, wide, s 0.5: bar 0.68", six_of_nine, 0.3, 0.75f, 0.5f, true},
        {"r 0.3, conf 0.75, wide, s 0: bar 0.86", six_of_nine, 0.3, 0.75f, 0.0f, false},
        {"r 0.3, conf 0.65, wide, s 0.5: under the bar", six_of_nine, 0.3, 0.65f, 0.5f, false},
        {"r 0.3, conf 0.75, not wide", five_of_nine, 0.3, 0.75f, 0.5f, false},
        {"r 0.6, wide, any confidence", six_of_nine, 0.6, 0.0f, 0.0f, true},
        {"r 0.1, wide, confident", six_of_nine, 0.1, 1.0f, 0.5f, false},
        {"r 0.6, active but narrow", {0.0f, 0.0f, 0.0f, 0.0f, loud, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 0.6, 1.0f, 0.5f,
         false},
        {"r 0.8, faint and narrow", five_of_nine, 0.8, 1.0f, 0.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Models models;
        // Pitch 69 is A4, the 440 Hz of the tone, so the note's harmonics fall on the signal. Only
        // the stem's run is scripted.
        models.runs = {{note(in_chunk_four, 1400, 69, c.confidence)}};
        auto notes = song(signals(c.amplitudes, share_for(c.r)), c.sensitivity, models);
        ASSERT_TRUE(notes) << notes.error().detail;
        EXPECT_EQ(notes->size(), c.kept ? 1u : 0u);
        ASSERT_FALSE(models.thresholds.empty());
        // A higher sensitivity lowers the model's threshold: 0.6 at 0.5, and 0.6 + 0.18 = 0.78 at
        // 0.
        EXPECT_NEAR(models.thresholds[0], 0.6f - 0.36f * (c.sensitivity - 0.5f), 1e-6);
        // Neither a piano frame nor an uncertain note: the mix is not run.
        EXPECT_EQ(models.thresholds.size(), 1u);
    }
}

// r 0.3 with confidence 0.75 in an active chunk at s = 0 is uncertain: the mix decides.
TEST(PianoStemPass, UncertainNoteIsRescuedOnlyByAConfidentMixNoteWithin35ms) {
    struct Case {
        Notes mix;
        bool kept;
    };
    // Each rejected note misses by one condition: 36 ms is one past the limit, 0.81 lies under the
    // confidence that 0.82 meets, and pitch 70 is a semitone off. With an empty mix run nothing
    // can rescue the note.
    const Case cases[] = {
        {{note(in_chunk_four + 35, 1400, 69, 0.82f)}, true},
        {{note(in_chunk_four - 30, 1400, 69, 0.9f)}, true},
        {{note(in_chunk_four + 36, 1400, 69, 0.99f)}, false},
        {{note(in_chunk_four + 10, 1400, 69, 0.81f)}, false},
        {{note(in_chunk_four, 1400, 70, 0.99f)}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        Models models;
        // The stem's run comes first and the mix's second, the order in which transcribe asks for
        // them.
        models.runs = {{note(in_chunk_four, 1400, 69, 0.75f)}, c.mix};
        auto notes = song(signals(std::vector<float>(10, 0.5f), share_for(0.3)), 0.0f, models);
        ASSERT_TRUE(notes) << notes.error().detail;
        ASSERT_EQ(models.thresholds.size(), 2u);
        EXPECT_NEAR(models.thresholds[1], 0.6f, 1e-6);  // the mix pass at s = 0
        ASSERT_EQ(notes->size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ((*notes)[0].confidence, 0.75f);  // the stem's own note
        }
    }
}

TEST(PianoStemPass, NoteInAPianoFrameComesFromTheMix) {
    Models models;
    models.mask = {0, 1};  // frame 1: notes starting at 720..1199 ms
    // The stem note at 1000 ms lies in frame 1 and gives way to the mix note, told apart by its
    // end and confidence. The one at 300 ms lies in frame 0 and stays despite confidence 0.1,
    // since the stem holds 0.9 of the energy.
    models.runs = {{note(in_chunk_four, 1400, 69, 0.1f), note(300, 600, 69, 0.1f)}, {note(in_chunk_four, 1300, 69, 0.6f)}};
    auto notes = song(signals(std::vector<float>(10, 0.5f), share_for(0.9)), 0.5f, models);
    ASSERT_TRUE(notes) << notes.error().detail;
    ASSERT_EQ(notes->size(), 2u);
    EXPECT_EQ((*notes)[0].start_ms, 300u);
    EXPECT_EQ((*notes)[1].confidence, 0.6f);
    EXPECT_EQ((*notes)[1].end_ms, 1300u);
}

TEST(PianoStemPass, SilentStemGivesOnlyTheMixPianoNotes) {
    // A share of 0 makes the stem all zeros, while the mix still sounds.
    Signals s = signals(std::vector<float>(10, 0.5f), 0.0);
    {
        Models models;
        auto notes = song(s, 0.5f, models);
        ASSERT_TRUE(notes) << notes.error().detail;
        EXPECT_TRUE(notes->empty());
        EXPECT_TRUE(models.thresholds.empty());  // no model run at all
    }
    {
        Models models;
        // Frame 2 begins at 1200 ms, so the mix note at 1300 ms is taken and the one at 300 ms is
        // not. The single run is the mix's; the silent stem is not transcribed.
        models.mask = {0, 0, 1};
        models.runs = {{note(300, 500, 60), note(1300, 1500, 62)}};
        auto notes = song(s, 0.5f, models);
        ASSERT_TRUE(notes) << notes.error().detail;
        ASSERT_EQ(notes->size(), 1u);
        EXPECT_EQ((*notes)[0].pitch, 62);
        EXPECT_EQ(models.thresholds.size(), 1u);
    }
}

TEST(PianoStemPass, ChecksTheCancelFlagBetweenNotes) {
    // The test needs the flag in its own hands to cancel in mid-run, which song() does not allow.
    Fixture f;
    Models models;
    models.runs = {{note(in_chunk_four, 1400, 69)}};
    auto base = models.get();
    // The wrapped model cancels only after its notes are ready and returns them as a success. The
    // error must therefore come from a check that transcribe makes afterwards.
    PianoModels cancelling{base.classify, [&](auto&&... args) {
                               auto out = base.infer(args...);
                               f.cancel->cancel();
                               return out;
                           }};
    const Signals s = signals(std::vector<float>(10, 0.5f), 0.9);
    auto notes = transcribe(s.mix, s.stem, runtime, 0.5f, *f.cancel, f.progress, cancelling);
    ASSERT_FALSE(notes);
    EXPECT_EQ(notes.error().detail, "Operation cancelled.");
}

TEST(PianoStemPass, ModelFailuresArePassedOn) {
    Models models;  // no run scripted
    auto notes = song(signals(std::vector<float>(10, 0.5f), 0.9), 0.5f, models);
    ASSERT_FALSE(notes);
    EXPECT_EQ(notes.error().detail, "no run scripted");
}

// The confirmed notes lie outside the piano frame, so only the match with the mix note can remove
// them: 720 - 690 = 30 ms is within 40, 720 - 670 = 50 ms is not, and pitch 61 does not match at
// any distance.
TEST(PianoMixPass, ConfirmedNoteGivesWayToAMixPianoNoteWithin40ms) {
    struct Case {
        std::uint64_t confirmed_start;
        std::uint8_t pitch;
        std::size_t kept;
    };
    // The mix note starts at 720 ms, in piano frame 1; the confirmed notes lie in frame 0.
    for (const Case c : {Case{690, 60, 1}, Case{670, 60, 2}, Case{690, 61, 2}}) {
        SCOPED_TRACE(c.confirmed_start);
        Fixture f;
        Models models;
        // Its confidence of 0.3 against 0.9 shows that the mix note wins by its place in a piano
        // frame, not by being surer.
        models.runs = {{note(720, 900, 60, 0.3f)}};
        auto notes = mix_pass(pcm::AudioBuffer{}, {note(c.confirmed_start, 900, c.pitch, 0.9f)}, {}, PianoMask{0, 1},
                              runtime, 0.5f, *f.cancel, f.progress, models.get());
        ASSERT_TRUE(notes) << notes.error().detail;
        ASSERT_EQ(notes->size(), c.kept);
        // The notes come back sorted by start, so the mix note is last whether or not the
        // confirmed one stayed.
        EXPECT_EQ(notes->back().start_ms, 720u);
    }
}

TEST(PianoMixPass, ConfirmedNotesInPianoFramesAreReplacedByTheMix) {
    Fixture f;
    Models models;
    models.runs = {{note(1000, 1200, 64)}};
    // The note at 800 ms lies in frame 1 and is dropped although the mix has nothing at its pitch;
    // the one at 100 ms lies in frame 0 and stays.
    auto notes = mix_pass(pcm::AudioBuffer{}, {note(800, 900, 60), note(100, 200, 62)}, {}, PianoMask{0, 1}, runtime,
                          0.5f, *f.cancel, f.progress, models.get());
    ASSERT_TRUE(notes) << notes.error().detail;
    ASSERT_EQ(notes->size(), 2u);
    EXPECT_EQ((*notes)[0].pitch, 62);
    EXPECT_EQ((*notes)[1].pitch, 64);
}

TEST(PianoMixPass, EqualStartsKeepAscendingPitch) {
    Fixture f;
    Models models;
    // Both inputs are out of order on purpose, by start and by pitch, so the expected order can
    // only come from sorting the merged list.
    models.runs = {{note(1000, 1200, 67), note(1000, 1100, 60), note(800, 900, 64)}};
    auto notes = mix_pass(pcm::AudioBuffer{}, {note(100, 200, 72), note(100, 300, 48)}, {}, PianoMask{0, 1, 1},
                          runtime, 0.5f, *f.cancel, f.progress, models.get());
    ASSERT_TRUE(notes) << notes.error().detail;
    std::vector<std::pair<std::uint64_t, int>> order;
    for (const auto& n : *notes) order.emplace_back(n.start_ms, n.pitch);
    EXPECT_EQ(order, (std::vector<std::pair<std::uint64_t, int>>{{100, 48}, {100, 72}, {800, 64}, {1000, 60},
                                                                 {1000, 67}}));
}

TEST(PianoRefineTake, WithoutPianoFramesTheTakeKeepsItsOrder) {
    for (const PianoMask& mask : {PianoMask{}, PianoMask{0, 0, 0}}) {
        Fixture f;
        Models models;
        // Not sorted by start, and with pitch 62 before 55 at equal starts, so any sorting of the
        // take would show.
        const Notes take{note(500, 700, 60), note(100, 300, 62), note(100, 300, 55)};
        // Called on the spot, so the mask is in place before the models are handed over.
        auto notes = refine_take(pcm::AudioBuffer{}, take, runtime, 0.5f, *f.cancel, f.progress, [&] {
            models.mask = mask;
            return models.get();
        }());
        ASSERT_TRUE(notes) << notes.error().detail;
        EXPECT_EQ(*notes, take);
        // Without a piano frame the classifier runs once and the piano model not at all.
        EXPECT_TRUE(models.thresholds.empty());
        EXPECT_EQ(models.classified, 1);
    }
}

TEST(PianoRefineTake, PianoFramesPastTheMaskAreNotPiano) {
    EXPECT_FALSE(in_piano_frame(PianoMask{}, 0));
    EXPECT_TRUE(in_piano_frame(PianoMask{1}, 0));
    EXPECT_TRUE(in_piano_frame(PianoMask{1}, 719));
    EXPECT_FALSE(in_piano_frame(PianoMask{1}, 720));
    // From 240 ms on a frame spans 480 ms: 240..719 is frame 0 and 720..1199 is frame 1. Earlier
    // starts count as frame 0 too, as the check at 0 ms above shows.
    EXPECT_EQ(mask_frame(240), 0u);
    EXPECT_EQ(mask_frame(720), 1u);
    EXPECT_EQ(mask_frame(1199), 1u);
    EXPECT_EQ(mask_frame(1200), 2u);
}

TEST(PianoMatching, FindsTheSamePitchWithinTheTolerance) {
    const Notes sorted{note(0, 10, 60, 0.5f), note(100, 200, 60, 0.9f), note(130, 200, 62, 0.9f),
                       note(170, 200, 60, 0.2f)};
    struct Case {
        std::uint64_t start;
        std::uint8_t pitch;
        std::uint64_t tolerance;
        float min_confidence;
        bool found;
    };
    // Both limits are inclusive: 135 is 35 ms from the note at 100 and matches, 136 does not, and
    // the nearer note at 170 has only 0.2 confidence. At 150 with tolerance 19, the note at 170 is
    // 20 ms away and the one at 130 has another pitch. For the largest 64-bit start, adding the
    // tolerance of 100 would wrap round to 99, yet no note may match.
    const Case cases[] = {
        {135, 60, 35, 0.8f, true},  {136, 60, 35, 0.8f, false}, {65, 60, 35, 0.8f, true},
        {64, 60, 35, 0.8f, false},  {140, 62, 10, 0.9f, true},  {140, 62, 10, 0.95f, false},
        {150, 60, 40, 0.0f, true},  {150, 60, 19, 0.0f, false}, {20, 60, 40, 0.5f, true},
        {5, 60, 40, 0.6f, false},   {0, 61, 1000, 0.0f, false},
        {std::numeric_limits<std::uint64_t>::max(), 60, 100, 0.0f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(has_matching_note(sorted, note(c.start, c.start, c.pitch), c.tolerance, c.min_confidence), c.found)
            << c.start << " " << int(c.pitch) << " " << c.tolerance;
    }
}

TEST(PianoActivity, ChunksOfAQuarterSecondOverTheShorterSignal) {
    pcm::AudioBuffer mix;
    mix.sample_rate = 22'050;
    // The mix is ten samples shorter than the stem. It sets the length: three whole chunks and a
    // partial one give four entries.
    mix.samples.assign(3 * chunk + 10, 0.1f);
    pcm::AudioBuffer stem = mix;
    stem.samples.assign(3 * chunk + 20, 0.0f);
    // Chunk 0: stem at the mix's level; chunk 1: a thousandth of its power; chunk 2 just under;
    // the partial chunk: loud.
    for (std::size_t i = 0; i < chunk; ++i) stem.samples[i] = 0.1f;
    // The mean square is 0.01 × 0.0011 = 1.1e-5, just over a thousandth of the mix's 0.01. Chunk 2
    // has 0.0024² = 5.76e-6 and stays under it.
    for (std::size_t i = chunk; i < 2 * chunk; ++i) stem.samples[i] = 0.1f * std::sqrt(0.0011f);
    for (std::size_t i = 2 * chunk; i < 3 * chunk; ++i) stem.samples[i] = 0.0024f;
    for (std::size_t i = 3 * chunk; i < stem.samples.size(); ++i) stem.samples[i] = 0.5f;
    EXPECT_EQ(stem_activity(mix, stem), (std::vector<bool>{true, true, false, true}));
    // A quiet mix: the absolute floor of 6.25e-6 decides (2.5e-3 squared).
    mix.samples.assign(chunk, 1e-4f);
    // 0.0026² is 6.76e-6, over the floor; 0.0024² below is 5.76e-6, under it. A thousandth of this
    // mix's power would be only 1e-11, so both would pass without the floor.
    stem.samples.assign(chunk, 0.0026f);
    EXPECT_EQ(stem_activity(mix, stem), (std::vector<bool>{true}));
    stem.samples.assign(chunk, 0.0024f);
    EXPECT_EQ(stem_activity(mix, stem), (std::vector<bool>{false}));
    EXPECT_TRUE(stem_activity(mix, pcm::AudioBuffer{}).empty());
}

TEST(PianoEnergy, SumsThreeBinsPerHarmonicWeightedByItsNumber) {
    // 1025 bins are the spectrum of a 2048-sample window, each bin 22,050 / 2048 = 10.77 Hz wide;
    // 440 / 10.77 = 40.9 rounds to bin 41. With every bin at 1, the sum shows just the weights.
    const std::vector<float> flat(1025, 1.0f);
    // 440 Hz at 22,050 Hz: bins 41, 82, 123, 163 (each with its two neighbours).
    EXPECT_DOUBLE_EQ(harmonic_energy(flat, 440.0, 22'050.0), 3.0 * (1.0 + 1.0 / 2 + 1.0 / 3 + 1.0 / 4));
    // 5 kHz: the third harmonic's bin lies past the spectrum.
    EXPECT_DOUBLE_EQ(harmonic_energy(flat, 5000.0, 22'050.0), 3.0 * (1.0 + 1.0 / 2));
    // Near 0 Hz the lower neighbour is clipped at bin 0.
    EXPECT_DOUBLE_EQ(harmonic_energy(flat, 1.0, 22'050.0), 2.0 * (1.0 + 1.0 / 2 + 1.0 / 3 + 1.0 / 4));
    std::vector<float> peak(1025, 0.0f);
    // Bin 41 counts in full for the first harmonic, and bin 82 by half for the second: 4 + 2 / 2 =
    // 5.
    peak[41] = 4.0f;
    peak[82] = 2.0f;
    EXPECT_DOUBLE_EQ(harmonic_energy(peak, 440.0, 22'050.0), 4.0 + 1.0);
}

}  // namespace
}  // namespace velmora::piano
