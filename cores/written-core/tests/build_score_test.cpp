/*
 * Checks how a project's raw notes become a written score, and checks the helpers behind that
 * step. Most score tests follow one path: project_of builds a project from N values, build_score
 * converts it, and notes_in or rests_in pulls one measure's items out for comparison. Tests that
 * need a key, tempo, grid, origin or chords set them between the first two steps, because
 * build_score reads them from the project. The later tests call the rounding, chord label and
 * staff track functions directly. Each test builds its own data, so none depends on another having
 * run.
 */
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/written/build_score.hpp"

namespace velmora::written {
namespace {

using project::Grid;
using project::Hand;
using project::Project;
using score::ScoreNote;
using score::ScoreRest;
using score::StaffLetter;

// A note of the fixture: hand, pitch, start and end in ticks, detected (with a confidence) or not.
struct N {
    // Braced values follow this order: start, end, pitch, hand, detected. With the last two left
    // out, a note belongs to the right hand and carries no confidence.
    std::uint64_t start, end;
    std::uint8_t pitch;
    Hand hand = Hand::Right;
    bool detected = false;
};

// 960 ticks per quarter, 4/4, 8 measures, Sixteenth grid.
Project project_of(std::initializer_list<N> notes) {
    Project p = Project::create("Study");
    for (const auto& n : notes) {
        project::Note note;
        note.start = n.start;
        note.end = n.end;
        note.pitch = n.pitch;
        note.velocity = 90;
        note.hand = n.hand;
        // A set confidence is the only thing that marks a note as detected here. Notes entered by
        // hand leave it empty, and the chord test below depends on that difference.
        if (n.detected) note.confidence = 0.8f;
        p.add_note(note);
    }
    p.normalize_notes();
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void and
    // this one returns the project.
    EXPECT_TRUE(p.validate().has_value());
    return p;
}

// Returns copies in item order, so a tied note shows up as one entry per written piece. A measure
// index out of range throws through at() instead of reading past the end.
std::vector<ScoreNote> notes_in(const score::WrittenScore& w, std::size_t measure) {
    std::vector<ScoreNote> out;
    for (const auto& item : w.score.parts.at(0).measures.at(measure).items) {
        if (const auto* n = std::get_if<ScoreNote>(&item)) out.push_back(*n);
    }
    return out;
}

// (staff, voice, start, duration) of the rests of a measure, in item order.
using RestKey = std::tuple<int, int, std::uint32_t, std::uint32_t>;
// A rest is reduced to a tuple so that a whole measure compares in one step. Order counts in that
// comparison: staff 1 comes before staff 2 in the expected lists.
std::vector<RestKey> rests_in(const score::WrittenScore& w, std::size_t measure) {
    std::vector<RestKey> out;
    for (const auto& item : w.score.parts.at(0).measures.at(measure).items) {
        if (const auto* r = std::get_if<ScoreRest>(&item)) out.emplace_back(r->staff, r->voice, r->start, r->duration);
    }
    return out;
}

TEST(WrittenScore, EmptyProjectRestsInBothStaves) {
    const auto w = build_score(project_of({}));
    ASSERT_EQ(w.score.parts.size(), 1u);
    const auto& part = w.score.parts[0];
    EXPECT_EQ(part.id, "P1");
    EXPECT_EQ(part.name, "Keyboard");
    EXPECT_EQ(part.midi_program, 0);
    EXPECT_EQ(w.score.title, "Study");
    ASSERT_EQ(part.measures.size(), 8u);
    for (std::size_t m = 0; m < 8; ++m) {
        // An empty 4/4 measure is 4 * 960 = 3840 ticks, written as one whole-measure rest per
        // staff: voice 1 on the upper staff and voice 2 on the lower.
        EXPECT_EQ(rests_in(w, m), (std::vector<RestKey>{{1, 1, 0, 3840}, {2, 2, 0, 3840}})) << m;
        EXPECT_EQ(part.measures[m].number, std::to_string(m + 1));
        EXPECT_EQ(part.measures[m].attributes.divisions, 960);
        EXPECT_EQ(part.measures[m].attributes.beats, 4);
        EXPECT_EQ(part.measures[m].attributes.beat_type, 4);
        EXPECT_EQ(part.measures[m].attributes.key_mode, score::KeyMode::None);
        EXPECT_EQ(score::staff_count(part.measures[m]), 2);
        // Only the fifth measure asks for a new system. The others must hold no value at all,
        // which is not the same as holding false.
        EXPECT_EQ(part.measures[m].new_system, m == 4 ? std::optional<bool>(true) : std::nullopt);
    }
    // Sixteen rests took ids 1..16; the table has an empty entry for each.
    EXPECT_EQ(w.score.next_element_id, 17u);
    // Seventeen entries: index 0, which no element uses, plus ids 1 to 16. All are zero because a
    // rest comes from no project note.
    EXPECT_EQ(w.items.note_ids, std::vector<std::uint64_t>(17, 0));
    ASSERT_EQ(w.timeline.segments.size(), 8u);
    EXPECT_EQ(w.timeline.segments[7], (score::TimelineSegment{26880, 30720}));
}

TEST(WrittenScore, NoteAcrossABarLineIsTied) {
    // The note runs from the fourth beat of measure 1 (3 * 960 = 2880) to one beat past the bar
    // line at 3840, so 4800 - 2880 = 1920 ticks split into 960 and 960.
    const auto p = project_of({{2880, 4800, 60}});
    const auto w = build_score(p);
    const auto first = notes_in(w, 0);
    const auto second = notes_in(w, 1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].start, 2880u);
    EXPECT_EQ(first[0].duration, 960u);
    EXPECT_TRUE(first[0].tie_start);
    EXPECT_FALSE(first[0].tie_stop);
    EXPECT_EQ(second[0].start, 0u);
    EXPECT_EQ(second[0].duration, 960u);
    EXPECT_FALSE(second[0].tie_start);
    EXPECT_TRUE(second[0].tie_stop);
    EXPECT_EQ(first[0].velocity, 90);
    // Both pieces come from the one note; the lowest element id is the first piece.
    EXPECT_EQ(w.items.note_of(first[0].id), p.notes[0].id);
    EXPECT_EQ(w.items.note_of(second[0].id), p.notes[0].id);
    EXPECT_EQ(w.items.index_of_note(p.notes[0].id), first[0].id);
    // Rests fill the rest of voice 1 around the pieces.
    EXPECT_EQ(rests_in(w, 0), (std::vector<RestKey>{{1, 1, 0, 2880}, {2, 2, 0, 3840}}));
    EXPECT_EQ(rests_in(w, 1), (std::vector<RestKey>{{1, 1, 960, 2880}, {2, 2, 0, 3840}}));
}

TEST(WrittenScore, FiveSixteenthsAreAQuarterTiedToASixteenth) {
    // 1200 ticks are five steps of 240, and no single note value is that long. The longest value
    // that fits, 960, comes first and the remaining 240 is tied to it.
    const auto w = build_score(project_of({{0, 1200, 67}}));
    const auto pieces = notes_in(w, 0);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].duration, 960u);
    EXPECT_TRUE(pieces[0].tie_start);
    EXPECT_EQ(pieces[1].start, 960u);
    EXPECT_EQ(pieces[1].duration, 240u);
    EXPECT_TRUE(pieces[1].tie_stop);
    EXPECT_FALSE(pieces[1].tie_start);
    // The silence after it (2640 ticks) is cut longest first: a half and a dotted eighth.
    EXPECT_EQ(rests_in(w, 0), (std::vector<RestKey>{{1, 1, 1200, 1920}, {1, 1, 3120, 720}, {2, 2, 0, 3840}}));
}

