#include "engrave_test_support.hpp"
#include "velmora/testing/setup_skip.hpp"

namespace velmora::engrave {
namespace {

using namespace test;

constexpr float S = 6.0f;

// A measure 200 pt wide at x 100 with a 30 pt prefix: F = 142, W = 148, L = 16 ticks.
MeasurePlacement placement() {
    MeasurePlacement p;
    p.upper_top = 150.0f;
    p.lower_top = 222.0f;
    p.start_x = 100.0f;
    p.prefix_width = 30.0f;
    p.end_x = 300.0f;
    p.system_top = 100.0f;
    return p;
}
constexpr float F = 142.0f, W = 148.0f;
float x_of(float offset) { return F + offset * W / 16.0f; }
float y_of(int step, float top = 150.0f, int top_step = 38) { return top + static_cast<float>(top_step - step) * 3.0f; }

std::vector<ContentOp> draw(const ScoreMeasure& m, std::span<const score::ChordPlacement> chords = {},
                            std::shared_ptr<const pdf::PreparedFont> font = nullptr) {
    pdf::PageCanvas c;
    c.music_font = pdf::MusicFont::embedded();
    c.text_font = std::move(font);
    layout_staff_music(c, m, chords, placement());
    return c.operations;
}

TEST(StaffMusic, WholeMeasureRestIsCentredWhateverItsValueAndShorterRestsSitAtTheirOffset) {
    // The whole-measure rest stands in the middle even when the table calls it a half.
    auto m = measure("1", {rest(0, 16, 1), rest(0, 8, 2, 2), rest(8, 4, 2, 2), rest(12, 2, 2, 2)});
    m.notation[0] = score::NotationEntry{16, std::string("half"), 0};
    const auto ops = draw(m);
    EXPECT_EQ(glyph_count(ops, 0xE4E3, 200.0f, 162.0f, S, true), 1u);  // upper middle line
    EXPECT_EQ(glyph_count(ops, 0xE4E4, x_of(0), 234.0f, S, true), 1u);
    EXPECT_EQ(glyph_count(ops, 0xE4E5, x_of(8), 234.0f, S, true), 1u);
    EXPECT_EQ(glyph_count(ops, 0xE4E6, x_of(12), 234.0f, S, true), 1u);

    // In 3/4 the whole-measure rest is still the plain whole rest; a dotted quarter rest has its dot.
    auto three = measure("2", {rest(0, 12, 1), rest(0, 6, 2, 2), rest(6, 6, 2, 2)});
    three.attributes.beats = 3;
    const auto three_ops = draw(three);
    const float x3 = F + 6.0f * W / 12.0f;
    EXPECT_EQ(glyph_count(three_ops, 0xE4E3, 200.0f, 162.0f, S, true), 1u);
    EXPECT_EQ(glyph_count(three_ops, 0xE4E5, F, 234.0f, S, true), 1u);
    EXPECT_EQ(glyph_count(three_ops, 0xE4E5, x3, 234.0f, S, true), 1u);
    EXPECT_EQ(glyph_count_anywhere(three_ops, 0xE1E7, S), 2u);
    EXPECT_EQ(glyph_count(three_ops, 0xE1E7, x3 + 0.87f * S, 234.0f - 0.22f * S, S, false), 1u);
}

TEST(StaffMusic, HiddenWholeMeasureRestOfAThirdVoiceDrawsNothing) {
    const auto ops = draw(measure("7", {rest(0, 16, 1, 3)}));
    EXPECT_EQ(count_op(ops, "f"), 0u);
    // A shorter rest of that voice is shown.
    EXPECT_EQ(glyph_count(draw(measure("7", {rest(4, 4, 1, 3)})), 0xE4E5, x_of(4), 162.0f, S, true), 1u);
}

TEST(StaffMusic, SecondsInAChordAreDisplacedAlternately) {
    const auto ops = draw(measure("1", {note({.letter = StaffLetter::E}), note({.letter = StaffLetter::C}),
                                        note({.letter = StaffLetter::D})}));
    const float x = x_of(0);
    EXPECT_EQ(glyph_count(ops, 0xE0A4, x, y_of(28), S, true), 1u);
    EXPECT_EQ(glyph_count(ops, 0xE0A4, x + 0.8f * S, y_of(29), S, true), 1u);
    EXPECT_EQ(glyph_count(ops, 0xE0A4, x, y_of(30), S, true), 1u);
    // Below the middle line: the stem goes up from the lowest head, on its right.
    const auto stems = lines_of_width(ops, 0.82f);
    ASSERT_EQ(stems.size(), 1u);
    EXPECT_FLOAT_EQ(stems[0].x1, x + 0.52f * S);
    EXPECT_FLOAT_EQ(stems[0].y1, y_of(28));
    EXPECT_FLOAT_EQ(stems[0].y2, y_of(30) - 3.1f * S);
}

TEST(StaffMusic, LedgerLinesAboveAndBelowTheStaff) {
    struct Case {
        StaffLetter letter;
        std::int8_t octave;
        std::vector<float> ledger_ys;
    };
    const std::vector<Case> cases = {
        {StaffLetter::C, 4, {180.0f}},           // middle C: one line at top + 30
        {StaffLetter::A, 5, {144.0f}},           // A5: one line at top - 6
        {StaffLetter::C, 6, {144.0f, 138.0f}},   // C6 sits on the second line above
        {StaffLetter::A, 3, {180.0f, 186.0f}},   // A3 on the second line below
        {StaffLetter::G, 5, {}},                 // just above the staff, no line
        {StaffLetter::D, 4, {}},                 // just below
    };
    for (const auto& c : cases) {
        const auto ops = draw(measure("1", {note({.letter = c.letter, .octave = c.octave})}));
        const auto ledgers = lines_of_width(ops, 0.55f);
        ASSERT_EQ(ledgers.size(), c.ledger_ys.size()) << static_cast<int>(c.letter) << int{c.octave};
        for (std::size_t i = 0; i < ledgers.size(); ++i) {
            EXPECT_FLOAT_EQ(ledgers[i].y1, c.ledger_ys[i]);
            EXPECT_FLOAT_EQ(ledgers[i].x1, x_of(0) - 0.87f * S);
            EXPECT_FLOAT_EQ(ledgers[i].x2, x_of(0) + 0.87f * S);
        }
    }
}

TEST(StaffMusic, AccidentalsHoldWithinTheMeasureOnly) {
    const float fy = y_of(31);  // F4
    const auto sharps_twice = draw(measure("1", {note({.start = 0, .letter = StaffLetter::F, .accidental = 1}),
                                                 note({.start = 4, .letter = StaffLetter::F, .accidental = 1})}));
    EXPECT_EQ(glyph_count(sharps_twice, 0xE262, x_of(0) - 8.0f, fy, 0.88f * S, true), 1u);
    EXPECT_EQ(glyph_count(sharps_twice, 0xE262, x_of(4) - 8.0f, fy, 0.88f * S, true), 0u);

    const auto then_natural = draw(measure("1", {note({.start = 0, .letter = StaffLetter::F, .accidental = 1}),
                                                 note({.start = 4, .letter = StaffLetter::F})}));
    EXPECT_EQ(glyph_count(then_natural, 0xE261, x_of(4) - 8.0f, fy, 0.88f * S, true), 1u);

    // Next measure: the state starts from the key signature again. In G major F sharp needs
    // nothing, F natural needs its natural; in F major B flat needs nothing.
    EXPECT_EQ(glyph_count_anywhere(draw(measure("2", {note({.letter = StaffLetter::F, .accidental = 1})}, 1)), 0xE262,
                                   0.88f * S),
              0u);
    EXPECT_EQ(glyph_count(draw(measure("2", {note({.letter = StaffLetter::F})}, 1)), 0xE261, x_of(0) - 8.0f, fy,
                          0.88f * S, true),
              1u);
    EXPECT_EQ(glyph_count_anywhere(draw(measure("2", {note({.letter = StaffLetter::B, .accidental = -1})}, -1)), 0xE260,
                                   0.88f * S),
              0u);
    // The same letter in another octave keeps its own state.
    const auto octaves = draw(measure("1", {note({.start = 0, .letter = StaffLetter::F, .accidental = 1}),
                                            note({.start = 4, .letter = StaffLetter::F, .octave = 5, .accidental = 1})}));
    EXPECT_EQ(glyph_count_anywhere(octaves, 0xE262, 0.88f * S), 2u);
}

TEST(StaffMusic, TiesAcrossTheBarlineAreDrawnAsTwoHalves) {
    const float y = y_of(30) + 0.52f * S;  // E4
    // Tied out of the measure: to measure end - 1; tied within: to the next note's x - 3.
    const auto out = draw(measure("1", {note({.start = 12, .letter = StaffLetter::E, .tie_start = true}),
                                        note({.start = 0, .duration = 4, .letter = StaffLetter::G, .tie_start = true}),
                                        note({.start = 4, .letter = StaffLetter::G, .tie_stop = true})}));
    const auto tie = [](float x1, float x2, float ty) {
        const float e = (x2 - x1) * 0.28f;
        return curve_ops(x1, ty, x1 + e, ty + 4.0f, x2 - e, ty + 4.0f, x2, ty, 0.56f);
    };
    EXPECT_EQ(near_occurrences(out, tie(x_of(12) + 0.67f * S, 299.0f, y)), 1u);
    EXPECT_EQ(near_occurrences(out, tie(x_of(0) + 0.67f * S, x_of(4) - 3.0f, y_of(32) + 0.52f * S)), 1u);

    // Tied in from the previous measure: from the music area's start, and no accidental even
    // though E flat is not in the key.
    const auto in = draw(measure("2", {note({.start = 0, .letter = StaffLetter::E, .accidental = -1, .tie_stop = true})}));
    EXPECT_EQ(near_occurrences(in, tie(131.0f, x_of(0) - 3.0f, y)), 1u);
    EXPECT_EQ(glyph_count_anywhere(in, 0xE260, 0.88f * S), 0u);
    // A flat after the tied note in the same measure is still shown: the state was not set.
    const auto later = draw(measure("2", {note({.start = 0, .letter = StaffLetter::E, .accidental = -1, .tie_stop = true}),
                                          note({.start = 8, .letter = StaffLetter::E, .accidental = -1})}));
    EXPECT_EQ(glyph_count(later, 0xE260, x_of(8) - 8.0f, y_of(30), 0.88f * S, true), 1u);
}

TEST(StaffMusic, StemsFlagsHeadsAndDotsFollowTheNoteValue) {
    // Eighth on G5 (above the middle line): stem down on the left, down flag at the stem end.
    auto high = draw(measure("1", {note({.duration = 2, .letter = StaffLetter::G, .octave = 5})}));
    const float gx = x_of(0), gy = y_of(39);
    const auto stem = lines_of_width(high, 0.82f);
    ASSERT_EQ(stem.size(), 1u);
    EXPECT_FLOAT_EQ(stem[0].x1, gx - 0.52f * S);
    EXPECT_FLOAT_EQ(stem[0].y2, gy + 3.1f * S);
    EXPECT_EQ(glyph_count(high, 0xE241, gx - 0.52f * S, gy + 3.1f * S, S, false), 1u);

    // Dotted half on the middle line of the bass staff: half head, one dot, stem up, no flag.
    const float dy = y_of(22, 222.0f, 26);
    auto half = draw(measure("1", {note({.duration = 12, .letter = StaffLetter::D, .octave = 3, .staff = 2})}));
    EXPECT_EQ(glyph_count(half, 0xE0A3, gx, dy, S, true), 1u);
    EXPECT_EQ(glyph_count(half, 0xE1E7, gx + 0.87f * S, dy - 0.22f * S, S, false), 1u);
    ASSERT_EQ(lines_of_width(half, 0.82f).size(), 1u);
    EXPECT_FLOAT_EQ(lines_of_width(half, 0.82f)[0].y2, dy - 3.1f * S);
    EXPECT_EQ(glyph_count_anywhere(half, 0xE240, S) + glyph_count_anywhere(half, 0xE241, S), 0u);

    // Whole note: whole head, no stem.
    auto whole = draw(measure("1", {note({.duration = 16, .letter = StaffLetter::B})}));
    EXPECT_EQ(glyph_count(whole, 0xE0A2, gx, y_of(34), S, true), 1u);
    EXPECT_TRUE(lines_of_width(whole, 0.82f).empty());

    // A 16th chord straddling the middle line: the average decides, here down.
    auto chord = draw(measure("1", {note({.duration = 1, .letter = StaffLetter::A, .octave = 4}),
                                    note({.duration = 1, .letter = StaffLetter::E, .octave = 5})}));
    EXPECT_EQ(glyph_count_anywhere(chord, 0xE243, S), 1u);
}

TEST(StaffMusic, GroupsAreKeyedByVoiceStaffAndStart) {
    // Two voices at the same start in one staff are two groups with their own stems.
    auto ops = draw(measure("1", {note({.letter = StaffLetter::E, .octave = 5, .voice = 1}),
                                  note({.letter = StaffLetter::C, .octave = 4, .voice = 2})}));
    EXPECT_EQ(lines_of_width(ops, 0.82f).size(), 2u);
}

TEST(StaffMusic, TheVoiceStandingHighestHasItsStemsUpInATwoVoiceBar) {
    // A half-note chord C4 E4 G4 in voice 1 under a melody E5 D5 in voice 3 (above the middle
    // line, so alone its stems would go down through the chord).
    using L = StaffLetter;
    auto ops = draw(measure("1", {note({.duration = 8, .letter = L::C, .octave = 4, .voice = 1}),
                                  note({.duration = 8, .letter = L::E, .octave = 4, .voice = 1}),
                                  note({.duration = 8, .letter = L::G, .octave = 4, .voice = 1}),
                                  note({.duration = 8, .letter = L::E, .octave = 5, .voice = 3}),
                                  note({.start = 8, .duration = 8, .letter = L::D, .octave = 5, .voice = 3})}));
    const auto stems = lines_of_width(ops, 0.82f);
    ASSERT_EQ(stems.size(), 3u);
    for (const Line& stem : stems) {
        const bool melody = stem.y1 < y_of(34);  // starts above the middle line
        EXPECT_EQ(stem.y2 < stem.y1, melody) << "stem at " << stem.x1;
    }
    // Alone on the staff the melody keeps the rule of its position: down.
    auto alone = draw(measure("1", {note({.duration = 8, .letter = L::E, .octave = 5, .voice = 3})}));
    ASSERT_EQ(lines_of_width(alone, 0.82f).size(), 1u);
    EXPECT_GT(lines_of_width(alone, 0.82f)[0].y2, lines_of_width(alone, 0.82f)[0].y1);
}

TEST(StaffMusic, NoteValueOfPrefersTheRecordedValue) {
    auto m = measure("1");
    m.notation[5] = score::NotationEntry{6, std::string("eighth"), 1};
    m.notation[6] = score::NotationEntry{6, std::nullopt, 0, 2, 3};  // a duplet quarter in 6/8
    m.notation[7] = score::NotationEntry{3, std::string("32nd"), 0};
    EXPECT_EQ(note_value_of(m, 5, 6), (NoteValueName{"eighth", 1}));
    EXPECT_EQ(note_value_of(m, 6, 6), (NoteValueName{"quarter", 0}));
    EXPECT_EQ(note_value_of(m, 7, 4), (NoteValueName{"quarter", 0}));  // recorded length differs: fitted
    EXPECT_EQ(note_value_of(m, 9, 6), (NoteValueName{"quarter", 1}));
    EXPECT_EQ(note_value_of(m, 9, 0), (NoteValueName{"quarter", 0}));
    EXPECT_EQ(note_value_of(m, 9, 5), (NoteValueName{"quarter", 0}));  // 5/4 has no value
}

TEST(StaffMusic, MeasureLengthOfPartialAndRegularMeasures) {
    auto m = measure("1", {rest(0, 6)});
    EXPECT_EQ(measure_ticks(m), 16u);
    m.attributes.beats = 6;
    m.attributes.beat_type = 8;
    EXPECT_EQ(measure_ticks(m), 12u);
    m.implicit = true;
    EXPECT_EQ(measure_ticks(m), 6u);
    m.items.clear();
    EXPECT_EQ(measure_ticks(m), 1u);
    m.implicit = false;
    m.attributes.divisions = 0;
    m.attributes.beat_type = 0;
    EXPECT_EQ(measure_ticks(m), 24u);
}

TEST(StaffMusic, DrawTieSkipsShortTies) {
    pdf::PageCanvas c;
    draw_tie(c, 10.0f, 11.0f, 5.0f);
    EXPECT_TRUE(c.operations.empty());
    draw_tie(c, 10.0f, 20.0f, 5.0f);
    EXPECT_EQ(c.operations, curve_ops(10.0f, 5.0f, 12.8f, 9.0f, 17.2f, 9.0f, 20.0f, 5.0f, 0.56f));
}

class StaffMusicText : public ::testing::Test {
protected:
    void SetUp() override {
        font_ = pdf::test::cjk_text_font("Study", {"Cmaj7", "G7", "F#m7b5/C"});
        if (!font_) VELMORA_SKIP_UNLESS_CI("CJK font");
    }
    std::string codes(std::string_view text) const { return pdf::text_to_glyph_codes(*font_, text); }
    float width_em(std::string_view text) const {
        float em = 0.0f;
        for (char32_t c : pdf::decode_utf8(text)) em += font_->characters.at(c).width_em;
        return em;
    }
    std::shared_ptr<const pdf::PreparedFont> font_;
};

TEST_F(StaffMusicText, MeasureNumberAndTempoMark) {
    auto m = measure("12", {rest(0, 16)});
    score::TempoDirection d;
    d.sound_tempo = 119.6f;
    d.per_minute = "120";
    m.directions.push_back(d);
    m.directions.push_back(d);
    const auto runs = texts(draw(m, {}, font_));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].codes, codes("12"));
    EXPECT_FLOAT_EQ(runs[0].x, 103.0f);
    EXPECT_FLOAT_EQ(runs[0].y, 133.0f);
    EXPECT_FLOAT_EQ(runs[0].size, 8.0f);
    EXPECT_EQ(runs[1].codes, codes("120 BPM"));
    EXPECT_FLOAT_EQ(runs[1].x, 261.0f);  // max(start + 21, end - 39)
    EXPECT_FLOAT_EQ(runs[1].y, 132.0f);
    EXPECT_FLOAT_EQ(runs[1].size, 7.4f);

