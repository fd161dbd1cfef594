/*
 * Exercises the note decoder stage by stage and then as a whole. Candidates are picked from the
 * onset matrix, optionally after steep rises in the note matrix have been added to it. Tracking a
 * candidate clears the frames it claims from an energy copy, and with inference on, the strongest
 * cells left in that copy seed further notes. That copy is the state the stages share, so the
 * order of tracking decides which note gets a frame. Two randomized tests compare the indexed
 * search for the strongest cell with a plain scan.
 */
#include "velmora/pitch/note_decoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "activation_matrix.hpp"
#include "velmora/cancel_flag.hpp"

namespace velmora::pitch {
namespace {

using test::Matrix;

NoteDecodeParams defaults() { return NoteDecodeParams{}; }

// Runs the whole decoder without a cancel flag. A failure is recorded and then turned into an
// empty list, so the calling test goes on to its own checks instead of reading a missing value.
std::vector<TranscribedNote> decode(const Matrix& note, const Matrix& onset,
                                    const NoteDecodeParams& params = defaults()) {
    auto got = basic_pitch::decode_notes(test::activations(note, onset), params, nullptr);
    EXPECT_TRUE(got.has_value());
    return got ? *got : std::vector<TranscribedNote>{};
}

// Expected times go through the decoder's own frame_seconds, so the tests using this check which
// frame was chosen and how it is rounded. The frame-to-seconds formula itself is pinned in
// TimesStepBackAtEachWindowBoundary.
std::uint64_t ms_of_frame(std::size_t f) {
    return static_cast<std::uint64_t>(std::round(decoder::frame_seconds(f) * 1000.0f));
}

TEST(OnsetTracking, OnsetAtTheLastTwoFramesGivesNoNote) {
    for (std::uint64_t min_frames : {std::uint64_t{6}, std::uint64_t{0}}) {
        for (std::size_t start : {std::size_t{18}, std::size_t{19}}) {
            if (min_frames == 0 && start == 18) continue;  // a one-frame note is allowed then
            Matrix note(20, 0.9f);
            std::vector<TranscribedNote> notes;
            NoteDecodeParams p;
            p.onset_min_frames = min_frames;
            // One vector serves as both note and energy matrix. It is rebuilt for every case, so
            // nothing cleared by one start frame can affect the next.
            const decoder::Tracking t{note.values, note.values, 20};
            ASSERT_TRUE(decoder::track_from_onset(t, start, 40, p, nullptr, notes));
            EXPECT_TRUE(notes.empty()) << start << " min " << min_frames;
        }
    }
}

TEST(OnsetTracking, NoteLengthAgainstTheOnsetMinimum) {
    struct Case {
        std::size_t frames_above;  // after the onset frame
        bool note;
        std::size_t end;           // relative to the onset
    };
    // With the default parameters, 6 frames above plus the onset frame make a 7-frame note that is
    // kept, and its end is the first frame below the threshold. One frame less gives 6 and is
    // dropped, as is the onset frame alone.
    const Case cases[] = {{6, true, 7}, {5, false, 0}, {0, false, 0}, {30, true, 31}};
    for (const auto& c : cases) {
        const std::size_t s = 10, key = 30;
        Matrix note(80);
        note.fill(key, s, s + 1 + c.frames_above, 0.6f);
        note(s + 1, key + 1) = 0.7f;  // a neighbour the track clears with it
        Matrix energy = note;
        std::vector<TranscribedNote> notes;
        const decoder::Tracking t{note.values, energy.values, note.frames};
        ASSERT_TRUE(decoder::track_from_onset(t, s, key, defaults(), nullptr, notes));
        if (!c.note) {
            EXPECT_TRUE(notes.empty()) << c.frames_above;
            // A rejected onset may not clear anything, because the energy it leaves behind is what
            // the inferred pass later searches.
            EXPECT_EQ(energy.values, note.values) << "energy must stay as it was";
            continue;
        }
        ASSERT_EQ(notes.size(), 1u) << c.frames_above;
        EXPECT_EQ(notes[0].start_ms, ms_of_frame(s));
        EXPECT_EQ(notes[0].end_ms, ms_of_frame(s + c.end));
        EXPECT_EQ(notes[0].pitch, key + 21);
        // The confidence is the mean note value over the span: for 6 frames above, 7 values of 0.6
        // divided by a length of 7. Counting the end frame in the length would lower it.
        EXPECT_FLOAT_EQ(notes[0].confidence, 0.6f * static_cast<float>(c.frames_above + 1) / static_cast<float>(c.end));
        for (std::size_t f = s; f < s + c.end; ++f) {
            for (std::size_t k = key - 1; k <= key + 1; ++k) EXPECT_EQ(energy(f, k), 0.0f) << f;
        }
    }
}

TEST(OnsetTracking, ClearingStopsAtTheKeyboardEdges) {
    // Key 0 has no lower neighbour and key 87 no upper one. In the flat layout, key - 1 would wrap
    // or hit the previous frame, and key + 1 would land on key 0 of the next frame.
    for (std::size_t key : {std::size_t{0}, std::size_t{87}}) {
        Matrix note(40);
        note.fill(key, 5, 20, 0.8f);
        Matrix energy = note;
        std::vector<TranscribedNote> notes;
        ASSERT_TRUE(decoder::track_from_onset({note.values, energy.values, 40}, 5, key, defaults(), nullptr, notes));
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].pitch, key + 21);
        for (float v : energy.values) EXPECT_EQ(v, 0.0f);
    }
}