TEST(WrittenScore, DetectedChordTakesItsMiddleNotesDuration) {
    // Ends 960, 1440 and 1920: sorted longest first, the middle note ends at 1440.
    const auto detected = build_score(project_of({{0, 960, 60, Hand::Right, true},
                                                  {0, 1440, 64, Hand::Right, true},
                                                  {0, 1920, 67, Hand::Right, true}}));
    const auto pieces = notes_in(detected, 0);
    ASSERT_EQ(pieces.size(), 3u);
    // All three notes start together and are all detected, so 960 and 1920 both give way to the
    // middle value of 1440. Equal spans can then share a voice as one chord.
    for (const auto& n : pieces) {
        EXPECT_EQ(n.duration, 1440u);
        EXPECT_EQ(n.voice, 1) << "one value, one voice";
    }
    // With one note entered by hand the three durations stay and take three voices.
    const auto mixed = build_score(project_of({{0, 960, 60, Hand::Right, true},
                                               {0, 1440, 64, Hand::Right, false},
                                               {0, 1920, 67, Hand::Right, true}}));
    auto kept = notes_in(mixed, 0);
    // Sorting longest first makes the checks independent of item order. It also matches the way
    // voices are given out: 1920 gets voice 1, 1440 voice 3 and 960 voice 5, all odd on the upper
    // staff.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.duration > b.duration; });
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].duration, 1920u);
    EXPECT_EQ(kept[0].voice, 1);
    EXPECT_EQ(kept[1].duration, 1440u);
    EXPECT_EQ(kept[1].voice, 3);
    EXPECT_EQ(kept[2].duration, 960u);
    EXPECT_EQ(kept[2].voice, 5);
    // A detected note is cut at the next onset.
    const auto legato = build_score(project_of({{0, 1920, 60, Hand::Right, true}, {960, 1920, 62, Hand::Right, true}}));
    // The first note was held to 1920 but the next begins at 960, so it is shortened to 960.
    // Without the cut the two would overlap and could not both stay in voice 1.
    const auto cut = notes_in(legato, 0);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].duration, 960u);
    EXPECT_EQ(cut[0].voice, 1);
    EXPECT_EQ(cut[1].voice, 1);
}

