#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "staff_fixture.hpp"
#include "velmora/staff/placement.hpp"
#include "velmora/staff/systems.hpp"

namespace velmora::staff {
namespace {

using L = score::StaffLetter;
constexpr float s = 8.5f;

// One G-clef staff with its top line at y 14 (middle line 31) and a measure whose music runs
// from x 100 to 500 over a 4/4 bar of 1920 divisions.
struct OneMeasure {
    score::ScoreMeasure measure = test::part_of(1, 1).measures[0];
    StaffSystem system = test::system_of({0}, s, 500.0f);
    std::vector<StaffPosition> staves = staff_positions(system, 1, s);
    MeasureSpacing spacing{{{0.0f, 100.0f}, {1.0f, 500.0f}}, 1920.0f};

    std::vector<PlacedNote> notes() const {
        return place_notes(measure, system.measures[0], system, 0, staves, spacing, measure_accidentals(measure));
    }
    std::vector<BeamPlacement> beams(std::vector<PlacedNote>& placed) const {
        return group_beams(measure, system.measures[0], placed, staves);
    }
};

TEST(NotePlacement, StemsFollowTheChordExtremeAndSecondsAreDisplaced) {
    OneMeasure m;
    test::add_note(m.measure, 0, 480, L::C, 0, 5);  // step 1
    test::add_note(m.measure, 0, 480, L::D, 0, 5);  // step 2: the chord's extreme, above the middle
    test::add_note(m.measure, 480, 480, L::B, 0, 4);
    test::add_note(m.measure, 960, 480, L::A, 0, 4);
    const auto notes = m.notes();
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0].staff_step, 1);
    EXPECT_EQ(notes[0].stem_up, 0);
    EXPECT_EQ(notes[0].displaced, 1) << "the lower note of the second";
    EXPECT_FLOAT_EQ(notes[0].head_x, 100.0f - 1.18f * s);
    EXPECT_EQ(notes[1].displaced, 0);
    EXPECT_FLOAT_EQ(notes[1].head_x, 100.0f);
    EXPECT_FLOAT_EQ(notes[1].stem_x, 100.0f - 0.55f * s);
    EXPECT_FLOAT_EQ(notes[1].head_y, 31.0f - s);
    EXPECT_FLOAT_EQ(notes[1].stem_end_y, 31.0f - s + 3.2f * s);
    EXPECT_EQ(notes[2].stem_up, 0) << "B4 on the middle line";
    EXPECT_FLOAT_EQ(notes[2].column_x, 200.0f);
    EXPECT_EQ(notes[3].stem_up, 1) << "A4 below it";
    EXPECT_FLOAT_EQ(notes[3].stem_end_y, 31.0f + 0.5f * s - 3.2f * s);
    EXPECT_EQ(notes[3].staff_left_x, 44.0f);
    EXPECT_EQ(notes[3].head_style, (HeadStyle{0, 1, 0, 0}));

    // A run of three seconds: every other head from the top pair's lower note.
    OneMeasure run;
    test::add_note(run.measure, 0, 1920, L::E, 0, 4);
    test::add_note(run.measure, 0, 1920, L::F, 0, 4);
    test::add_note(run.measure, 0, 1920, L::G, 0, 4);
    const auto cluster = run.notes();
    EXPECT_EQ(cluster[2].displaced, 0);
    EXPECT_EQ(cluster[1].displaced, 1);
    EXPECT_EQ(cluster[0].displaced, 0);
    EXPECT_EQ(cluster[0].head_style, (HeadStyle{1, 0, 0, 0})) << "a whole note";
}