TEST(NoteRecord, OneFrameNoteLastsThirtyMilliseconds) {
    Matrix note(40), onset(40);
    note(10, 50) = 0.9f;
    onset(10, 50) = 0.9f;
    NoteDecodeParams p;
    p.onset_min_frames = 0;
    p.inferred_min_frames = 0;
    const auto notes = decode(note, onset, p);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].start_ms, ms_of_frame(10));
    EXPECT_EQ(notes[0].end_ms, notes[0].start_ms + 30);
    // A frame lasts 256 / 22050 s, about 11.6 ms, so frame 11 begins at 128 ms, well before the
    // note's end at 146 ms. The end therefore comes from the 30 ms minimum and not from the frame
    // grid.
    EXPECT_LT(ms_of_frame(11), notes[0].end_ms);
}

TEST(NoteRecord, TimesStepBackAtEachWindowBoundary) {
    // The comparisons are exact, so the expected values repeat the float operations in a fixed
    // order. One correction is subtracted for each 172 full frames: none at 171, one at 172, two
    // at 344.
    EXPECT_EQ(decoder::frame_seconds(171), 171.0f * 256.0f / 22050.0f);
    EXPECT_EQ(decoder::frame_seconds(172), 172.0f * 256.0f / 22050.0f - 0.010326076f);
    EXPECT_EQ(decoder::frame_seconds(344), 344.0f * 256.0f / 22050.0f - 2.0f * 0.010326076f);
    EXPECT_EQ(decoder::frame_seconds(0), 0.0f);
    std::vector<TranscribedNote> notes;
    // Because of the correction, frame 172 starts just over 1 ms after frame 171 instead of about
    // 11.6 ms, so even a note across a window boundary needs the 30 ms minimum.
    decoder::push_note(notes, 171, 172, 0, 0.5f);
    EXPECT_EQ(notes[0].start_ms, 1985u);  // 1.98531 s
    EXPECT_EQ(notes[0].end_ms, 2015u);    // 1.98640 s, lengthened to 30 ms
}

TEST(NoteRecord, VelocityAndFields) {
    struct Case {
        float amplitude;
        std::uint8_t velocity;
    };
    // Velocity is the amplitude times 127, rounded: 0.5 gives 63.5 and becomes 64, 0.1 gives 12.7
    // and becomes 13. Key 39 plus 21 gives pitch 60.
    for (const auto& c : {Case{0.5f, 64}, Case{1.0f, 127}, Case{0.0f, 0}, Case{0.1f, 13}}) {
        std::vector<TranscribedNote> notes;
        decoder::push_note(notes, 0, 100, 39, c.amplitude);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].velocity, c.velocity) << c.amplitude;
        EXPECT_EQ(notes[0].confidence, c.amplitude);
        EXPECT_EQ(notes[0].source, "basic-pitch");
        EXPECT_EQ(notes[0].pitch, 60);
        EXPECT_EQ(notes[0].start_ms, 0u);
        EXPECT_EQ(notes[0].end_ms, ms_of_frame(100));
    }
}