    // Halves go to even; a first direction without a tempo shows none even if a later one has.
    m.directions[0].sound_tempo = 120.5f;
    EXPECT_EQ(texts(draw(m, {}, font_)).at(1).codes, codes("120 BPM"));
    m.directions[0] = score::TempoDirection{};
    EXPECT_EQ(texts(draw(m, {}, font_)).size(), 1u);
}

TEST_F(StaffMusicText, ChordSymbolsShareTwoRowsAndShrinkToFit) {
    const std::vector<score::ChordPlacement> same = {{"Cmaj7", 0, 0}, {"G7", 0, 0}, {"C", 0, 8}};
    const auto runs = texts(draw(measure("1"), same, font_));
    ASSERT_EQ(runs.size(), 4u);  // number, then the labels
    EXPECT_FLOAT_EQ(runs[1].y, 110.0f);
    EXPECT_FLOAT_EQ(runs[1].x, F);
    EXPECT_FLOAT_EQ(runs[2].y, 122.0f);
    EXPECT_FLOAT_EQ(runs[2].x, F);
    EXPECT_FLOAT_EQ(runs[3].y, 110.0f);  // row 0 is free again at the middle of the measure
    EXPECT_FLOAT_EQ(runs[3].x, x_of(8));

    // A label wider than the measure is shrunk, its size in the same ratio, and ends 3 pt
    // before the barline.
    const std::string wide = "F#m7b5/C F#m7b5/C F#m7b5/C F#m7b5/C";
    const std::vector<score::ChordPlacement> one = {{wide, 0, 12}};
    float em = 0.0f;
    for (char32_t c : pdf::decode_utf8(wide)) em += font_->characters.at(c).width_em;
    const float natural = 11.5f * em;
    ASSERT_GT(natural, 192.0f);
    const auto shrunk = texts(draw(measure("1"), one, font_));
    ASSERT_EQ(shrunk.size(), 2u);
    EXPECT_NEAR(shrunk[1].size, 11.5f * 192.0f / natural, 1e-4f);
    EXPECT_NEAR(shrunk[1].x, 300.0f - 192.0f - 3.0f, 1e-3f);
    EXPECT_TRUE(texts(draw(measure("1"), {}, font_)).size() == 1u);

    // Both rows already past where a third label at the end of the bar may start: pulled back
    // to end 3 pt before the barline, it would be drawn over its row's last label; it starts
    // after that label instead, shrunk into the room left.
    const std::string long_label = "F#m7b5/C F#m7b5/C";
    const std::vector<score::ChordPlacement> crowded = {{long_label, 0, 0}, {long_label, 0, 0}, {"F#m7b5/C", 0, 12}};
    const auto placed = texts(draw(measure("1"), crowded, font_));
    ASSERT_EQ(placed.size(), 4u);
    const float long_end = placed[1].x + placed[1].size * width_em(long_label);
    const float pulled_back = 300.0f - 11.5f * width_em("F#m7b5/C") - 3.0f;
    ASSERT_LT(pulled_back, long_end) << "where the rule alone would draw it";
    EXPECT_GE(placed[3].x, long_end);
    EXPECT_LE(placed[3].x + placed[3].size * width_em("F#m7b5/C"), 300.0f - 3.0f + 1e-3f);
    EXPECT_EQ(placed[3].y, 110.0f);
}

}  // namespace
}  // namespace velmora::engrave
