/*
 * Drives each edit command through Session::apply_edit and checks the resulting project, the
 * returned note id and the undo history. Most tests start a session from three_notes, apply
 * commands with apply_ok, which also reports a failed edit, and read notes back by id. Commands
 * that change nothing must leave no undo step, and rejected ones must leave the revision as it
 * was. The last test runs one example of each command and checks that a single undo brings back
 * the exact project.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "velmora/engine/session.hpp"

namespace {

using velmora::engine::EditCommand;
using velmora::engine::Session;
using velmora::project::Chord;
using velmora::project::Grid;
using velmora::project::Hand;
using velmora::project::Note;
using velmora::project::Project;
using velmora::project::TonalKey;
namespace edit = velmora::engine::edit;
namespace transform = velmora::engine::transform;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// 120 BPM, 960 ticks per quarter: one second is 1920 ticks; the project ends at 30720 (16 s).
Project three_notes() {
    // The tests rely on these notes getting ids 1, 2 and 3, so the next free id is 4. Note 2 at
    // pitch 105 sits three semitones below the top pitch of 108, and note 3 has no confidence.
    Project p = Project::create("Edits");
    p.add_note(Note{0, 1920, 3840, 60, 100, Hand::Right, 0.5f});    // 1 s .. 2 s
    p.add_note(Note{0, 3840, 5760, 105, 50, Hand::Right, 0.75f});   // 2 s .. 3 s
    p.add_note(Note{0, 7700, 9600, 40, 70, Hand::Left, std::nullopt});  // off the grid
    // The label does not fit the notes, so detecting chords or setting the label to C is a real
    // change.
    p.chords = {Chord{0, 1920, "G", 0.5f}};
    p.normalize_notes();
    return p;
}

// The id must exist, because the pointer is dereferenced unchecked. The reference points into the
// session's project, so read it before the next edit or take a copy.
const Note& note(const Session& s, std::uint64_t id) { return *s.project().note_by_id(id); }

// Returns nothing both for a failed edit and for an edit that names no note. Only the expectation
// inside tells the two apart.
std::optional<std::uint64_t> apply_ok(Session& s, EditCommand c) {
    auto r = s.apply_edit(std::move(c));
    EXPECT_TRUE(r.has_value()) << (r.has_value() ? "" : r.error().detail);
    return r.value_or(std::nullopt);
}

TEST(AddNote, ClampsStartGivesOneTickMinimumAndSplitHand) {
    struct Case {
        std::uint8_t pitch;
        std::uint64_t start, end;
        std::uint64_t want_start, want_end;
        Hand hand;
    };
    const std::vector<Case> cases{
        {60, 100, 50, 100, 101, Hand::Right},        // end before start: one tick
        {59, 0, 960, 0, 960, Hand::Left},            // below the split
        {60, 40000, 40960, 30720, 40960, Hand::Right}, // after the end: starts at the end
    };
    for (const Case& c : cases) {
        Session s(three_notes(), {});
        const auto id = apply_ok(s, edit::AddNote{c.pitch, c.start, c.end});
        ASSERT_EQ(id, 4u);
        const Note& n = note(s, 4);
        EXPECT_EQ(n.start, c.want_start);
        EXPECT_EQ(n.end, c.want_end);
        EXPECT_EQ(n.hand, c.hand);
        EXPECT_EQ(n.velocity, 84);
        EXPECT_FALSE(n.confidence);
        EXPECT_EQ(s.project().next_id, 5u);
        // The end of the project grows with a note that runs past it. In the third case the start
        // is held at 30720 while the end stays at 40960, which becomes the new project end.
        EXPECT_EQ(s.project().end_tick, std::max<std::uint64_t>(30720, c.want_end));
    }
}

TEST(UpdateNote, ConfidenceSurvivesOnlyUnmovedNotes) {
    Session s(three_notes(), {});
    Note n = note(s, 1);
    // A new velocity leaves pitch and times alone, so the confidence stays. The new start below
    // clears it.
    n.velocity = 10;
    EXPECT_EQ(apply_ok(s, edit::UpdateNote{n}), 1u);
    EXPECT_EQ(note(s, 1).confidence, 0.5f);
    EXPECT_EQ(note(s, 1).velocity, 10);
    n.start = 0;
    EXPECT_EQ(apply_ok(s, edit::UpdateNote{n}), 1u);
    EXPECT_FALSE(note(s, 1).confidence);
    EXPECT_EQ(s.history().undo.size(), 2u);
    // An unknown id is no error: the edit succeeds, returns no id and adds no undo step.
    n.id = 77;
    EXPECT_EQ(apply_ok(s, edit::UpdateNote{n}), std::nullopt);
    EXPECT_EQ(s.history().undo.size(), 2u);
}

TEST(DeleteNote, RemovesTheIdOrDoesNothing) {
    Session s(three_notes(), {});
    EXPECT_EQ(apply_ok(s, edit::DeleteNote{2}), std::nullopt);
    EXPECT_EQ(s.project().notes.size(), 2u);
    EXPECT_EQ(s.project().note_by_id(2), nullptr);
    // Deleting the same id again finds nothing, so the history still holds one step.
    apply_ok(s, edit::DeleteNote{2});
    EXPECT_EQ(s.history().undo.size(), 1u);
}

struct MoveCase {
    const char* name;
    std::set<std::uint64_t> selection;
    // Time amounts are in seconds, and at 120 BPM one second is 1920 ticks.
    velmora::engine::NoteTransform transform;
    // Expected (start, end, pitch) of notes 1 and 2; note 3 is never selected.
    std::uint64_t start1, end1;
    std::uint8_t pitch1;
    std::uint64_t start2, end2;
    std::uint8_t pitch2;
    // True only when both notes keep their confidence. Changes of pitch alone keep it, while a
    // changed start or end drops it.
    bool confidence_kept;
};

TEST(TransformNotes, MoveClampsTheWholeSelection) {
    // Limits apply to the selection as a block, so the distance between its notes stays the same.
    // For "to the end", note 2 can move from 5760 to 30720, which is 24960 ticks, and note 1 moves
    // from 1920 to 26880. A NaN time is ignored while the pitch step still applies. Infinity means
    // as far as possible for Move but does nothing for MoveStart. A moved edge stops one tick from
    // the other edge, as in 3839 and 3841. Unknown ids such as 99 are skipped.
    const std::vector<MoveCase> cases{
        // 105 can rise by 3 only, so the whole selection rises by 3.
        {"pitch", {1, 2}, transform::Move{5, 0.0}, 1920, 3840, 63, 3840, 5760, 108, true},
        // The earliest selected note starts at 1 s: -2 s becomes -1 s.
        {"earlier", {1, 2}, transform::Move{0, -2.0}, 0, 1920, 60, 1920, 3840, 105, false},
        {"no seconds", {1, 2}, transform::Move{0, 0.0}, 1920, 3840, 60, 3840, 5760, 105, true},
        {"nan", {1, 2}, transform::Move{-1, nan}, 1920, 3840, 59, 3840, 5760, 104, true},
        // As far towards the end as the latest note allows: note 2 ends at the project end.
        {"to the end", {1, 2, 99}, transform::Move{0, inf}, 26880, 28800, 60, 28800, 30720, 105, false},
        {"start nan", {1}, transform::MoveStart{nan}, 1920, 3840, 60, 3840, 5760, 105, true},
        {"start inf", {1}, transform::MoveStart{inf}, 1920, 3840, 60, 3840, 5760, 105, true},
        {"start past end", {1}, transform::MoveStart{5.0}, 3839, 3840, 60, 3840, 5760, 105, false},
        {"start earlier", {1}, transform::MoveStart{-0.5}, 960, 3840, 60, 3840, 5760, 105, false},
        {"end zero", {2}, transform::MoveEnd{0.0}, 1920, 3840, 60, 3840, 5760, 105, true},
        {"end past project", {2}, transform::MoveEnd{100.0}, 1920, 3840, 60, 3840, 30720, 105, false},
        {"end before start", {2}, transform::MoveEnd{-10.0}, 1920, 3840, 60, 3840, 3841, 105, false},
    };
    for (const MoveCase& c : cases) {
        Session s(three_notes(), {});
        apply_ok(s, edit::TransformNotes{c.selection, c.transform});
        const Note& a = note(s, 1);
        const Note& b = note(s, 2);
        EXPECT_EQ(a.start, c.start1) << c.name;
        EXPECT_EQ(a.end, c.end1) << c.name;
        EXPECT_EQ(a.pitch, c.pitch1) << c.name;
        EXPECT_EQ(b.start, c.start2) << c.name;
        EXPECT_EQ(b.end, c.end2) << c.name;
        EXPECT_EQ(b.pitch, c.pitch2) << c.name;
        const bool kept = a.confidence == 0.5f && b.confidence == 0.75f;
        EXPECT_EQ(kept, c.confidence_kept) << c.name;
        EXPECT_EQ(note(s, 3).start, 7700u) << c.name;
    }
}

TEST(TransformNotes, VelocityClampsAndDeleteRemovesTheSelection) {
    Session s(three_notes(), {});
    // The amount is added to each velocity and the sum is held in 1..127: 100 + 100 and 50 + 100
    // both give 127, and 70 - 200 below gives 1.
    apply_ok(s, edit::TransformNotes{{1, 2}, transform::Velocity{100}});
    EXPECT_EQ(note(s, 1).velocity, 127);
    EXPECT_EQ(note(s, 2).velocity, 127);
    EXPECT_EQ(note(s, 1).confidence, 0.5f);
    apply_ok(s, edit::TransformNotes{{3}, transform::Velocity{-200}});
    EXPECT_EQ(note(s, 3).velocity, 1);
    // Id 50 does not exist and must not stop the other two from being deleted.
    apply_ok(s, edit::TransformNotes{{1, 3, 50}, transform::Delete{}});
    ASSERT_EQ(s.project().notes.size(), 1u);
    EXPECT_EQ(s.project().notes[0].id, 2u);
}

TEST(StepNoteInKey, MovesByDiatonicStepsInTheKey) {
    struct Case {
        std::optional<TonalKey> key;
        std::uint8_t from;
        std::int8_t steps;
        std::uint8_t to;
    };
    // The third value is the key signature: sharps count up and flats count down.
    const TonalKey c_major{0, false, 0}, g_major{7, false, 1}, f_major{5, false, -1};
    // Steps count scale notes, not semitones, so 14 steps down from 60 is 24 semitones. Without a
    // key the white notes serve as the scale. Results stay within 21..108.
    const std::vector<Case> cases{
        {c_major, 64, 1, 65},  // E4 -> F4
        {c_major, 71, 1, 72},  // B4 -> C5
        {g_major, 64, 1, 66},  // E4 -> F#4
        {f_major, 60, -1, 58}, // C4 -> Bb3
        {std::nullopt, 61, 1, 62},  // C#4 -> D4 without a key
        {c_major, 21, -1, 21},  // A0 cannot go lower
        {c_major, 108, 1, 108}, // C8 cannot go higher
        {c_major, 60, -14, 36}, // two octaves down
    };
    for (const Case& c : cases) {
        Project p = Project::create("Steps");
        p.key = c.key;
        p.add_note_at(0, 960, c.from, Hand::Right, 80);
        Session s(std::move(p), {});
        // The id comes back even when the pitch is already at the limit and does not move.
        EXPECT_EQ(apply_ok(s, edit::StepNoteInKey{1, c.steps}), 1u);
        EXPECT_EQ(note(s, 1).pitch, c.to) << int(c.from) << " " << int(c.steps);
    }
    Session s(three_notes(), {});
    EXPECT_EQ(apply_ok(s, edit::StepNoteInKey{9, 1}), std::nullopt);
}

TEST(QuantizeNotes, SnapsEveryNoteToTheGrid) {
    struct Case {
        Grid grid;
        std::uint64_t start, end;
        std::uint64_t want_start, want_end;
    };
    // Start and end each snap to the nearest grid line, and a note left without length gets one
    // step. In the first case 250 and 260 both snap to 240, so the end becomes 480. The triplet
    // step is 160: both snap to 320 and the end becomes 480.
    const std::vector<Case> cases{
        {Grid::Sixteenth, 250, 260, 240, 480},
        {Grid::Triplet, 250, 260, 320, 480},
        {Grid::Eighth, 100, 1500, 0, 1440},
        {Grid::Sixteenth, 3830, 3850, 3840, 4080},  // snaps to the measure end, then one step on
    };
    for (const Case& c : cases) {
        Project p = Project::create("Grid");
        p.grid = c.grid;
        p.add_note(Note{0, c.start, c.end, 60, 80, Hand::Right, 0.25f});
        Session s(std::move(p), {});
        apply_ok(s, edit::QuantizeNotes{});
        EXPECT_EQ(note(s, 1).start, c.want_start) << c.start;
        EXPECT_EQ(note(s, 1).end, c.want_end) << c.start;
        // Snapping keeps the confidence, unlike a move in time.
        EXPECT_EQ(note(s, 1).confidence, 0.25f);
    }
}

TEST(SetGridAndSplit, GridAndHands) {
    Session s(three_notes(), {});
    // Sixteenth is already the grid of a new project, so this edit must not add an undo step.
    apply_ok(s, edit::SetGrid{Grid::Sixteenth});
    EXPECT_FALSE(s.can_undo());
    apply_ok(s, edit::SetGrid{Grid::ThirtySecond});
    EXPECT_EQ(s.project().grid, Grid::ThirtySecond);

    struct Case {
        std::uint8_t pitch, split;
    };
    // The split is held in 21..108. The middle case of 61 is in range and is kept as it is.
    for (const Case& c : {Case{10, 21}, Case{120, 108}, Case{61, 61}}) {
        apply_ok(s, edit::SetSplit{c.pitch});
        EXPECT_EQ(s.project().split, c.split);
        // Setting the split assigns every note again. At 61 the note at pitch 60 goes left,
        // although it was added as a right-hand note.
        for (const Note& n : s.project().notes) EXPECT_EQ(n.hand, n.pitch < c.split ? Hand::Left : Hand::Right);
    }
}

TEST(SetTempoMeter, KeepsTimesInSecondsAndDropsCollapsedChords) {
    Project p = Project::create("Tempo");
    const velmora::project::Tempo tempos[] = {{0, 500000}, {3840, 250000}};
    const velmora::project::Meter meter{0, 4, 4};
    p.clock = *velmora::project::ClockData::create(960, tempos, {&meter, 1});
    p.add_note_at(960, 1920, 60, Hand::Right, 80);  // 0.5 s .. 1 s
    p.chords = {Chord{0, 960, "C", 0.5f}, Chord{961, 962, "F", 0.5f}};
    p.normalize_notes();
    Session s(std::move(p), {});
    apply_ok(s, edit::SetTempoMeter{3, 4, 60.0f});
    const Project& q = s.project();
    // One tempo replaces the whole tempo map, so the change at tick 3840 is gone.
    EXPECT_EQ(q.clock.tempos().size(), 1u);
    EXPECT_FLOAT_EQ(q.clock.bpm_at(0), 60.0f);
    EXPECT_EQ(q.clock.meter_entries()[0].beats, 3);
    // At 60 BPM a second is 960 ticks, so 0.5 s is tick 480 and 1 s is tick 960.
    EXPECT_EQ(q.notes[0].start, 480u);
    EXPECT_EQ(q.notes[0].end, 960u);
    // The one-tick chord becomes shorter than a tick at 60 BPM and goes.
    ASSERT_EQ(q.chords.size(), 1u);
    EXPECT_EQ(q.chords[0].end, 480u);
    // 3840 ticks at 120 BPM (2 s) then 26880 at 240 BPM (7 s): 9 s is 8640 ticks at 60 BPM.
    EXPECT_EQ(q.end_tick, 8640u);
}

TEST(SetTempoMeter, TooManyMeasuresFailsWithTheLimitsMessage) {
    Project p = Project::create("Long");
    p.end_tick = 960ull * 2 * 600;  // 600 s at 120 BPM
    Session s(std::move(p), {});
    // A 1/32 measure is an eighth of a quarter. At 300 BPM, 600 s holds 3000 quarters, which makes
    // 24000 measures.
    const auto r = s.apply_edit(edit::SetTempoMeter{1, 32, 300.0f});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().detail, "The score exceeds the supported project limits.");
    // The failed edit must not count as a change.
    EXPECT_EQ(s.revision(), 0u);
}

TEST(DetectChords, ReplacesChordsFromTheNotes) {
    Project p = Project::create("Detect");
    for (int pitch : {57, 60, 64}) p.add_note_at(0, 3840, static_cast<std::uint8_t>(pitch), Hand::Right, 80);
    // This chord must be replaced, not kept beside the detected one.
    p.chords = {Chord{0, 100, "G", 1.0f}};
    p.normalize_notes();
    Session s(std::move(p), {});
    apply_ok(s, edit::DetectChords{});
    ASSERT_EQ(s.project().chords.size(), 1u);
    EXPECT_EQ(s.project().chords[0].label, "Am");
    EXPECT_EQ(s.project().chords[0].end, 3840u);
}

TEST(SetChordLabel, RelabelsRemovesInsertsOrRejects) {
    const auto with_chords = [] {
        Project p = Project::create("Labels");
        p.chords = {Chord{0, 1920, "C", 0.4f}, Chord{5000, 6000, "G", 0.4f}, Chord{8000, 9000, "F", 0.4f}};
        return p;
    };
    {
        Session s(with_chords(), {});
        // Tick 100 lies inside the first chord, so only its label and confidence change and its
        // span stays. Spaces and tabs around the label are trimmed.
        apply_ok(s, edit::SetChordLabel{100, "  Am7 \t"});
        EXPECT_EQ(s.project().chords[0].label, "Am7");
        EXPECT_EQ(s.project().chords[0].confidence, 1.0f);
        EXPECT_EQ(s.project().chords[0].end, 1920u);
        apply_ok(s, edit::SetChordLabel{100, "Bbmaj7"});
        EXPECT_EQ(s.project().chords[0].label, "Bbmaj7");  // stored as typed
    }
    {
        Session s(with_chords(), {});
        // A blank label over a chord removes that chord, and the later F moves up to index 1.
        apply_ok(s, edit::SetChordLabel{5500, " "});
        EXPECT_EQ(s.project().chords.size(), 2u);
        EXPECT_EQ(s.project().chords[1].label, "F");
    }
    {
        // In the gap 1920..5000: ends at the next chord (5000) or the measure end (3840).
        Session s(with_chords(), {});
        apply_ok(s, edit::SetChordLabel{2000, "Dm"});
        ASSERT_EQ(s.project().chords.size(), 4u);
        EXPECT_EQ(s.project().chords[1], (Chord{2000, 3840, "Dm", 1.0f}));
        // The measure would end at 7680, but the G at 5000 comes first.
        apply_ok(s, edit::SetChordLabel{4000, "E"});
        EXPECT_EQ(s.project().chords[2], (Chord{4000, 5000, "E", 1.0f}));
        // No chord follows, so the new one runs to the end of its measure, 3 * 3840 = 11520.
        apply_ok(s, edit::SetChordLabel{9500, "A"});
        EXPECT_EQ(s.project().chords.back(), (Chord{9500, 11520, "A", 1.0f}));
    }
    {
        Session s(with_chords(), {});
        // A blank label in a gap has nothing to remove, and tick 30720 is the project end, which
        // already lies outside. Neither adds an undo step.
        apply_ok(s, edit::SetChordLabel{2000, ""});
        apply_ok(s, edit::SetChordLabel{30720, "C"});
        EXPECT_FALSE(s.can_undo());
        // A label that cannot be parsed is an error with a message, and the old label and the
        // revision stay.
        const auto r = s.apply_edit(edit::SetChordLabel{100, "Xq"});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, velmora::engine::ErrorKind::InputUnreadable);
        EXPECT_FALSE(r.error().detail.empty());
        EXPECT_EQ(s.project().chords[0].label, "C");
        EXPECT_EQ(s.revision(), 0u);
    }
}

TEST(EditCommands, OneUndoRestoresEachCommandExactly) {
    // Each example must really change three_notes, or the checks below fail for it.
    const std::vector<EditCommand> commands{
        edit::AddNote{70, 100, 900},
        edit::UpdateNote{{1, 0, 100, 62, 3, Hand::Left, {}}},
        edit::DeleteNote{3},
        edit::TransformNotes{{1, 2}, transform::Move{-2, 0.25}},
        edit::StepNoteInKey{1, 2},
        edit::QuantizeNotes{},
        edit::SetGrid{Grid::Triplet},
        edit::SetSplit{90},
        edit::SetTempoMeter{6, 8, 90.0f},
        edit::DetectChords{},
        edit::SetChordLabel{0, "C"},
    };
    for (const EditCommand& c : commands) {
        Session s(three_notes(), {});
        // Must be a copy, since the session's own project changes with the edit.
        const Project before = s.project();
        apply_ok(s, c);
        // One command is one undo step, even when it changes several notes. The printed index
        // tells which command failed.
        ASSERT_EQ(s.history().undo.size(), 1u) << c.index();
        // Without this check a command that does nothing would pass the undo comparison.
        EXPECT_NE(s.project(), before) << c.index();
        ASSERT_TRUE(s.undo());
        EXPECT_EQ(s.project(), before) << c.index();
    }
}

}  // namespace