TEST(NoteRecord, SortIsByStartThenPitchAndStable) {
    std::vector<TranscribedNote> notes;
    decoder::push_note(notes, 50, 80, 40, 0.5f);
    decoder::push_note(notes, 10, 80, 40, 0.5f);
    decoder::push_note(notes, 50, 80, 30, 0.5f);
    decoder::push_note(notes, 50, 60, 30, 0.9f);
    // The two notes at frame 50 on key 30 differ in end and confidence, which must not take part
    // in the ordering. The longer one was pushed first and has to stay first.
    decoder::sort_notes(notes);
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0].start_ms, ms_of_frame(10));
    EXPECT_EQ(notes[1].pitch, 51);
    EXPECT_EQ(notes[1].end_ms, ms_of_frame(80));  // creation order kept among equals
    EXPECT_EQ(notes[2].pitch, 51);
    EXPECT_EQ(notes[2].end_ms, ms_of_frame(60));
    EXPECT_EQ(notes[3].pitch, 61);
}

TEST(Decoding, LaterOnsetOnTheSameKeyIsTrackedFirst) {
    const std::size_t key = 44;
    Matrix note(120), onset(120);
    // One unbroken span carries two onsets. The candidate at frame 40 is tracked first and clears
    // frames 40 to 69, so the track from frame 20 meets zero energy at 40 and ends there. In the
    // opposite order the first note would run on to frame 70.
    note.fill(key, 20, 70, 0.8f);
    onset(20, key) = 0.9f;
    onset(40, key) = 0.9f;
    const auto notes = decode(note, onset);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].start_ms, ms_of_frame(20));
    EXPECT_EQ(notes[0].end_ms, ms_of_frame(40));  // where the frame-40 note cleared the energy
    EXPECT_EQ(notes[1].start_ms, ms_of_frame(40));
    EXPECT_EQ(notes[1].end_ms, ms_of_frame(70));
}

TEST(Decoding, UnclaimedEnergyGivesNotesOnlyWhenInferred) {
    struct Case {
        std::size_t frames_above;
        bool infer;
        std::size_t notes;
    };
    // The inferred span ends before the last frame that held energy: 20 frames above give
    // e - b = 19.
    const Case cases[] = {{20, false, 0}, {20, true, 1}, {9, true, 0}, {10, true, 1}};
    // The onset matrix is all zero, so there is nothing to scale raised onsets by and no candidate
    // arises; notes can come from leftover energy alone. Ten frames above give a span of 9 and
    // pass, while nine give 8 and fail.
    for (const auto& c : cases) {
        Matrix note(100), onset(100);
        note.fill(60, 30, 30 + c.frames_above, 0.6f);
        NoteDecodeParams p;
        p.infer_notes = c.infer;
        const auto notes = decode(note, onset, p);
        ASSERT_EQ(notes.size(), c.notes) << c.frames_above << " infer " << c.infer;
        if (c.notes == 1) {
            EXPECT_EQ(notes[0].start_ms, ms_of_frame(30));
            EXPECT_EQ(notes[0].end_ms, ms_of_frame(30 + c.frames_above - 1));
            EXPECT_EQ(notes[0].pitch, 81);
            EXPECT_FLOAT_EQ(notes[0].confidence, 0.6f);
        }
    }
}

TEST(Decoding, InferredNoteWalksBackwardFromAPeak) {
    Matrix note(100), onset(100);
    note.fill(10, 40, 70, 0.5f);
    // The search starts at the strongest cell, frame 55, so the start at 40 can be found only by
    // walking back. A track that went forward alone would report frame 55 as the start.
    note(55, 10) = 0.9f;  // the peak sits inside the span
    NoteDecodeParams p;
    p.infer_notes = true;
    const auto notes = decode(note, onset, p);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].start_ms, ms_of_frame(40));
    EXPECT_EQ(notes[0].end_ms, ms_of_frame(69));
    EXPECT_EQ(notes[0].pitch, 31);
}

