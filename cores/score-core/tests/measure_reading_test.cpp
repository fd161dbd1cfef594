/*
 * Checks the functions that read a single measure: the clef a staff carries, what key and meter
 * imply, how a note is written, and which voice lies on top or takes upward stems. Most tests
 * build a small ScoreMeasure by hand and run a table of cases, streaming the inputs so that a
 * failure names its row. The last test instead passes a whole WrittenScore and expects the tick
 * range of each measure to come from the timeline's segments.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/score/score_model.hpp"
#include "velmora/score/written_score.hpp"

namespace velmora::score {
namespace {

using L = StaffLetter;

// The pitch stays at its default, so tests in which height matters must set it themselves.
ScoreNote note_at(std::uint64_t id, std::uint32_t start, std::uint32_t duration, std::uint8_t staff = 1,
                  std::uint16_t voice = 1) {
    ScoreNote n;
    n.id = id;
    n.start = start;
    n.duration = duration;
    n.staff = staff;
    n.voice = voice;
    return n;
}

TEST(MeasureReading, ClefOfStaff) {
    ScoreMeasure m;
    m.attributes.clefs = {{ClefSign::G, 2, 0}, {ClefSign::F, 4, -1}, {ClefSign::C, 3, 1}};
    struct Case {
        std::uint8_t staff;
        std::uint32_t packed;
    };
    const Case cases[] = {
        {0, 0 | 2u << 8},            // 0 counts as 1
        {1, 0 | 2u << 8},
        {2, 1 | 4u << 8 | 0xFFu << 16},
        {3, 2 | 3u << 8 | 1u << 16},
        {4, 0 | 2u << 8},            // beyond the clefs: G on line 2
        {200, 0 | 2u << 8},
    };
    for (const auto& c : cases) EXPECT_EQ(clef_of_staff(m, c.staff), c.packed) << int{c.staff};
    EXPECT_EQ(clef_of_staff(ScoreMeasure{}, 1), 0 | 2u << 8);
}

TEST(MeasureReading, KeyAlterationAndNominalLength) {
    struct KeyCase {
        std::int8_t fifths;
        StaffLetter letter;
        std::int8_t alteration;
    };
    // Sharps are added in the order F C G D A E B and flats in the reverse order, so six sharps
    // still leave B natural. Counts past seven act like seven: 12 and -100 give single
    // alterations, not double ones.
    const KeyCase keys[] = {
        {0, L::F, 0},  {1, L::F, 1},  {1, L::C, 0},  {2, L::C, 1},  {7, L::B, 1},  {12, L::B, 1},
        {-1, L::B, -1}, {-1, L::E, 0}, {-3, L::A, -1}, {-7, L::F, -1}, {-100, L::F, -1}, {6, L::B, 0},
    };
    for (const auto& c : keys) {
        EXPECT_EQ(key_alteration(c.fifths, c.letter), c.alteration) << int{c.fifths} << " " << int(c.letter);
    }

    struct LengthCase {
        std::uint16_t divisions;
        std::uint8_t beats;
        std::uint8_t beat_type;
        std::uint64_t length;
    };
    // The length is divisions * 4 * beats / beat_type, in divisions: 480 * 4 * 3 / 8 = 720. Zero
    // divisions or a zero beat type count as 1, so {2, 3, 0} gives 2 * 4 * 3 / 1 = 24. The
    // division truncates, which turns 12 / 16 in the last row into 0.
    const LengthCase lengths[] = {
        {480, 4, 4, 1920}, {480, 3, 8, 720}, {4, 12, 8, 24}, {0, 4, 4, 4}, {2, 3, 0, 24}, {1, 3, 16, 0},
    };
    for (const auto& c : lengths) {
        ScoreMeasure m;
        m.attributes.divisions = c.divisions;
        m.attributes.beats = c.beats;
        m.attributes.beat_type = c.beat_type;
        EXPECT_EQ(nominal_length(m), c.length) << c.divisions << " " << int{c.beats} << "/" << int{c.beat_type};
    }
}

TEST(MeasureReading, NotationEntryAndNoteValue) {
    ScoreMeasure m;
    m.attributes.divisions = 480;
    // Deliberately at odds with the ticks: 480 at 480 divisions is a plain quarter, so a dotted
    // eighth in the result can come from nowhere but this entry.
    m.notation[5] = NotationEntry{.duration = 480, .type = "eighth", .dots = 1};
    m.notation[6] = NotationEntry{.duration = 480, .whole_measure_rest = true};
    struct Case {
        std::uint64_t id;
        std::uint32_t duration;
        bool entry;
        std::optional<NoteValueFit> value;
    };
    // An entry is found when both the id and the duration match, so a note whose length has
    // changed no longer gets its old notation. Without a usable type the duration is fitted: 720 /
    // 480 is 3/2 quarters, a dotted quarter, and 160 / 480 is 1/3, an eighth under 3:2. The result
    // has no room for the tuplet ratio. 100 / 480 fits nothing.
    const Case cases[] = {
        {5, 480, true, NoteValueFit{"eighth", 1}},   // the explicit type wins
        {5, 240, false, NoteValueFit{"eighth", 0}},  // a different duration: fitted
        {6, 480, true, NoteValueFit{"quarter", 0}},  // an entry without a type: fitted
        {7, 720, false, NoteValueFit{"quarter", 1}},
        {7, 160, false, NoteValueFit{"eighth", 0}},  // 3:2 triplet eighth
        {7, 100, false, std::nullopt},
        {7, 0, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notation_entry(m, c.id, c.duration) != nullptr, c.entry) << c.id << " " << c.duration;
        EXPECT_EQ(note_value(m, c.id, c.duration), c.value) << c.id << " " << c.duration;
    }
}

TEST(MeasureReading, UpperVoiceStandsHighestOnAverage) {
    const auto pitched = [](std::uint64_t id, std::uint16_t voice, L letter, std::int8_t octave, std::uint8_t staff = 1) {
        ScoreNote n = note_at(id, 0, 480, staff, voice);
        n.pitch = {letter, 0, octave};
        return n;
    };
    ScoreMeasure m;
    EXPECT_EQ(upper_voice(m, 1), std::nullopt) << "no notes";
    // A held chord in voice 1 under a melody in voice 3.
    m.items = {pitched(1, 1, L::C, 4), pitched(2, 1, L::E, 4), pitched(3, 1, L::G, 4), pitched(4, 3, L::E, 5),
               pitched(5, 3, L::C, 5), pitched(6, 2, L::C, 6, 2)};
    // In staff steps voice 1 averages G4, E4 and C4 to E4, while voice 3 averages E5 and C5 to D5.
    // Comparing sums instead of averages would favour the chord for having more notes.
    EXPECT_EQ(upper_voice(m, 1), std::optional<std::uint16_t>{3});
    EXPECT_EQ(upper_voice(m, 0), std::optional<std::uint16_t>{3}) << "staff 0 counts as 1";
    EXPECT_EQ(upper_voice(m, 2), std::optional<std::uint16_t>{2}) << "one voice on the other staff";
    // Equal averages: the lower number.
    m.items = {pitched(1, 5, L::D, 5), pitched(2, 3, L::C, 5), pitched(3, 3, L::E, 5)};
    // C5 and E5 average to D5, the same as voice 5's single note, so the tie goes to 3 although
    // voice 5 comes first in the items.
    EXPECT_EQ(upper_voice(m, 1), std::optional<std::uint16_t>{3});
}

TEST(MeasureReading, StemsUpForTheLowestVoiceNumberUnlessItsStemsCross) {
    struct Placed {
        std::uint16_t voice;
        std::uint32_t start, duration;
        L letter;
        std::int8_t octave;
    };
    struct Case {
        const char* what;
        std::vector<Placed> notes;
        std::optional<std::uint16_t> up;
    };
    // Voices are compared where they sound together, with the end of a note excluded. In the fifth
    // case C5 at 480..960 overlaps the held E4 but not the G4 that starts at 960, and that one
    // overlap is enough to hand the upward stems to voice 3. No result means that a single voice
    // needs no fixed stem direction.
    const Case cases[] = {
        {"one voice", {{1, 0, 960, L::C, 4}, {1, 960, 960, L::A, 5}}, std::nullopt},
        {"voice 1 above voice 2", {{2, 0, 960, L::C, 4}, {1, 0, 960, L::A, 5}}, 1},
        // Voice 1 stands lower on average but never sounds with voice 2: the number decides.
        {"voice 1 low, then voice 2 high", {{1, 0, 960, L::C, 4}, {2, 960, 960, L::A, 5}}, 1},
        // Voice 1 holds C5 under voice 2's E5: its stems up would run through E5.
        {"voice 1 under voice 2", {{1, 0, 1920, L::C, 5}, {2, 960, 480, L::E, 5}}, 2},
        {"voice 3 over a held voice 1 on one beat",
         {{1, 0, 960, L::E, 4}, {1, 960, 960, L::G, 4}, {3, 480, 480, L::C, 5}},
         3},
        {"a unison is no crossing", {{1, 0, 960, L::E, 4}, {3, 0, 960, L::E, 4}}, 1},
        {"voice 1 ends where voice 3 starts", {{1, 0, 480, L::C, 4}, {3, 480, 480, L::C, 6}}, 1},
    };
    for (const Case& c : cases) {
        ScoreMeasure m;
        std::uint64_t id = 1;
        for (const Placed& p : c.notes) {
            ScoreNote n = note_at(id++, p.start, p.duration, 1, p.voice);
            n.pitch = {p.letter, 0, p.octave};
            m.items.push_back(n);
        }
        // Without the staff filter this note would turn the "one voice" case into two voices.
        m.items.push_back(note_at(id, 0, 1920, 2, 2));  // the other staff holds its own voice
        EXPECT_EQ(stem_up_voice(m, 1), c.up) << c.what;
    }
}

TEST(TimelineMeasures, FollowTheWrittenTimeline) {
    WrittenScore written;
    ScorePart part;
    ScoreMeasure a;
    a.number = "1";
    a.attributes.divisions = 480;
    a.items.push_back(note_at(1, 0, 1920));
    ScoreMeasure b = a;
    b.number = "2a";
    b.implicit = true;
    part.measures = {a, b};
    written.score.parts.push_back(part);
    // The first segment starts at 960 rather than 0, so places added up from the measure lengths
    // would not match.
    written.timeline.segments = {{960, 4800}, {4800, 8640}};
    const auto measures = timeline_measures(written, 960);
    ASSERT_EQ(measures.size(), 2u);
    // The 1920 divisions at 480 per quarter are four quarters, which is the segment's 3840 ticks
    // at 960 per quarter.
    EXPECT_EQ(measures[0], (TimelineMeasure{1, "1", 0, 0, 960, 4800, 1920, 480, 0, 0}));
    // The implicit measure "2a" keeps its label but has no numeric number.
    EXPECT_EQ(measures[1], (TimelineMeasure{std::nullopt, "2a", 1, 1, 4800, 8640, 1920, 480, 1, 0}));
    EXPECT_TRUE(timeline_measures(WrittenScore{}, 960).empty());
}

}  // namespace
}  // namespace velmora::score