TEST(WrittenScore, VoicesPerStaff) {
    const auto w = build_score(project_of({
        {0, 960, 72},                    // upper, quarter
        {0, 1920, 76},                   // upper, half: a second voice
        {960, 1920, 74},                 // upper: voice 1 is free again at 960
        {0, 3840, 48, Hand::Left},       // lower, whole
        {0, 960, 43, Hand::Left},        // lower, quarter: second lower voice
        {0, 960, 40, Hand::Left},        // same span as the previous note: same voice
    }));
    // Length decides before input order: the half note 76 takes voice 1 although it is listed
    // second. The quarter 72 goes to voice 3, and 74 reuses that voice because 72 ends at 960,
    // just where 74 starts.
    std::vector<std::tuple<int, int, std::uint8_t>> voices;  // staff, voice, MIDI key
    for (const auto& n : notes_in(w, 0)) {
        // The key is worked out from the written letter, accidental and octave, so a wrong
        // spelling that changes the sound would fail here too.
        voices.emplace_back(n.staff, n.voice, static_cast<std::uint8_t>(n.pitch.midi_key()));
    }
    std::sort(voices.begin(), voices.end());
    const std::vector<std::tuple<int, int, std::uint8_t>> expected = {
        {1, 1, 76}, {1, 3, 72}, {1, 3, 74}, {2, 2, 48}, {2, 4, 40}, {2, 4, 43}};
    EXPECT_EQ(voices, expected);
    // Each voice rests after its last note: a half in voices 1 and 3, a dotted half in voice 4;
    // voice 2 sounds the whole measure.
    EXPECT_EQ(rests_in(w, 0), (std::vector<RestKey>{{1, 1, 1920, 1920}, {1, 3, 1920, 1920}, {2, 4, 960, 2880}}));
}

// Two voices holding one pitch together: a chord cannot hold a pitch twice (a reader pairs
// ties by pitch within a voice and loses one), so the second note takes a voice of its own
// and the chord's other notes stay together.
TEST(WrittenScore, UnisonOfOneSpanTakesItsOwnVoice) {
    const auto w = build_score(project_of({
        {2880, 4800, 64},  // E4 twice from the fourth beat over the barline, with G4
        {2880, 4800, 64},
        {2880, 4800, 67},
        {0, 2880, 60},
    }));
    std::vector<std::tuple<int, std::uint8_t, bool>> first;  // voice, MIDI key, tie start
    for (const auto& n : notes_in(w, 0)) first.emplace_back(n.voice, static_cast<std::uint8_t>(n.pitch.midi_key()), n.tie_start);
    std::sort(first.begin(), first.end());
    // Voice 1 holds 60 until tick 2880 and is then free for the chord of 64 and 67. Only the
    // doubled 64 moves to voice 3. The three notes that cross the bar line start a tie; 60 does
    // not.
    EXPECT_EQ(first, (std::vector<std::tuple<int, std::uint8_t, bool>>{{1, 60, false}, {1, 64, true}, {1, 67, true}, {3, 64, true}}));
    std::vector<std::tuple<int, std::uint8_t, bool>> second;  // voice, MIDI key, tie stop
    for (const auto& n : notes_in(w, 1)) second.emplace_back(n.voice, static_cast<std::uint8_t>(n.pitch.midi_key()), n.tie_stop);
    std::sort(second.begin(), second.end());
    // After the bar line each piece must be in the same voice as its first half, or the tie would
    // have no partner to end on.
    EXPECT_EQ(second, (std::vector<std::tuple<int, std::uint8_t, bool>>{{1, 64, true}, {1, 67, true}, {3, 64, true}}));
}