// The lowest voice number takes the stems up, whichever voice stands higher, unless its stems
// would run through another voice's notes sounding with it: then the voice standing highest
// does. Each case tells one rule from the other.
TEST(NotePlacement, TwoVoicesShareAStaff) {
    struct Placed {
        std::uint16_t voice;
        std::uint32_t start, duration;
        L letter;
        std::int8_t octave;
    };
    struct Case {
        const char* what;
        std::vector<Placed> notes;
        std::uint16_t up;  // the voice whose stems go up
    };
    const Case cases[] = {
        {"voice 1 above voice 2", {{2, 0, 480, L::C, 4}, {1, 0, 480, L::A, 5}, {2, 0, 480, L::C, 4}}, 1},
        // Voice 1 stands lower on average, but the two never sound together: the voice
        // standing highest would be voice 2.
        {"voice 1 low, then voice 2 high", {{1, 0, 960, L::C, 4}, {2, 960, 960, L::A, 5}}, 1},
        // Voice 1's C5 sounds under voice 2's E5: its stem up would run through E5, and E5's
        // down through C5.
        {"voice 1 under voice 2", {{1, 0, 960, L::C, 5}, {2, 0, 960, L::E, 5}}, 2},
    };
    for (const Case& c : cases) {
        OneMeasure m;
        for (const Placed& p : c.notes) test::add_note(m.measure, p.start, p.duration, p.letter, 0, p.octave, p.voice);
        const auto notes = m.notes();
        ASSERT_EQ(notes.size(), c.notes.size()) << c.what;
        for (const PlacedNote& n : notes) {
            const bool up = n.voice == c.up;
            EXPECT_EQ(n.stem_up, up ? 1 : 0) << c.what << ", voice " << n.voice;
            const float column = (c.notes[0].start == n.start ? 100.0f : 300.0f) + (up ? 0.45f : -0.45f) * s;
            EXPECT_FLOAT_EQ(n.column_x, column) << c.what << ", voice " << n.voice;
            // No stem spans the head of another voice's note sounding with it.
            for (const PlacedNote& o : notes) {
                if (o.voice == n.voice || o.start != n.start) continue;
                EXPECT_FALSE(std::min(n.head_y, n.stem_end_y) < o.head_y && o.head_y < std::max(n.head_y, n.stem_end_y))
                    << c.what << ": the stem of voice " << n.voice << " runs through voice " << o.voice;
            }
        }
    }
    OneMeasure unison;
    test::add_note(unison.measure, 0, 480, L::C, 0, 4, 2);
    test::add_note(unison.measure, 0, 480, L::C, 0, 4, 2);
    EXPECT_EQ(unison.notes()[1].displaced, 0) << "a unison is no second";
}

TEST(NotePlacement, AccidentalsAgainstKeyAndEarlierNotes) {
    struct Case {
        std::int8_t fifths;
        bool sharp_shown, natural_shown, upper_sharp_shown;
    };
    for (const Case c : {Case{0, true, true, true}, Case{1, false, true, false}}) {
        score::ScoreMeasure m = test::part_of(1, 1).measures[0];
        m.attributes.key_fifths = c.fifths;
        test::add_note(m, 0, 480, L::F, 1, 4);
        test::add_note(m, 480, 480, L::F, 0, 4);
        test::add_note(m, 960, 480, L::F, 1, 5);
        const auto shown = measure_accidentals(m);
        EXPECT_EQ(shown.find(1) != nullptr, c.sharp_shown) << int{c.fifths};
        ASSERT_EQ(shown.find(2) != nullptr, c.natural_shown) << int{c.fifths};
        EXPECT_EQ(shown.find(2)->accidental, 0);
        EXPECT_EQ(shown.find(3) != nullptr, c.upper_sharp_shown) << int{c.fifths};
    }

    // A chord: columns count from the top note; mixed alterations on one letter show both
    // and leave the next note of that letter showing its accidental.
    score::ScoreMeasure chord = test::part_of(1, 1).measures[0];
    test::add_note(chord, 0, 480, L::C, 1, 4);
    test::add_note(chord, 0, 480, L::G, 1, 4);
    test::add_note(chord, 0, 480, L::E, -1, 4);
    test::add_note(chord, 480, 480, L::A, 0, 4);
    test::add_note(chord, 480, 480, L::A, -1, 4);
    test::add_note(chord, 960, 480, L::A, 0, 4);
    const auto shown = measure_accidentals(chord);
    EXPECT_EQ(shown.find(2)->column, 0);
    EXPECT_EQ(shown.find(3)->column, 1);
    EXPECT_EQ(shown.find(1)->column, 2);
    EXPECT_NE(shown.find(4), nullptr);
    EXPECT_NE(shown.find(5), nullptr);
    EXPECT_NE(shown.find(6), nullptr) << "after a mixed chord the natural is shown again";
}