TEST(Decoding, MalformedInputGivesNoNotes) {
    struct Case {
        const char* name;
        std::size_t note_values, onset_values;
        std::uint8_t lowest, highest;
    };
    // Every case must succeed with an empty list, not fail. 87 values make no whole frame, and a
    // highest pitch of 20 lies just below key 0, where an unsigned 20 - 21 would wrap to a huge
    // key.
    const Case cases[] = {
        {"note shorter than a frame", 87, 88 * 50, 21, 108},
        {"onset shorter than a frame", 88 * 50, 0, 21, 108},
        {"inverted range", 88 * 50, 88 * 50, 70, 60},
        {"highest at 20", 88 * 50, 88 * 50, 0, 20},
        {"range above the keyboard", 88 * 50, 88 * 50, 109, 127},
    };
    for (const auto& c : cases) {
        KeyActivations a;
        a.note.assign(c.note_values, 0.9f);
        a.onset.assign(c.onset_values, 0.0f);
        // All keys get an onset at frame 10, so with a usable range and matrix there would be
        // notes and an empty result means something. The size test keeps the loop off the empty
        // onset matrix.
        for (std::size_t i = 10 * 88; i < 11 * 88 && i < a.onset.size(); ++i) a.onset[i] = 0.9f;
        NoteDecodeParams p;
        p.lowest_midi = c.lowest;
        p.highest_midi = c.highest;
        auto got = basic_pitch::decode_notes(a, p, nullptr);
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_TRUE(got->empty()) << c.name;
    }
}

TEST(Decoding, KeyRangeLimitsNotes) {
    Matrix note(60), onset(60);
    for (std::size_t k : {std::size_t{0}, std::size_t{39}, std::size_t{87}}) {
        note.fill(k, 10, 30, 0.8f);
        onset(10, k) = 0.9f;
    }
    struct Case {
        std::uint8_t lowest, highest;
        std::vector<int> pitches;
    };
    // The pitch range is inclusive and is clipped to the keyboard: 0 to 21 still reaches key 0,
    // and 100 to 127 still reaches key 87. 61 to 107 lies strictly between the sounding keys. All
    // notes start together, so the sort leaves them in pitch order.
    const Case cases[] = {
        {21, 108, {21, 60, 108}}, {60, 60, {60}}, {0, 21, {21}}, {100, 127, {108}}, {61, 107, {}}};
    for (const auto& c : cases) {
        NoteDecodeParams p;
        p.lowest_midi = c.lowest;
        p.highest_midi = c.highest;
        std::vector<int> pitches;
        for (const auto& n : decode(note, onset, p)) pitches.push_back(n.pitch);
        EXPECT_EQ(pitches, c.pitches) << int(c.lowest) << ".." << int(c.highest);
    }
}

TEST(Decoding, MatricesOfDifferentLengthsUseTheShorter) {
    Matrix note(60), onset(40);
    note.fill(20, 10, 30, 0.8f);
    onset(10, 20) = 0.9f;
    note.fill(30, 45, 58, 0.8f);  // past the onset matrix
    // Both matrices are cut to 40 frames, so the span at 45 to 57 is out of reach and one note
    // remains, on key 20, which is pitch 41.
    const auto notes = decode(note, onset);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].pitch, 41);
}

TEST(Decoding, CancelledBeforeStart) {
    auto flag = CancelFlag::create();
    flag->cancel();
    // Silent matrices would decode to an empty success, so the error below can come only from the
    // flag.
    Matrix note(30), onset(30);
    auto got = basic_pitch::decode_notes(test::activations(note, onset), defaults(), flag.get());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, PitchErrorCode::Cancelled);
    auto peaks = onsets::pick_peaks(onset.values, 300, {}, 0.5f, flag.get());
    EXPECT_FALSE(peaks.has_value());
}

TEST(Peaks, CandidatesAndTheirOrder) {
    Matrix o(10);
    o(0, 5) = 0.9f;   // first frame: never
    o(9, 5) = 0.9f;   // last frame: never
    o(3, 5) = 0.5f;   // at the threshold: kept
    o(3, 7) = 0.49f;  // below
    o(5, 7) = 0.8f;
    o(6, 7) = 0.8f;   // a plateau is no peak
    o(7, 2) = 0.7f;
    o(7, 9) = 0.6f;
    o(2, 9) = 0.6f;
    o(1, 9) = 0.6f;   // 2 is not above 1
    auto got = onsets::pick_peaks(o.values, 10, {}, 0.5f, nullptr);
    ASSERT_TRUE(got.has_value());
    // Candidates run from the last frame to the first and, within a frame, from the highest key to
    // the lowest. Tracking depends on this order, since a later onset must claim its energy before
    // an earlier one on the same key.
    const std::vector<onsets::OnsetCandidate> expected = {{7, 9}, {7, 2}, {3, 5}};
    EXPECT_EQ(*got, expected);
    // Both ends of the key range are inclusive. Keys 3 to 8 leave out the peaks on keys 2 and 9,
    // and key 7 has a plateau and a value below the threshold but no peak.
    auto limited = onsets::pick_peaks(o.values, 10, {3, 8}, 0.5f, nullptr);
    EXPECT_EQ(*limited, (std::vector<onsets::OnsetCandidate>{{3, 5}}));
    // With two frames, each is either the first or the last, so no frame has a neighbour on both
    // sides.
    EXPECT_TRUE(onsets::pick_peaks(o.values, 2, {}, 0.5f, nullptr)->empty());
}