TEST(WrittenScore, SpellingFollowsTheKeySignature) {
    struct Case {
        std::optional<project::TonalKey> key;
        std::uint8_t pitch;
        StaffLetter letter;
        int accidental, octave;
    };
    // Pitch 70 is A sharp with no key or one sharp, but B flat with one flat. Pitch 61 is D flat
    // with three flats, yet C sharp in a minor key with an empty signature. The last two rows pin
    // the octave change between B and C: 59 is B3 and 60 is C4.
    const Case cases[] = {
        {std::nullopt, 70, StaffLetter::A, 1, 4},
        {project::TonalKey{5, false, -1}, 70, StaffLetter::B, -1, 4},
        {project::TonalKey{7, false, 1}, 70, StaffLetter::A, 1, 4},
        {project::TonalKey{3, false, -3}, 61, StaffLetter::D, -1, 4},
        {project::TonalKey{9, true, 0}, 61, StaffLetter::C, 1, 4},
        {std::nullopt, 60, StaffLetter::C, 0, 4},
        {std::nullopt, 59, StaffLetter::B, 0, 3},
    };
    for (const auto& c : cases) {
        auto p = project_of({{0, 960, c.pitch}});
        p.key = c.key;
        const auto w = build_score(p);
        const auto pieces = notes_in(w, 0);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(pieces[0].pitch.letter, c.letter) << int(c.pitch);
        EXPECT_EQ(pieces[0].pitch.accidental, c.accidental) << int(c.pitch);
        EXPECT_EQ(pieces[0].pitch.octave, c.octave) << int(c.pitch);
        const auto& a = w.score.parts[0].measures[0].attributes;
        EXPECT_EQ(a.key_fifths, c.key ? c.key->fifths : 0);
        // A missing key and a key without accidentals both give zero fifths, so only the mode
        // tells them apart: None for the first, Major or Minor for the second.
        EXPECT_EQ(a.key_mode, !c.key ? score::KeyMode::None
                              : c.key->minor ? score::KeyMode::Minor
                                             : score::KeyMode::Major);
    }
}

TEST(WrittenScore, TempoMarksAtTheirOffsets) {
    auto p = project_of({});
    // Tempos are microseconds per quarter, so the mark is 60,000,000 divided by the value: 500000
    // gives 120 and 400000 gives 150. The last change falls at 17280, which is 1920 ticks into
    // measure index 4 (15360 to 19200).
    const project::Tempo tempos[] = {{0, 500000}, {9600, 400000}, {9600 + 3840 * 2, 666667}};
    p.clock = *project::ClockData::create(960, tempos, {});
    const auto w = build_score(p);
    const auto& measures = w.score.parts[0].measures;
    ASSERT_EQ(measures[0].directions.size(), 1u);
    EXPECT_EQ(measures[0].directions[0].beat_unit, "quarter");
    EXPECT_EQ(measures[0].directions[0].per_minute, "120");
    EXPECT_EQ(measures[0].directions[0].position, 0u);
    // A mark is written only where the tempo changes; a measure that merely continues the old
    // tempo gets none.
    EXPECT_TRUE(measures[1].directions.empty());
    // Measure 3 (index 2) runs 7680..11520: the change at 9600 sits 1920 ticks in.
    ASSERT_EQ(measures[2].directions.size(), 1u);
    EXPECT_EQ(measures[2].directions[0].per_minute, "150");
    EXPECT_EQ(measures[2].directions[0].position, 1920u);
    ASSERT_EQ(measures[4].directions.size(), 1u);
    EXPECT_EQ(measures[4].directions[0].per_minute, "90") << "89.99996 is written with two digits at most";
    EXPECT_EQ(measures[4].directions[0].position, 1920u);
    // Reads the number back out of the written mark. Exact comparison works because 150 has an
    // exact float value.
    EXPECT_EQ(score::metronome::quarter_bpm(measures[2].directions[0]), 150.0f);
}