TEST(BeamPlacement, GroupsByBeatAndValue) {
    OneMeasure m;
    // Two eighths in beat 1; an eighth and two sixteenths in beat 2; eighths across beats 3-4.
    test::add_note(m.measure, 0, 240, L::G, 0, 4);
    test::add_note(m.measure, 240, 240, L::A, 0, 4);
    test::add_note(m.measure, 480, 240, L::G, 0, 4);
    test::add_note(m.measure, 720, 120, L::A, 0, 4);
    test::add_note(m.measure, 840, 120, L::G, 0, 4);
    test::add_note(m.measure, 1200, 240, L::G, 0, 4);
    test::add_note(m.measure, 1440, 240, L::G, 0, 4);
    auto notes = m.notes();
    const auto beams = m.beams(notes);
    ASSERT_EQ(beams.size(), 2u);
    EXPECT_EQ(beams[0].levels, 1);
    EXPECT_EQ(beams[1].levels, 2) << "the sixteenths alone";
    EXPECT_FLOAT_EQ(beams[0].start_x, notes[0].stem_x);
    EXPECT_FLOAT_EQ(beams[0].end_x, notes[1].stem_x);
    const int beamed[] = {1, 1, 0, 1, 1, 0, 0};
    for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i].beamed, beamed[i]) << i;

    // 6/8 beams in dotted quarters.
    OneMeasure compound;
    compound.measure.attributes.beats = 6;
    compound.measure.attributes.beat_type = 8;
    for (std::uint32_t i = 0; i < 6; ++i) test::add_note(compound.measure, i * 240, 240, L::C, 0, 5);
    auto six = compound.notes();
    const auto threes = compound.beams(six);
    ASSERT_EQ(threes.size(), 2u);
    EXPECT_FLOAT_EQ(threes[0].end_x, six[2].stem_x);
    EXPECT_FLOAT_EQ(threes[1].start_x, six[3].stem_x);
}

TEST(BeamPlacement, SlopeIsClampedAndNoStemIsShortened) {
    OneMeasure m;
    test::add_note(m.measure, 0, 240, L::E, 0, 4);    // step -4, stem up
    test::add_note(m.measure, 240, 240, L::E, 0, 5);  // step 3, stem down alone
    test::add_note(m.measure, 480, 240, L::G, 0, 4);
    test::add_note(m.measure, 720, 240, L::C, 0, 5);
    auto notes = m.notes();
    const auto beams = m.beams(notes);
    ASSERT_EQ(beams.size(), 2u);
    for (const BeamPlacement& b : beams) {
        EXPECT_EQ(b.stem_up, 1) << "the farthest note (E4, then G4) decides";
        EXPECT_LE(std::fabs(b.end_y - b.start_y), s * 1.0001f);
    }
    for (const PlacedNote& n : notes) {
        EXPECT_EQ(n.stem_up, 1);
        EXPECT_GE(n.head_y - n.stem_end_y, 3.2f * s - 1e-3f) << n.note_id;
        EXPECT_FLOAT_EQ(n.stem_x, n.column_x + 0.55f * s);
    }
    // The beam passes through every stem end.
    const BeamPlacement& b = beams[0];
    const float slope = (b.end_y - b.start_y) / (b.end_x - b.start_x);
    EXPECT_NEAR(notes[1].stem_end_y, b.start_y + (notes[1].stem_x - b.start_x) * slope, 1e-3f);
}