TEST(InferredOnsets, RaisedWhereNotesRiseSteeply) {
    Matrix note(10), onset(10);
    note(1, 4) = 0.9f;           // frames 0 and 1 never count
    // The rise of a cell is the smaller of its differences to the one and the two frames before
    // it, so a held note shows a rise in its first frame and 0 afterwards.
    note.fill(4, 5, 10, 0.8f);   // rise at frame 5: min(0.8 - 0, 0.8 - 0) = 0.8
    note.fill(6, 6, 10, 0.4f);   // rise at frame 6: 0.4
    note(7, 8) = 0.2f;
    note(8, 8) = 0.3f;           // 0.2 at frame 7, min(0.1, 0.3) = 0.1 at frame 8
    onset(2, 30) = 0.6f;         // the largest onset
    auto raised = onsets::infer_onsets(note.values, onset.values, 10, {}, true, nullptr);
    ASSERT_TRUE(raised.has_value());
    Matrix expected = onset;
    expected(5, 4) = 0.6f;
    // Rises are scaled so that the largest, 0.8, maps to the largest onset, 0.6: a rise of 0.4
    // becomes 0.3. Had frame 1 counted, its 0.9 would have changed every scaled value. The onset
    // on key 30 stays, although that key has no rise.
    expected(6, 6) = 0.4f / 0.8f * 0.6f;
    expected(7, 8) = 0.2f / 0.8f * 0.6f;
    expected(8, 8) = (0.3f - 0.2f) / 0.8f * 0.6f;
    EXPECT_EQ(*raised, expected.values);

    auto off = onsets::infer_onsets(note.values, onset.values, 10, {}, false, nullptr);
    EXPECT_EQ(*off, onset.values);
    Matrix silent(10);
    auto no_onsets = onsets::infer_onsets(note.values, silent.values, 10, {}, true, nullptr);
    EXPECT_EQ(*no_onsets, silent.values) << "no onset activation: nothing to scale by";
    auto outside = onsets::infer_onsets(note.values, onset.values, 10, {10, 87}, true, nullptr);
    EXPECT_EQ(*outside, onset.values) << "keys outside the range stay";
}

// The scan the indexed maximum replaces, over a random matrix that E-clearing changes.
TEST(StrongestRemaining, IndexAgreesWithTheScanAsEnergyIsCleared) {
    // The fixed seed makes every run use the same matrices, so a reported round and step can be
    // reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        const std::size_t frames = 1 + rng() % 400;
        KeyRange keys;
        keys.lo = rng() % 88;
        // The upper key is inclusive and stays at or below 87, so the range holds at least one
        // key.
        keys.hi = keys.lo + rng() % (88 - keys.lo);
        Matrix note(frames);
        // Few distinct levels so that ties are common; now and then a value that is not a number.
        for (auto& v : note.values) {
            const auto r = rng() % 100;
            v = r < 2 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(r % 8) / 8.0f;
        }
        Matrix energy = note;
        decoder::RemainingEnergyIndex index(energy.values, frames, keys);
        NoteDecodeParams p;
        // Minimum lengths from 0 to 11 let some tracks yield a note and others be dropped. The
        // index has to follow the clearing in both cases.
        p.inferred_min_frames = rng() % 12;
        std::vector<TranscribedNote> notes;
        for (int step = 0; step < 200; ++step) {
            const auto scanned = decoder::strongest_remaining(energy.values, frames, keys, nullptr);
            ASSERT_TRUE(scanned.has_value());
            const auto indexed = index.strongest();
            ASSERT_EQ(scanned->has_value(), indexed.has_value());
            if (!indexed) break;
            ASSERT_EQ((*scanned)->frame, indexed->frame) << "round " << round << " step " << step;
            ASSERT_EQ((*scanned)->key, indexed->key) << "round " << round << " step " << step;
            // Once the strongest value is 0, no energy is left to track, so the round ends before
            // the 200-step limit.
            if (!(indexed->value > 0.0f)) break;
            auto touched = decoder::track_from_peak({note.values, energy.values, frames}, indexed->frame,
                                                    indexed->key, p, nullptr, notes);
            ASSERT_TRUE(touched.has_value());
            // The index keeps maxima of an energy matrix that tracking changes underneath it. It
            // must be told which part was touched before the next query, or it could return a peak
            // that has already been cleared.
            index.refresh(*touched);
        }
    }
}

