/*
 * Checks the rules and queries of Project: which edits validate() refuses and with which code,
 * what create() sets up, and how measures, note order, chord lookup and equality behave. Most
 * validation cases come in pairs on either side of a limit, each made by one small edit to a fresh
 * copy of the same valid project. Default projects run at 960 ticks per quarter and 120 quarters a
 * minute in 4/4, so a bar is 3840 ticks and a second is 1920; most tick numbers below follow from
 * that.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/project/project.hpp"

namespace velmora::project {
namespace {

// Covers the project as a whole: title, length, score origin, split, next id and the number of
// notes or measures.
constexpr auto Limits = ProjectErrorCode::Limits;
constexpr auto BadNote = ProjectErrorCode::InvalidNote;
// Shared by chords and the key. Too many chords also end up here, whereas too many notes count as
// Limits.
constexpr auto BadChord = ProjectErrorCode::InvalidChordOrKey;

// A small valid project: three notes and two chords in 8 bars of 4/4.
Project ten_bar_project() {
    Project p = Project::create("Study");
    // The three notes get the ids 1, 2 and 3, which leaves next_id at 4; the id cases in the table
    // build on this.
    p.add_note_at(0, 960, 60, Hand::Right, 80);
    p.add_note_at(960, 1920, 48, Hand::Left, 70);
    p.add_note_at(1920, 3840, 64, Hand::Right, 90);
    // The second chord starts exactly where the first ends, so moving its start one tick earlier
    // is enough to make them overlap.
    p.chords = {{0, 3840, "C", 0.9f}, {3840, 7680, "Am7", 1.0f}};
    return p;
}

struct ValidateCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything and must make
    // their own data.
    void (*change)(Project&);
    std::optional<ProjectErrorCode> expected;  // none: still valid
};

TEST(ProjectValidate, TableOfEdges) {
    // The longest project is 1800 s * 1920 = 3456000 ticks, and one tick more is refused. When a
    // note and a chord are both bad, the note is reported, so the order of the checks is fixed
    // too. NaN compares false with both bounds, so a test that only looks for values below 0 or
    // above 1 would let it through. A single space is a valid title but not a valid chord label,
    // and an ideographic space alone counts as blank as well.
    const std::vector<ValidateCase> cases = {
        {"unchanged", [](Project&) {}, std::nullopt},
        {"empty title", [](Project& p) { p.title.clear(); }, Limits},
        {"title 1025 bytes", [](Project& p) { p.title.assign(1025, 'a'); }, Limits},
        {"title 1024 bytes of fewer characters",
         [](Project& p) {
             const std::string keyboard = "\xF0\x9F\x8E\xB9";  // U+1F3B9, 4 bytes
             p.title.clear();
             // 256 characters of 4 bytes make 1024 bytes, exactly the limit, which is counted in
             // bytes.
             for (int i = 0; i < 256; ++i) p.title.append(keyboard);
         },
         std::nullopt},
        {"blank title is allowed", [](Project& p) { p.title.assign(1, ' '); }, std::nullopt},
        {"score origin at the end", [](Project& p) { p.score_origin = p.end_tick; }, Limits},
        {"score origin just before the end", [](Project& p) { p.score_origin = p.end_tick - 1; }, std::nullopt},
        {"120000 notes",
         [](Project& p) {
             p.notes.clear();
             // Starting the ids again at 1 keeps them unique and below next_id. The notes are
             // otherwise identical, which is allowed, so only their number matters.
             p.next_id = 1;
             for (int i = 0; i < 120'000; ++i) p.add_note_at(0, 10, 60, Hand::Right, 64);
         },
         std::nullopt},
        {"120001 notes",
         [](Project& p) {
             p.notes.clear();
             p.next_id = 1;
             // One note too many gives Limits although each note is valid by itself.
             for (int i = 0; i < 120'001; ++i) p.add_note_at(0, 10, 60, Hand::Right, 64);
         },
         Limits},
        {"exactly 1800 s", [](Project& p) { p.end_tick = 1800 * 1920; }, std::nullopt},  // 900 bars of 4/4
        {"past 1800 s", [](Project& p) { p.end_tick = 1800 * 1920 + 1; }, Limits},
        {"next id at its limit", [](Project& p) { p.next_id = max_next_id; }, std::nullopt},
        {"next id past its limit", [](Project& p) { p.next_id = max_next_id + 1; }, Limits},
        {"split 20", [](Project& p) { p.split = 20; }, Limits},
        {"split 21", [](Project& p) { p.split = 21; }, std::nullopt},
        {"split 108", [](Project& p) { p.split = 108; }, std::nullopt},
        {"split 109", [](Project& p) { p.split = 109; }, Limits},
        {"4096 measures of 1/32 fit",
         [](Project& p) {
             // A 1/32 measure lasts 960 * 4 / 32 = 120 ticks, so the limit on measures is reached
             // in a short project, far from the limit on length.
             p.clock = *ClockData::create(960, {}, std::vector<Meter>{{0, 1, 32}});
             p.end_tick = 4096 * 120;
         },
         std::nullopt},
        {"4097 measures of 1/32",
         [](Project& p) {
             p.clock = *ClockData::create(960, {}, std::vector<Meter>{{0, 1, 32}});
             // One extra tick begins measure 4097, and a measure that is only begun counts in
             // full.
             p.end_tick = 4096 * 120 + 1;
         },
         Limits},
        {"note id equals next id", [](Project& p) { p.notes[1].id = p.next_id; }, BadNote},
        {"note id 0", [](Project& p) { p.notes[0].id = 0; }, BadNote},
        {"repeated note id", [](Project& p) { p.notes[2].id = p.notes[0].id; }, BadNote},
        {"velocity 0", [](Project& p) { p.notes[0].velocity = 0; }, BadNote},
        {"velocity 127", [](Project& p) { p.notes[0].velocity = 127; }, std::nullopt},
        {"velocity 128", [](Project& p) { p.notes[0].velocity = 128; }, BadNote},
        {"pitch 20", [](Project& p) { p.notes[0].pitch = 20; }, BadNote},
        {"pitch 21", [](Project& p) { p.notes[0].pitch = 21; }, std::nullopt},
        {"pitch 108", [](Project& p) { p.notes[0].pitch = 108; }, std::nullopt},
        {"pitch 109", [](Project& p) { p.notes[0].pitch = 109; }, BadNote},
        {"note ends at the end", [](Project& p) { p.notes[2].end = p.end_tick; }, std::nullopt},
        {"note ends past the end", [](Project& p) { p.notes[2].end = p.end_tick + 1; }, BadNote},
        {"empty note", [](Project& p) { p.notes[0].end = p.notes[0].start; }, BadNote},
        {"confidence 1.0", [](Project& p) { p.notes[0].confidence = 1.0f; }, std::nullopt},
        {"confidence 0.0", [](Project& p) { p.notes[0].confidence = 0.0f; }, std::nullopt},
        {"confidence 1.01", [](Project& p) { p.notes[0].confidence = 1.01f; }, BadNote},
        {"confidence NaN", [](Project& p) { p.notes[0].confidence = std::nanf(""); }, BadNote},
        {"notes before chords", [](Project& p) { p.notes[0].pitch = 0, p.chords[0].label = ""; }, BadNote},
        {"chord starts at the previous end", [](Project& p) { p.chords[1].start = p.chords[0].end; },
         std::nullopt},
        {"chord overlaps the previous", [](Project& p) { p.chords[1].start = p.chords[0].end - 1; }, BadChord},
        {"chord ends past the end", [](Project& p) { p.chords[1].end = p.end_tick + 1; }, BadChord},
        {"empty chord", [](Project& p) { p.chords[0].end = p.chords[0].start; }, BadChord},
        {"label of a space", [](Project& p) { p.chords[0].label.assign(1, ' '); }, BadChord},
        {"label of an ideographic space", [](Project& p) { p.chords[0].label = "\xE3\x80\x80"; }, BadChord},
        {"label with a line feed", [](Project& p) { p.chords[0].label = "C\n"; }, BadChord},
        {"label with DEL", [](Project& p) { p.chords[0].label = "C\x7F"; }, BadChord},
        {"label with U+0085", [](Project& p) { p.chords[0].label = "C\xC2\x85"; }, BadChord},
        {"label with U+00A0 inside", [](Project& p) { p.chords[0].label = "C\xC2\xA0m"; }, std::nullopt},
        {"label of broken UTF-8", [](Project& p) { p.chords[0].label = "C\xC3"; }, BadChord},
        {"label with spaces around", [](Project& p) { p.chords[0].label = "  F/A  "; }, std::nullopt},
        {"label of 64 bytes", [](Project& p) { p.chords[0].label.assign(64, 'C'); }, std::nullopt},
        {"label of 65 bytes", [](Project& p) { p.chords[0].label.assign(65, 'C'); }, BadChord},
        {"chord confidence NaN", [](Project& p) { p.chords[0].confidence = std::nanf(""); }, BadChord},
        {"chord confidence below 0", [](Project& p) { p.chords[0].confidence = -0.01f; }, BadChord},
        {"key tonic 11", [](Project& p) { p.key = TonalKey{11, true, 2}; }, std::nullopt},
        {"key tonic 12", [](Project& p) { p.key = TonalKey{12, false, 0}; }, BadChord},
        {"key fifths 8", [](Project& p) { p.key = TonalKey{0, false, 8}; }, BadChord},
        {"key fifths -7", [](Project& p) { p.key = TonalKey{11, false, -7}; }, std::nullopt},
        {"key fifths -8", [](Project& p) { p.key = TonalKey{11, false, -8}; }, BadChord},
        {"120000 chords",
         [](Project& p) {
             // The end has to move out with the chords, or they would fail for lying past it.
             // 1200000 ticks are 625 s, well within the limit on length, so only the count is
             // tested.
             p.end_tick = 120'000 * 10;
             p.chords.clear();
             for (std::uint64_t i = 0; i < 120'000; ++i) p.chords.push_back({i * 10, i * 10 + 10, "C", 1.0f});
         },
         std::nullopt},
        {"120001 chords",
         [](Project& p) {
             p.end_tick = 120'001 * 10;
             p.chords.clear();
             // Each chord starts at the end of the one before, so no overlap can cause the error
             // in place of the count.
             for (std::uint64_t i = 0; i < 120'001; ++i) p.chords.push_back({i * 10, i * 10 + 10, "C", 1.0f});
         },
         BadChord},
    };
    for (const auto& c : cases) {
        // A fresh project for each case keeps one edit from leaking into the next.
        Project p = ten_bar_project();
        c.change(p);
        const auto result = p.validate();
        if (!c.expected) {
            EXPECT_TRUE(result.has_value()) << c.name << ": " << message(result.error());
        } else {
            // ASSERT ends the whole test here, because the next line reads error(), which exists
            // only on a failed result.
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error().code, *c.expected) << c.name;
        }
    }
}

TEST(ProjectValidate, MessagesAreTheUserSentences) {
    // An error built from the code alone is enough to get the full sentence.
    EXPECT_EQ(message(ProjectError{Limits}), "The score exceeds the supported project limits.");
    EXPECT_EQ(message(ProjectError{BadNote}), "The project contains an invalid piano note.");
    EXPECT_EQ(message(ProjectError{BadChord}), "The project contains an invalid chord or key.");
}

TEST(ProjectCreate, DefaultsValidate) {
    const Project p = Project::create("Untitled");
    EXPECT_TRUE(p.validate().has_value());
    // 8 bars of 3840 ticks. That is 32 quarters of half a second, hence the 16.0 seconds checked
    // below.
    EXPECT_EQ(p.end_tick, 30720u);
    EXPECT_EQ(p.score_origin, 0u);
    EXPECT_EQ(p.split, 60);
    EXPECT_EQ(p.grid, Grid::Sixteenth);
    EXPECT_EQ(p.next_id, 1u);
    EXPECT_FALSE(p.key.has_value());
    EXPECT_EQ(p.clock, ClockData::with_tempo(120.0f, 4, 4));
    EXPECT_EQ(p.end_seconds(), 16.0);
    const auto measures = p.measures();
    ASSERT_EQ(measures.size(), 8u);
    for (std::size_t i = 0; i < measures.size(); ++i) {
        // Measures join without gaps: measure 1 runs from 3840 to 7680. The last member is false
        // because none of them is a lead-in.
        EXPECT_EQ(measures[i], (Measure{i * 3840, (i + 1) * 3840, {0, 4, 4}, false}));
    }
}

TEST(ProjectMeasures, LeadInBeforeTheScoreOrigin) {
    Project p = Project::create("Lead-in");
    // Half a bar into the project, so bars counted from the origin no longer fall on multiples of
    // 3840.
    p.score_origin = 1920;
    EXPECT_EQ(p.measures().front().start, 1920u);  // no note before the origin: no lead-in
    p.add_note_at(0, 480, 60, Hand::Right, 64);
    // The stretch before the origin becomes one short measure flagged as lead-in. Full bars are
    // counted from the origin: 1920 + 3840 = 5760, then 9600.
    const auto m = p.measures();
    ASSERT_GE(m.size(), 3u);
    EXPECT_EQ(m[0], (Measure{0, 1920, {0, 4, 4}, true}));
    EXPECT_EQ(m[1], (Measure{1920, 5760, {0, 4, 4}, false}));
    EXPECT_EQ(m[2], (Measure{5760, 9600, {0, 4, 4}, false}));
}

TEST(ProjectNotes, NormalizeSortsAndRaisesTheEnd) {
    Project p = Project::create("Sort");
    const auto a = p.add_note_at(960, 1920, 64, Hand::Right, 64);
    const auto b = p.add_note_at(960, 1920, 60, Hand::Right, 64);
    const auto c = p.add_note_at(0, 40000, 72, Hand::Right, 64);
    Note same_start_pitch{};
    // Same start and pitch as b but an earlier end, so the result shows whether the end or the id
    // breaks the tie.
    same_start_pitch.start = 960, same_start_pitch.end = 1000, same_start_pitch.pitch = 60;
    same_start_pitch.velocity = 1;
    const auto d = p.add_note(same_start_pitch);
    p.notes[3].id = d;
    // The list is now a, d, c, b. Sorting goes by start, then pitch, then id, so b must come
    // before d although d is first in the list and ends sooner.
    std::swap(p.notes[1], p.notes[3]);  // id order differs from list order
    // The long note ends past 30720, so the project end is raised to it, and the new end is
    // returned.
    EXPECT_EQ(p.normalize_notes(), 40000u);
    ASSERT_EQ(p.notes.size(), 4u);
    EXPECT_EQ(p.notes[0].id, c);
    EXPECT_EQ(p.notes[1].id, b);
    EXPECT_EQ(p.notes[2].id, d);
    EXPECT_EQ(p.notes[3].id, a);

    Project q = Project::create("Short");
    q.add_note_at(0, 100, 60, Hand::Right, 64);
    // The end is only ever raised: a note that stops at 100 leaves the default 30720 in place.
    EXPECT_EQ(q.normalize_notes(), 30720u);
    EXPECT_EQ(q.next_id, 2u);
    ASSERT_NE(q.note_by_id(1), nullptr);
    EXPECT_EQ(q.note_by_id(1)->end, 100u);
    // An id that has not been given out yields a null pointer, so callers must test before using
    // it.
    EXPECT_EQ(q.note_by_id(2), nullptr);
}

TEST(ProjectChords, ChordAtUsesHalfOpenSpans) {
    Project p = Project::create("Chords");
    // Leaves a gap from 1920 to 2880, where no chord sounds and the lookup gives null.
    p.chords = {{0, 960, "C", 1.0f}, {960, 1920, "F", 1.0f}, {2880, 3840, "G", 1.0f}};
    EXPECT_EQ(p.chord_at(0)->label, "C");
    EXPECT_EQ(p.chord_at(959)->label, "C");
    EXPECT_EQ(p.chord_at(960)->label, "F");  // the end tick of C is the start of F
    EXPECT_EQ(p.chord_at(1920), nullptr);    // nothing starts at F's end
    EXPECT_EQ(p.chord_at(3839)->label, "G");
    EXPECT_EQ(p.chord_at(3840), nullptr);
    p.chords.clear();
    EXPECT_EQ(p.chord_at(0), nullptr);
}

TEST(ProjectEquality, ComparesEveryField) {
    const Project base = ten_bar_project();
    EXPECT_EQ(base, ten_bar_project());
    // One edit for each member of Project. A new member needs its own row here, since the test
    // can't notice one that == leaves out.
    std::vector<void (*)(Project&)> changes = {
        [](Project& p) { p.title.push_back('x'); },
        [](Project& p) { p.clock = ClockData::with_tempo(100.0f, 4, 4); },
        [](Project& p) { p.notes[0].confidence = 0.5f; },
        [](Project& p) { p.chords[0].label = "Cm"; },
        [](Project& p) { p.key = TonalKey{0, false, 0}; },
        [](Project& p) { p.end_tick += 1; },
        [](Project& p) { p.score_origin = 1; },
        [](Project& p) { p.split = 61; },
        [](Project& p) { p.grid = Grid::Triplet; },
        [](Project& p) { p.next_id += 1; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        Project p = ten_bar_project();
        changes[i](p);
        EXPECT_NE(p, base) << i;
    }
    // Float fields compare as floats.
    Project zero = ten_bar_project();
    Project negative_zero = ten_bar_project();
    zero.notes[0].confidence = 0.0f;
    negative_zero.notes[0].confidence = -0.0f;
    // Zero and negative zero have different bits but are equal as floats.
    EXPECT_EQ(zero, negative_zero);
    zero.notes[0].confidence = std::nanf("");
    negative_zero.notes[0].confidence = std::nanf("");
    // NaN is not equal to itself, so two projects edited in the same way still differ.
    EXPECT_NE(zero, negative_zero);
    EXPECT_TRUE(Note::slices_equal(base.notes, ten_bar_project().notes));
    // The first two notes match, so it is the length that makes the slices unequal.
    EXPECT_FALSE(Note::slices_equal(base.notes, std::span(base.notes).first(2)));
}

TEST(GridDivisions, PerQuarter) {
    // At 960 ticks per quarter these are steps of 480, 240, 120 and, for the triplet, 160 ticks.
    EXPECT_EQ(divisions_per_quarter(Grid::Eighth), 2u);
    EXPECT_EQ(divisions_per_quarter(Grid::Sixteenth), 4u);
    EXPECT_EQ(divisions_per_quarter(Grid::ThirtySecond), 8u);
    EXPECT_EQ(divisions_per_quarter(Grid::Triplet), 6u);
}

}  // namespace
}  // namespace velmora::project