TEST(WrittenScore, FirstMeasureShowsTempoSetBeforeIt) {
    auto p = project_of({});
    const project::Tempo tempos[] = {{0, 500000}, {960, 600000}};
    p.clock = *project::ClockData::create(960, tempos, {});
    p.score_origin = 1920;  // no note before it: no lead-in measures
    const auto w = build_score(p);
    const auto& first = w.score.parts[0].measures[0];
    // Both tempos are set before the score begins at 1920, so both land on position 0 of the first
    // measure. They keep their time order, which leaves the one in force, 60,000,000 / 600000 =
    // 100, last.
    ASSERT_EQ(first.directions.size(), 2u);
    EXPECT_EQ(first.directions[0].position, 0u);
    EXPECT_EQ(first.directions[1].position, 0u);
    EXPECT_EQ(first.directions[1].per_minute, "100");
    EXPECT_EQ(w.timeline.segments.front(), (score::TimelineSegment{1920, 5760})) << "shifted to the first measure";
}

TEST(WrittenScore, LeadInMeasureIsPartialAndImplicit) {
    auto p = project_of({{0, 480, 60}});
    // The note at tick 0 lies before the origin, so a measure is put in front to hold it. It
    // covers only 0 to 1920, half of a normal 4/4 measure.
    p.score_origin = 1920;
    const auto w = build_score(p);
    const auto& measures = w.score.parts[0].measures;
    EXPECT_TRUE(measures[0].implicit);
    EXPECT_FALSE(measures[1].implicit);
    EXPECT_EQ(w.timeline.segments[0], (score::TimelineSegment{0, 1920}));
    EXPECT_EQ(w.timeline.segments[1], (score::TimelineSegment{1920, 5760}));
    // Rests fill the shortened measure and no more: 1920 - 480 = 1440 after the note on the upper
    // staff, and 1920 on the empty lower one.
    EXPECT_EQ(rests_in(w, 0), (std::vector<RestKey>{{1, 1, 480, 1440}, {2, 2, 0, 1920}}));
}

TEST(WrittenScore, NotesSnapToTheGrid) {
    // 130 → 240 (halfway 120 rounds up), 1190 → 1200; a tiny note lasts at least one step.
    const auto w = build_score(project_of({{130, 1190, 60}, {2000, 2001, 62}}));
    // Start and end are rounded separately, so the first note lasts 1200 - 240 = 960. For the
    // second, 2000 and 2001 both round to 1920; its length would be zero and is raised to one step
    // of 240.
    const auto pieces = notes_in(w, 0);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].start, 240u);
    EXPECT_EQ(pieces[0].duration, 960u);
    EXPECT_EQ(pieces[1].start, 1920u);
    EXPECT_EQ(pieces[1].duration, 240u);
}

TEST(WrittenScore, TripletGridWritesTripletValues) {
    auto p = project_of({{0, 320, 60}, {320, 640, 62}, {640, 960, 64}});
    // The triplet step is 960 / 6 = 160, so onsets 320 and 640 stay where they are. The sixteenth
    // grid would pull them to 240 and 720.
    p.grid = Grid::Triplet;
    const auto w = build_score(p);
    const auto pieces = notes_in(w, 0);
    ASSERT_EQ(pieces.size(), 3u);
    for (const auto& n : pieces) EXPECT_EQ(n.duration, 320u);
}