TEST(RestPlacement, WholeMeasureRestsAreCentred) {
    OneMeasure m;
    m.spacing = {{{0.0f, 60.0f}, {1.0f, 194.0f}}, 1920.0f};
    test::add_rest(m.measure, 0, 1920);
    const PlacedMeasure& placed = m.system.measures[0];
    auto rests = place_rests(m.measure, placed, m.staves, m.spacing);
    ASSERT_EQ(rests.size(), 1u);
    EXPECT_FLOAT_EQ(rests[0].x, (60.0f + placed.right_x) / 2.0f);
    EXPECT_FLOAT_EQ(rests[0].y, 31.0f);
    EXPECT_EQ(rests[0].value, 0);

    // Beside a note it is a plain rest at its time; a dotted quarter keeps its dot.
    score::ScoreMeasure mixed = test::part_of(1, 1).measures[0];
    test::add_rest(mixed, 0, 720);
    test::add_note(mixed, 720, 480, L::B, 0, 4);
    rests = place_rests(mixed, placed, m.staves, m.spacing);
    ASSERT_EQ(rests.size(), 1u);
    EXPECT_FLOAT_EQ(rests[0].x, 60.0f);
    EXPECT_EQ(rests[0].value, 2);
    EXPECT_EQ(rests[0].dots, 1);

    // A marked measure rest is centred whatever its length; a length no value fits is dropped.
    score::ScoreMeasure marked = test::part_of(1, 1).measures[0];
    test::add_rest(marked, 0, 100);
    test::add_rest(marked, 100, 77);
    marked.notation[1] = score::NotationEntry{100, std::nullopt, 0, {}, {}, {}, true};
    rests = place_rests(marked, placed, m.staves, m.spacing);
    ASSERT_EQ(rests.size(), 1u);
    EXPECT_FLOAT_EQ(rests[0].x, (60.0f + placed.right_x) / 2.0f);
}

// A rest on another voice's notes moves by whole spaces to its voice's side however far that
// is: here above a cluster of seconds twelve spaces tall, past the highest head.
TEST(RestPlacement, RestsClimbPastATallClusterOfTheOtherVoice) {
    OneMeasure m;
    const L letters[] = {L::C, L::D, L::E, L::F, L::G, L::A, L::B};
    const auto add_step = [&](std::uint32_t start, std::uint32_t duration, std::int32_t step, std::uint16_t voice) {
        const std::int32_t diatonic = 34 + step;  // B4 on the middle line
        test::add_note(m.measure, start, duration, letters[diatonic % 7], 0, static_cast<std::int8_t>(diatonic / 7), voice);
    };
    for (std::int32_t step = 0; step <= 24; ++step) add_step(0, 960, step, 1);
    test::add_rest(m.measure, 0, 480).voice = 3;
    add_step(480, 480, 26, 3);  // voice 3 sounds above the cluster: its stems go up
    test::add_rest(m.measure, 960, 960).voice = 3;
    const auto notes = m.notes();
    const auto rests = place_rests(m.measure, m.system.measures[0], m.staves, m.spacing, notes);
    ASSERT_EQ(rests.size(), 2u);
    float top_head = 1e9f;
    for (const PlacedNote& n : notes) {
        if (n.voice == 1) top_head = std::min(top_head, n.head_y);
    }
    const float spaces = (31.0f - rests[0].y) / s;
    EXPECT_GT(spaces, 10.0f) << "further than ten spaces";
    EXPECT_FLOAT_EQ(spaces, std::round(spaces)) << "by whole spaces";
    EXPECT_LE(rests[0].y + 1.5f * s, top_head - 0.5f * s) << "the quarter rest clears the highest head";
    EXPECT_FLOAT_EQ(rests[1].y, 31.0f) << "nothing in the way on beat 3";
}

score::NotationEntry tuplet_entry(std::vector<score::TupletMark> marks) {
    score::NotationEntry e;
    e.duration = 160;
    e.type = "eighth";
    e.tuplets = std::move(marks);
    return e;
}