TEST(StrongestRemaining, TiesGoToTheEarliestFrameThenTheLowestKey) {
    Matrix e(5);
    e(3, 10) = 0.7f;
    e(3, 2) = 0.7f;
    e(4, 1) = 0.7f;
    auto got = decoder::strongest_remaining(e.values, 5, {}, nullptr);
    EXPECT_EQ(**got, (decoder::EnergyPeak{3, 2, 0.7f}));
    EXPECT_FALSE(decoder::strongest_remaining(e.values, 0, {}, nullptr)->has_value());
    EXPECT_FALSE(decoder::strongest_remaining(e.values, 5, {10, 9}, nullptr)->has_value());
    // The scan meets this cell first. A running maximum seeded with it would stay not a number,
    // because each later comparison would be false, so such values must be passed over.
    e(0, 0) = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(**decoder::strongest_remaining(e.values, 5, {}, nullptr), (decoder::EnergyPeak{3, 2, 0.7f}));
}

// decode_notes with the indexed maximum against the same steps driven by the plain scan.
TEST(Decoding, InferredNotesMatchTheScanningDecoder) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    for (int round = 0; round < 12; ++round) {
        const std::size_t frames = 50 + rng() % 500;
        Matrix note(frames), onset(frames);
        for (std::size_t k = 0; k < 88; ++k) {
            // Each key gets spans of 3 to 42 frames that do not overlap, separated by gaps of 0 to
            // 59 frames. About half of them receive an onset; the others are left for the inferred
            // pass.
            std::size_t f = rng() % 40;
            while (f < frames) {
                const std::size_t len = 3 + rng() % 40;
                note.fill(k, f, std::min(frames, f + len), 0.2f + 0.7f * level(rng));
                if (rng() % 2) onset(f, k) = level(rng);
                f += len + rng() % 60;
            }
        }
        NoteDecodeParams p;
        p.infer_notes = true;
        p.infer_onsets = round % 2 == 0;
        const auto got = decode(note, onset, p);

        const KeyRange keys;
        auto adjusted = onsets::infer_onsets(note.values, onset.values, frames, keys, p.infer_onsets, nullptr);
        auto candidates = onsets::pick_peaks(*adjusted, frames, keys, p.onset_threshold, nullptr);
        // Tracking clears the copy while the note matrix stays intact, since note values are still
        // needed after their energy is gone.
        std::vector<float> energy = decoder::copy_energy(note.values, frames);
        std::vector<TranscribedNote> expected;
        const decoder::Tracking t{note.values, energy, frames};
        // All onset candidates are tracked before any leftover peak is taken. Mixing the two
        // passes would let inferred notes claim energy that belongs to an onset.
        for (const auto& c : *candidates) ASSERT_TRUE(decoder::track_from_onset(t, c.frame, c.key, p, nullptr, expected));
        while (true) {
            auto peak = *decoder::strongest_remaining(energy, frames, keys, nullptr);
            // The loop relies on each track clearing at least its own peak, even when the note is
            // too short to keep; otherwise the same cell would be found again without end. It
            // stops once the strongest value no longer exceeds the frame threshold.
            if (!peak || !(peak->value > p.frame_threshold)) break;
            ASSERT_TRUE(decoder::track_from_peak(t, peak->frame, peak->key, p, nullptr, expected));
        }
        decoder::sort_notes(expected);
        EXPECT_EQ(got, expected) << "round " << round;
        // Two empty lists would also be equal, so a minimum number of notes is required for the
        // comparison to count.
        EXPECT_GT(got.size(), 10u);
    }
}

}  // namespace
}  // namespace velmora::pitch