TEST(Quantize, GridStepsAndRounding) {
    EXPECT_EQ(grid_step(Grid::Eighth, 960), 480u);
    EXPECT_EQ(grid_step(Grid::Sixteenth, 960), 240u);
    EXPECT_EQ(grid_step(Grid::ThirtySecond, 960), 120u);
    EXPECT_EQ(grid_step(Grid::Triplet, 960), 160u);
    // An eighth of one tick would come to zero, so the step never drops below 1. In the next check
    // 100 / 6 is 16.67 and rounds to 17.
    EXPECT_EQ(grid_step(Grid::ThirtySecond, 1), 1u);
    EXPECT_EQ(grid_step(Grid::Triplet, 100), 17u);

    // Measures of 1000 ticks are not a multiple of 240, which shows that the grid starts afresh at
    // each bar line instead of running on from tick 0.
    const project::Measure measures[] = {{0, 1000, {0, 4, 4}, false}, {1000, 2000, {0, 4, 4}, false}};
    struct Case {
        std::uint64_t tick, step, expected;
    };
    // Tick 999 with step 600 would round to 1200 but stops at the bar line, 1000. Tick 1121 is 121
    // past its bar line, so it goes up to 1000 + 240. Beyond the last measure the count goes on
    // from its end: 2121 becomes 2240. A step of zero returns the tick unchanged.
    const Case cases[] = {
        {0, 240, 0},       {119, 240, 0},     {120, 240, 240},   {959, 240, 960},   {990, 240, 960},
        {999, 600, 1000},  {1000, 240, 1000}, {1121, 240, 1240}, {1999, 240, 1960}, {1999, 2, 2000},
        {2000, 240, 2000}, {2121, 240, 2240},
        {5, 0, 5},
    };
    for (const auto& c : cases) EXPECT_EQ(quantize_tick(measures, c.tick, c.step), c.expected) << c.tick;
    // With no measures the grid counts from tick 0.
    EXPECT_EQ(quantize_tick({}, 130, 240), 240u);
}

// Arguments are the duration, the grid step, the ticks per quarter and the grid. A duration must
// be a multiple of the step and also equal a plain, dotted or, on the triplet grid, triplet value.
TEST(Quantize, FittingDurations) {
    EXPECT_TRUE(fits_note_value(960, 240, 960, Grid::Sixteenth));
    EXPECT_TRUE(fits_note_value(1440, 240, 960, Grid::Sixteenth));
    EXPECT_FALSE(fits_note_value(1200, 240, 960, Grid::Sixteenth)) << "five sixteenths have no value";
    EXPECT_FALSE(fits_note_value(320, 240, 960, Grid::Sixteenth)) << "not a multiple of the step";
    EXPECT_TRUE(fits_note_value(320, 160, 960, Grid::Triplet));
    EXPECT_TRUE(fits_note_value(640, 160, 960, Grid::Triplet));
    EXPECT_FALSE(fits_note_value(800, 160, 960, Grid::Triplet)) << "a 5:4 value is not a triplet";
    // The same 320 ticks pass on the triplet grid above. Here they are two whole steps, yet
    // refused, because triplet values count only when the grid is Triplet.
    EXPECT_FALSE(fits_note_value(320, 160, 960, Grid::Eighth));
}

TEST(PitchName, LetterAccidentalAndRest) {
    struct Case {
        const char* text;
        bool ok;
        StaffLetter letter;
        int accidental;
        const char* rest;
    };
    // The first character is the letter in either case, and one accidental may follow, as b, # or
    // the Unicode sign. In "bbm" the first b is therefore the note and the second the flat. Text
    // not starting with A to G fails, and the last fields of those rows are never compared.
    const Case cases[] = {
        {"Am7", true, StaffLetter::A, 0, "m7"},        {"bbm", true, StaffLetter::B, -1, "m"},
        {"F#7", true, StaffLetter::F, 1, "7"},         {"E\u266Dmaj7", true, StaffLetter::E, -1, "maj7"},
        {"G\u266F", true, StaffLetter::G, 1, ""},      {"c", true, StaffLetter::C, 0, ""},
        {"H7", false, StaffLetter::A, 0, ""},          {"", false, StaffLetter::A, 0, ""},
        {"#", false, StaffLetter::A, 0, ""},
    };
    for (const auto& c : cases) {
        const auto parsed = pitch_name::parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->letter, c.letter) << c.text;
        EXPECT_EQ(parsed->accidental, c.accidental) << c.text;
        EXPECT_EQ(parsed->rest, c.rest) << c.text;
    }
}