TEST(TupletPlacement, BracketsClearTheNotesAndStack) {
    OneMeasure m;
    for (std::uint32_t i = 0; i < 6; ++i) test::add_note(m.measure, i * 160, 160, L::G, 0, 5);  // step 5, stems down
    using score::TupletMark, score::TupletType, score::ShowNumber;
    m.measure.notation[1] = tuplet_entry({TupletMark{6, 4, TupletType::Start, true, false, ShowNumber::Both, 1},
                                          TupletMark{3, 2, TupletType::Start, true, false, ShowNumber::Actual, 2}});
    m.measure.notation[3] = tuplet_entry({TupletMark{{}, {}, TupletType::Stop, false, false, ShowNumber::Actual, 2}});
    m.measure.notation[6] = tuplet_entry({TupletMark{{}, {}, TupletType::Stop, false, false, ShowNumber::Actual, 1}});
    const auto notes = m.notes();
    const auto tuplets = place_tuplets(m.measure, m.system.measures[0], m.staves, s, m.spacing, notes);
    ASSERT_EQ(tuplets.size(), 2u);
    EXPECT_EQ(tuplets[0].number, "3") << "the inner one first";
    EXPECT_EQ(tuplets[1].number, "6:4");
    EXPECT_FLOAT_EQ(tuplets[0].y, notes[0].head_y - 0.95f * s);
    EXPECT_FLOAT_EQ(tuplets[0].y - tuplets[1].y, 1.95f * s);
    EXPECT_FLOAT_EQ(tuplets[0].left_x, 100.0f - 0.3f * s);
    EXPECT_FLOAT_EQ(tuplets[0].right_x, m.spacing.x_at(320.0f) + 0.9f * s) << "past the last note's stem";
    EXPECT_GE(tuplets[0].right_x, notes[2].stem_x);
    // x(end) + 0.9 sp, from the tuplet's end at 480, would run over the next eighth's head.
    EXPECT_GT(m.spacing.x_at(480.0f) + 0.9f * s, notes[3].head_x + 0.59f * s);
    EXPECT_LT(tuplets[0].right_x, notes[3].head_x - 0.59f * s);
    EXPECT_EQ(tuplets[0].below, 0);
}

// A marked tuplet whose stop lies in the next measure is drawn in both, open at the barline
// (the stop mark asks for its bracket too).
TEST(TupletPlacement, ABracketAcrossTheBarlineIsKeptInBothHalves) {
    auto part = test::part_of(2, 1);
    for (std::uint32_t i = 0; i < 2; ++i) test::add_note(part.measures[0], 1600 + i * 160, 160, L::G, 0, 4);
    test::add_note(part.measures[1], 0, 160, L::G, 0, 4);
    test::add_note(part.measures[1], 160, 1760, L::G, 0, 4);
    using score::TupletMark, score::TupletType, score::ShowNumber;
    part.measures[0].notation[1] = tuplet_entry({TupletMark{3, 2, TupletType::Start, true, false, ShowNumber::Actual, 1}});
    part.measures[1].notation[1] = tuplet_entry({TupletMark{{}, {}, TupletType::Stop, true, false, ShowNumber::Actual, 1}});
    const auto measures = test::timeline_of(part);
    const auto input = test::input_of(measures);
    const auto systems = layout_systems(input, &part, 800.0f, s);
    const auto placed = layout_view(input, &part, systems, s, 1);
    ASSERT_EQ(placed.tuplets.size(), 2u);
    const TupletPlacement& before = placed.tuplets[0];
    const TupletPlacement& after = placed.tuplets[1];
    EXPECT_EQ(before.view_measure, 0u);
    EXPECT_EQ(before.open_left, 0);
    EXPECT_EQ(before.open_right, 1);
    EXPECT_FLOAT_EQ(before.left_x, placed.spacing[0].x_at(1600.0f) - 0.3f * s);
    EXPECT_FLOAT_EQ(before.right_x, systems.at(0).measures.at(0).right_x) << "to the barline";
    EXPECT_EQ(after.view_measure, 1u);
    EXPECT_EQ(after.open_left, 1);
    EXPECT_EQ(after.open_right, 0);
    EXPECT_FLOAT_EQ(after.left_x, placed.spacing[1].x_at(0.0f) - 0.3f * s);
    EXPECT_EQ(before.number, "3");
    EXPECT_EQ(after.number, "") << "the number once, on the half its start mark gives it";
    EXPECT_EQ(after.bracket, 1);
}

TEST(LayoutWalk, PairsSlursByNumberAndTiesAcrossTheBarline) {
    auto part = test::part_of(2, 1);
    auto& first = part.measures[0];
    auto& a = test::add_note(first, 0, 480, L::C, 0, 5);
    a.slurs = {{1, 1}};
    auto& b = test::add_note(first, 480, 480, L::D, 0, 5);
    b.slurs = {{1, 2}};
    auto& tied = test::add_note(first, 960, 960, L::E, 0, 5);
    tied.tie_start = true;
    auto& second = part.measures[1];
    auto& c = test::add_note(second, 0, 480, L::E, 0, 5);
    c.tie_stop = true;
    c.slurs = {{0, 2}};
    auto& d = test::add_note(second, 480, 480, L::F, 0, 5);
    d.slurs = {{0, 1}};
    const auto measures = test::timeline_of(part);
    const auto input = test::input_of(measures);
    const auto systems = layout_systems(input, &part, 800.0f, s);
    const auto placed = layout_view(input, &part, systems, s, 1);
    ASSERT_EQ(placed.notes.size(), 5u);
    ASSERT_EQ(placed.slurs.size(), 2u);
    EXPECT_EQ(placed.slurs[0], (NotePair{1, 3})) << "slur 2 closes first";
    EXPECT_EQ(placed.slurs[1], (NotePair{0, 4}));
    ASSERT_EQ(placed.ties.size(), 1u);
    EXPECT_EQ(placed.ties[0], (NotePair{2, 3}));
    // Notes sit on their measure's time map.
    EXPECT_FLOAT_EQ(placed.notes[3].column_x, placed.spacing[1].x_at(0.0f));
    EXPECT_GT(placed.notes[4].column_x, placed.notes[3].column_x);
}

// A chord of many voices on one pitch in the first measure: every note but the last of the
// voices painted alike is marked covered, once at engraving; the second measure's few voices
// are not looked at.
TEST(LayoutWalk, MarksTwinsOfACrowdedMeasureOnce) {
    auto part = test::part_of(2, 1);
    for (std::uint16_t v = 1; v <= 40; ++v) test::add_note(part.measures[0], 0, 1920, L::C, 0, 4, v);
    test::add_note(part.measures[0], 0, 1920, L::G, 0, 4, 41);
    for (std::uint16_t v = 1; v <= 10; ++v) test::add_note(part.measures[1], 0, 1920, L::C, 0, 4, v);
    const auto measures = test::timeline_of(part);
    const auto input = test::input_of(measures);
    const auto systems = layout_systems(input, &part, 800.0f, s);
    const auto placed = layout_view(input, &part, systems, s, 1);
    ASSERT_EQ(placed.notes.size(), 51u);
    ASSERT_EQ(placed.covered_notes.size(), placed.notes.size());
    std::size_t covered = 0;
    for (std::size_t i = 0; i < placed.notes.size(); ++i) {
        if (!placed.covered_notes[i]) continue;
        ++covered;
        EXPECT_EQ(placed.notes[i].view_measure, 0u);
        EXPECT_EQ(placed.notes[i].letter, static_cast<std::uint8_t>(L::C));
    }
    EXPECT_EQ(covered, 39u) << "one C4 of the forty is painted";
}

}  // namespace
}  // namespace velmora::staff