TEST(HarmonyItems, OnePerPlacedChordWhoseLabelParses) {
    auto p = project_of({});
    p.chords = {
        {0, 1920, "Am7/G", 1.0f},          {1920, 3840, "H7", 1.0f},          {3840, 5760, "Bbmaj(add4)", 1.0f},
        {5760, 7680, "C6/9", 1.0f},         {7680, 9600, "F#m7(b5)", 1.0f},    {9600, 11520, "Cxyz", 1.0f},
        {11520, 13440, "D<&>", 1.0f},      {13440, 15360, "G7sus4", 1.0f},
    };
    const auto w = build_score(p);
    const auto items = harmony_items(p, w);
    // "H7", "Cxyz" and "D<&>" yield nothing: one has no valid root, the others a suffix that is
    // not recognised. Skipped chords leave no gap, so items[1] is the third chord.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].kind_value, "minor-seventh");
    EXPECT_EQ(items[0].kind_text, "m7");
    EXPECT_EQ(items[0].measure_index, 0u);
    EXPECT_EQ(items[0].offset, 0u);
    EXPECT_EQ(items[0].root_step, StaffLetter::A);
    EXPECT_EQ(items[0].bass_step, StaffLetter::G);

    EXPECT_EQ(items[1].kind_value, "major");
    EXPECT_EQ(items[1].kind_text, "maj(add4)") << "the suffix as typed";
    EXPECT_EQ(items[1].root_step, StaffLetter::B);
    EXPECT_EQ(items[1].root_alter, -1);
    EXPECT_EQ(items[1].measure_index, 1u);
    EXPECT_EQ(items[1].offset, 0u);

    // The slash still ends the suffix, so the text is "6" and the 9 appears neither there nor as a
    // bass.
    EXPECT_EQ(items[2].kind_value, "major");
    EXPECT_EQ(items[2].kind_text, "6");
    EXPECT_EQ(items[2].measure_index, 1u);
    EXPECT_EQ(items[2].offset, 1920u);
    EXPECT_FALSE(items[2].bass_step) << "9 is no bass note";

    EXPECT_EQ(items[3].kind_value, "half-diminished");
    EXPECT_EQ(items[3].root_alter, 1);
    EXPECT_FALSE(items[3].bass_step);

    // A known suffix without a kind of its own becomes "other"; the typed text then carries the
    // meaning.
    EXPECT_EQ(items[4].kind_value, "other");
    EXPECT_EQ(items[4].kind_text, "7sus4");
}

TEST(HarmonyItems, KindsOfAllClasses) {
    // The position in this list is the chord class number, so the order matters as much as the
    // names. Classes 12 and 13 share "other", and the first number past the end gives an empty
    // string.
    const char* expected[] = {"major",           "minor",           "dominant",           "major-seventh",
                              "minor-seventh",   "major-minor",     "half-diminished",    "diminished-seventh",
                              "diminished",      "augmented",       "suspended-second",   "suspended-fourth",
                              "other",           "other",           "major-sixth",        "minor-sixth",
                              "dominant-ninth",  "major-ninth",     "minor-ninth",        "dominant-11th",
                              "dominant-13th"};
    for (std::uint8_t q = 0; q < 21; ++q) EXPECT_EQ(harmony_kind(q), expected[q]);
    EXPECT_EQ(harmony_kind(21), "");
}

TEST(ChordPlacements, LabelsAsTypedInsideTheScore) {
    auto p = project_of({});
    p.end_tick = 30720;
    p.chords = {{100, 200, "C<&>", 1.0f}, {3900, 4000, "G7", 1.0f}};
    auto w = build_score(p);
    w.timeline.segments.resize(1);  // a chord past the last measure is left out
    const auto placed = chord_placements(p, w);
    ASSERT_EQ(placed.size(), 1u);
    // The label passes through unescaped and need not parse, unlike in harmony_items. Offset 100
    // is kept as it is, not snapped to the grid. The chord at 3900 drops out because the one
    // remaining segment ends at 3840.
    EXPECT_EQ(placed[0], (score::ChordPlacement{"C<&>", 0, 100}));
}

TEST(StaffTracks, RightHandUpperLeftHandLower) {
    const auto p = project_of({{0, 960, 72}, {0, 960, 48, Hand::Left}, {960, 1920, 74}});
    const auto tracks = staff_tracks(p, 4);
    EXPECT_EQ(tracks[0].name, "Upper staff");
    EXPECT_EQ(tracks[0].hand, Hand::Right);
    EXPECT_EQ(tracks[0].program, 4);
    // Each entry is start, end, pitch and velocity, with the end as an absolute tick and not a
    // length. The 90 is the velocity project_of gives every note.
    EXPECT_EQ(tracks[0].notes, (std::vector<TrackNote>{{0, 960, 72, 90}, {960, 1920, 74, 90}}));
    EXPECT_EQ(tracks[1].name, "Lower staff");
    EXPECT_EQ(tracks[1].hand, Hand::Left);
    EXPECT_EQ(tracks[1].notes, (std::vector<TrackNote>{{0, 960, 48, 90}}));
}

}  // namespace
}  // namespace velmora::written
