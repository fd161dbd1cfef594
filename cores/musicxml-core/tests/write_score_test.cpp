/*
 * Pins down the exact text that the MusicXML writer produces, and how the exporter passes a
 * project's program and chords on to it. Small builders make a two-staff measure and wrap it in a
 * score with one part; most tests then change a few fields and search the complete document for a
 * fragment. Fragments include element order, and often indentation and line ends, so a
 * harmless-looking change of layout in the writer fails here. Times are in ticks, with 960 to a
 * quarter note and 3840 to the default 4/4 bar.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/musicxml/export_musicxml.hpp"
#include "velmora/musicxml/write_score.hpp"

namespace {

using namespace velmora;
using score::ScoreMeasure;
using score::ScoreNote;
using score::ScoreRest;

bool has(const std::string& text, std::string_view piece) { return text.find(piece) != std::string::npos; }

// The octave is always 4, so tests choose pitches by letter and accidental alone. Ids should
// differ within a measure, because notation entries are looked up by them.
ScoreNote note(std::uint64_t id, std::uint32_t start, std::uint32_t duration, score::StaffLetter letter,
               std::int8_t accidental = 0, std::uint16_t voice = 1, std::uint8_t staff = 1, std::uint8_t velocity = 80) {
    ScoreNote n;
    n.id = id;
    n.start = start;
    n.duration = duration;
    n.voice = voice;
    n.staff = staff;
    n.velocity = velocity;
    n.pitch = {letter, accidental, 4};
    return n;
}

// Key and time signature keep their defaults, which the writer prints as 0 fifths and 4/4. The two
// clefs go with a staves count of 2 in the output.
ScoreMeasure grand_measure(std::string number) {
    ScoreMeasure m;
    m.number = std::move(number);
    m.attributes.divisions = 960;
    m.attributes.clefs = {{score::ClefSign::G, 2, 0}, {score::ClefSign::F, 4, 0}};
    return m;
}

score::Score one_part(std::vector<ScoreMeasure> measures) {
    score::Score s = score::Score::create(0);
    auto part = score::ScorePart::create("P1", "Keyboard");
    part.measures = std::move(measures);
    s.parts.push_back(std::move(part));
    return s;
}

// Returns the complete document, not just the measure, and since the measure comes first in its
// part its attributes are printed too.
std::string measure_text(const ScoreMeasure& m, std::span<const score::ScoreHarmony> harmonies = {}, bool hide = false) {
    return musicxml::write_score(one_part({m}), harmonies, hide);
}

TEST(MusicXmlWriter, DocumentFrameAndPartList) {
    auto s = one_part({grand_measure("1")});
    s.title = "Fish & <Chips>";
    s.composer = "O'Neil \"Q\"";
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<score-partwise version=\"3.1\">\n"
        "  <work><work-title>Fish &amp; &lt;Chips&gt;</work-title></work>\n"
        "  <identification><creator type=\"composer\">O&apos;Neil &quot;Q&quot;</creator></identification>\n"
        "  <part-list>\n"
        "    <score-part id=\"P1\">\n"
        "      <part-name>Keyboard</part-name>\n"
        "      <score-instrument id=\"I1\"><instrument-name>Keyboard</instrument-name></score-instrument>\n"
        "      <midi-instrument id=\"I1\"><midi-program>1</midi-program></midi-instrument>\n"
        "    </score-part>\n"
        "  </part-list>\n"
        "  <part id=\"P1\">\n"
        "    <measure number=\"1\">\n"
        "      <attributes>\n"
        "        <divisions>960</divisions>\n"
        "        <key><fifths>0</fifths></key>\n"
        "        <time><beats>4</beats><beat-type>4</beat-type></time>\n"
        "        <staves>2</staves>\n"
        "        <clef number=\"1\"><sign>G</sign><line>2</line></clef>\n"
        "        <clef number=\"2\"><sign>F</sign><line>4</line></clef>\n"
        "      </attributes>\n"
        "    </measure>\n"
        "  </part>\n"
        "</score-partwise>\n";
    // Compared as a whole, unlike most tests here, so this also proves that a measure without
    // items or optional fields gains no print, direction or barline element.
    EXPECT_EQ(musicxml::write_score(s, {}, false), expected);
}

TEST(MusicXmlWriter, InstrumentIdsSkipPartIds) {
    score::Score s = score::Score::create(0);
    // The part id takes I1, and ids must be unique across an XML document, so the instruments get
    // I2 and I3.
    s.parts.push_back(score::ScorePart::create("I1", "A"));
    s.parts.push_back(score::ScorePart::create("P2", "B"));
    // Programs are stored from 0 and written from 1, and the written value stops at 128, the top
    // of the MusicXML range.
    s.parts[1].midi_program = 200;
    const auto text = musicxml::write_score(s, {}, false);
    EXPECT_TRUE(has(text, "<score-instrument id=\"I2\"><instrument-name>A</instrument-name>"));
    EXPECT_TRUE(has(text, "<midi-instrument id=\"I3\"><midi-program>128</midi-program>"));
}

TEST(MusicXmlWriter, EscapingDropsWhatXmlForbids) {
    std::string out;
    // The literal has 26 bytes, so a length of 27 takes in its closing NUL, which must be dropped
    // as well. U+FFFE, U+FFFF, the stray FF and the encoded surrogate ED A0 80 vanish, while
    // U+FFFD, tab and line ends stay. C3 lacks its second byte: it alone is dropped, and the
    // bracket after it survives.
    musicxml::append_escaped(out, std::string("a\x01\tb\x1F\n\r\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD\xFF\xC3(\xE2\x82\xAC\xED\xA0\x80z", 27));
    EXPECT_EQ(out, "a\tb\n\r\xEF\xBF\xBD(\xE2\x82\xAC" "z");
}

TEST(MusicXmlWriter, AttributesRepeatOnlyWhenChanged) {
    auto m2 = grand_measure("2");
    auto m3 = grand_measure("3");
    m3.attributes.key_fifths = -2;
    auto m4 = grand_measure("4");
    // Same key as measure 3 but not as measure 1, which shows that attributes are compared with
    // the measure just before. When one value differs, the block is written again starting from
    // divisions.
    m4.attributes.key_fifths = -2;
    const auto text = musicxml::write_score(one_part({grand_measure("1"), m2, m3, m4}), {}, false);
    EXPECT_TRUE(has(text, "    <measure number=\"2\">\n    </measure>\n"));
    EXPECT_TRUE(has(text, "    <measure number=\"3\">\n      <attributes>\n        <divisions>960</divisions>\n"
                          "        <key><fifths>-2</fifths></key>\n"));
    EXPECT_TRUE(has(text, "    <measure number=\"4\">\n    </measure>\n"));
}

TEST(MusicXmlWriter, ChordsRestsAndVoices) {
    auto m = grand_measure("1");
    m.items.push_back(note(1, 0, 480, score::StaffLetter::E));
    m.items.push_back(ScoreRest{2, 0, 960, 1, 1});
    m.items.push_back(note(3, 0, 960, score::StaffLetter::C));
    m.items.push_back(note(4, 1920, 960, score::StaffLetter::D));  // after a gap
    m.items.push_back(note(5, 2400, 480, score::StaffLetter::F));  // overlaps the note before
    m.items.push_back(note(6, 0, 3840, score::StaffLetter::C, 0, 5, 2));
    const auto text = measure_text(m);
    // Follow the write position. C is written ahead of E, since E is shorter and a chord note must
    // not outlast the note it joins; E leaves the position at 960. Back 960 for the rest, then
    // forward 960 to reach D at 1920. D ends at 2880, so F at 2400 needs a backup of 480. F ends
    // at 2880 again, and voice 5 goes back all the way to 0.
    const std::string expected =
        "      <note dynamics=\"89\"><pitch><step>C</step><octave>4</octave></pitch><duration>960</duration>"
        "<voice>1</voice><type>quarter</type><staff>1</staff></note>\n"
        "      <note dynamics=\"89\"><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>480</duration>"
        "<voice>1</voice><type>eighth</type><staff>1</staff></note>\n"
        "      <backup><duration>960</duration></backup>\n"
        "      <note><rest/><duration>960</duration><voice>1</voice><type>quarter</type><staff>1</staff></note>\n"
        "      <forward><duration>960</duration></forward>\n"
        "      <note dynamics=\"89\"><pitch><step>D</step><octave>4</octave></pitch><duration>960</duration>"
        "<voice>1</voice><type>quarter</type><staff>1</staff></note>\n"
        "      <backup><duration>480</duration></backup>\n"
        "      <note dynamics=\"89\"><pitch><step>F</step><octave>4</octave></pitch><duration>480</duration>"
        "<voice>1</voice><type>eighth</type><staff>1</staff></note>\n"
        "      <backup><duration>2880</duration></backup>\n"
        "      <note dynamics=\"89\"><pitch><step>C</step><octave>4</octave></pitch><duration>3840</duration>"
        "<voice>5</voice><type>whole</type><staff>2</staff></note>\n"
        "    </measure>\n";
    EXPECT_TRUE(has(text, expected)) << text;
}

TEST(MusicXmlWriter, DynamicsAndAlterations) {
    auto m = grand_measure("1");
    m.attributes.key_fifths = 1;
    // Dynamics are a percentage of velocity 90: 90 gives 100, 64 gives 71.1 and so 71, 127 gives
    // 141.1 and so 141. With one sharp in the key, F natural departs from the signature and gets
    // an explicit alter of 0; the C below agrees with it and gets none.
    m.items.push_back(note(1, 0, 960, score::StaffLetter::F, 0, 1, 1, 90));
    m.items.push_back(note(2, 960, 960, score::StaffLetter::F, 1, 1, 1, 64));
    m.items.push_back(note(3, 1920, 960, score::StaffLetter::C, 0, 1, 1, 127));
    const auto text = measure_text(m);
    EXPECT_TRUE(has(text, "<note dynamics=\"100\"><pitch><step>F</step><alter>0</alter><octave>4</octave>"));
    EXPECT_TRUE(has(text, "<note dynamics=\"71\"><pitch><step>F</step><alter>1</alter><octave>4</octave>"));
    EXPECT_TRUE(has(text, "<note dynamics=\"141\"><pitch><step>C</step><octave>4</octave>"));
}

TEST(MusicXmlWriter, NoteValues) {
    auto m = grand_measure("1");
    // 320 is two thirds of an eighth's 480, so it is written as a 3:2 triplet. 1440 is a quarter
    // and a half, hence one dot. 1200 is 1.25 quarters, which fits no single note value, so type
    // is left out and the duration stands alone.
    m.items.push_back(note(1, 0, 320, score::StaffLetter::C));
    m.items.push_back(note(2, 320, 1200, score::StaffLetter::D));
    m.items.push_back(note(3, 1520, 1440, score::StaffLetter::E));
    const auto text = measure_text(m);
    EXPECT_TRUE(has(text, "<duration>320</duration><voice>1</voice><type>eighth</type><time-modification>"
                          "<actual-notes>3</actual-notes><normal-notes>2</normal-notes></time-modification><staff>"));
    EXPECT_TRUE(has(text, "<duration>1200</duration><voice>1</voice><staff>1</staff>"));
    EXPECT_TRUE(has(text, "<duration>1440</duration><voice>1</voice><type>quarter</type><dot/><staff>"));

    // An entry of the measure overrides the fitting when its duration matches.
    auto e = grand_measure("1");
    e.items.push_back(note(1, 0, 640, score::StaffLetter::C));
    e.items.push_back(ScoreRest{2, 640, 3200, 1, 1});
    // Keyed by note id and used because 640 equals the note's duration. It names no type, yet
    // quarter is still written: 960 * 2 / 3 = 640.
    e.notation[1] = {640, std::nullopt, 0, 3, 2, {{3, 2, score::TupletType::Start, true, false, score::ShowNumber::Actual, 1}}, false};
    // The closing true marks a full-measure rest, and the named type is written even though 3200
    // ticks are not a whole note.
    e.notation[2] = {3200, std::string("whole"), 0, std::nullopt, std::nullopt, {}, true};
    const auto t2 = measure_text(e);
    EXPECT_TRUE(has(t2, "<type>quarter</type><time-modification><actual-notes>3</actual-notes><normal-notes>2"
                        "</normal-notes></time-modification><staff>1</staff><notations><tuplet type=\"start\" "
                        "number=\"1\" bracket=\"yes\" placement=\"above\" show-number=\"actual\"><tuplet-actual>"
                        "<tuplet-number>3</tuplet-number></tuplet-actual><tuplet-normal><tuplet-number>2"
                        "</tuplet-number></tuplet-normal></tuplet></notations></note>"))
        << t2;
    EXPECT_TRUE(has(t2, "<note><rest measure=\"yes\"/><duration>3200</duration><voice>1</voice><type>whole</type>"));
}

TEST(MusicXmlWriter, TiesAndSlurs) {
    auto m = grand_measure("1");
    auto n = note(1, 0, 3840, score::StaffLetter::G);
    n.tie_start = true;
    n.tie_stop = true;
    // The first number picks the end of the slur, 1 for start and 0 for stop; the second is the
    // slur number. Stops come before starts for ties, but slurs keep the order given here.
    n.slurs = {{1, 1}, {0, 2}};
    m.items.push_back(n);
    EXPECT_TRUE(has(measure_text(m), "<duration>3840</duration><tie type=\"stop\"/><tie type=\"start\"/><voice>1</voice>"
                                     "<type>whole</type><staff>1</staff><notations><tied type=\"stop\"/><tied "
                                     "type=\"start\"/><slur number=\"1\" type=\"start\"/><slur number=\"2\" "
                                     "type=\"stop\"/></notations></note>"));
}

TEST(MusicXmlWriter, Harmonies) {
    const score::ScoreHarmony chord{"minor-seventh", "m7", 0, 0, 480, score::StaffLetter::E, 0, score::StaffLetter::C, 1};
    // Without a bass the bass element is left out, and so is an offset of 0. The empty text is
    // still written as an empty attribute, so that it isn't mistaken for a missing one.
    const score::ScoreHarmony later{"major", "", 0, 0, 0, std::nullopt, 0, score::StaffLetter::B, -1};
    const score::ScoreHarmony harmonies[] = {chord, later};
    const auto m = grand_measure("1");
    EXPECT_TRUE(has(measure_text(m, harmonies),
                    "      <harmony placement=\"above\"><root><root-step>C</root-step><root-alter>1</root-alter></root>"
                    "<kind text=\"m7\">minor-seventh</kind><bass><bass-step>E</bass-step></bass><offset>480</offset>"
                    "<staff>1</staff></harmony>\n"
                    "      <harmony placement=\"above\"><root><root-step>B</root-step><root-alter>-1</root-alter>"
                    "</root><kind text=\"\">major</kind><staff>1</staff></harmony>\n"));
    // Hiding keeps the harmonies in the document for programs that read them; print-object
    // replaces the placement attribute.
    const auto hidden = measure_text(m, harmonies, true);
    EXPECT_TRUE(has(hidden, "      <harmony print-object=\"no\"><root><root-step>C</root-step>"));
    EXPECT_FALSE(has(hidden, "placement=\"above\"><root>"));
}

TEST(MusicXmlWriter, TempoAndDirections) {
    auto m = grand_measure("1");
    // The printed number is rounded to 93, while the sound element keeps 92.5 for playback.
    m.tempo = 92.5f;
    EXPECT_TRUE(has(measure_text(m),
                    "      <direction placement=\"above\"><direction-type><metronome><beat-unit>quarter</beat-unit>"
                    "<per-minute>93</per-minute></metronome></direction-type><sound tempo=\"92.5\"/></direction>\n"));

    score::TempoDirection dotted;
    dotted.beat_unit = "quarter";
    dotted.beat_unit_dots = 1;
    dotted.per_minute = "60";
    // Sound tempo counts quarters: 60 dotted quarters a minute are 60 * 1.5 = 90.
    dotted.sound_tempo = 90.0f;
    dotted.position = 960;
    dotted.offset = 240;
    dotted.offset_affects_sound = true;
    dotted.parentheses = true;
    score::TempoDirection bare;
    bare.sound_tempo = 100.25f;
    bare.sound_offset = -120;
    bare.position = 480;
    // The list is not in time order, and the writer keeps it so: forward to 960, back 480 for the
    // second entry, then back 480 to the start of the measure. The second entry prints no
    // metronome, just a sound element.
    m.directions = {dotted, bare};
    const auto text = measure_text(m);
    EXPECT_TRUE(has(text,
                    "      <forward><duration>960</duration></forward>\n"
                    "      <direction placement=\"above\"><direction-type><metronome parentheses=\"yes\"><beat-unit>"
                    "quarter</beat-unit><beat-unit-dot/><per-minute>60</per-minute></metronome></direction-type>"
                    "<offset sound=\"yes\">240</offset><sound tempo=\"90\"/></direction>\n"
                    "      <backup><duration>480</duration></backup>\n"
                    "<sound tempo=\"100.25\"><offset>-120</offset></sound>\n"
                    "      <backup><duration>480</duration></backup>\n"))
        << text;
    // The measure's own tempo of 92.5 is still set, but explicit directions take its place, so the
    // mark must not appear twice.
    EXPECT_FALSE(has(text, "<per-minute>93</per-minute>"));
}

TEST(MusicXmlWriter, BarlinesAndPrint) {
    auto m = grand_measure("1");
    m.implicit = true;
    m.new_system = true;
    m.new_page = false;
    // No bar style is set, so the repeat supplies light-heavy, and the repeat count is written as
    // 1.
    m.barlines.right_backward_repeat = true;
    const auto text = measure_text(m);
    EXPECT_TRUE(has(text, "    <measure number=\"1\" implicit=\"yes\">\n      <print new-system=\"yes\" new-page=\"no\"/>\n"));
    EXPECT_TRUE(has(text, "      <barline location=\"right\"><bar-style>light-heavy</bar-style><repeat "
                          "direction=\"backward\" times=\"1\"/></barline>\n    </measure>"));

    auto e = grand_measure("2");
    e.barlines.left_forward_repeat = true;
    e.barlines.right_bar_style = 5;
    // An ending without numbers is written as number 1. Inside a barline the order is style,
    // ending, repeat, which the schema prescribes.
    e.barlines.endings = {{{1, 2}, score::BarlineSide::Left, score::EndingType::Start},
                          {{}, score::BarlineSide::Right, score::EndingType::Discontinue}};
    EXPECT_TRUE(has(measure_text(e), "      <barline location=\"left\"><bar-style>heavy-light</bar-style><ending "
                                     "number=\"1,2\" type=\"start\"/><repeat direction=\"forward\"/></barline>\n"
                                     "      <barline location=\"right\"><bar-style>dashed</bar-style><ending "
                                     "number=\"1\" type=\"discontinue\"/></barline>\n"));
    EXPECT_FALSE(has(measure_text(grand_measure("3")), "<barline"));
}

TEST(MusicXmlExport, ProjectPartAndProgram) {
    auto p = project::Project::create("Study");
    p.add_note_at(0, 960, 64, project::Hand::Right, 80);
    p.add_note_at(0, 1920, 48, project::Hand::Left, 80);
    p.chords.push_back({0, 3840, "C#m7/E", 0.5f});
    p.normalize_notes();
    const auto acoustic = written::export_musicxml(p, 0, true);
    EXPECT_TRUE(has(acoustic, "    <score-part id=\"P1\">\n"));
    EXPECT_TRUE(has(acoustic, "<instrument-name>Keyboard</instrument-name>"));
    EXPECT_TRUE(has(acoustic, "<midi-instrument id=\"I1\"><midi-program>1</midi-program>"));
    EXPECT_TRUE(has(acoustic, "<staves>2</staves>"));
    EXPECT_TRUE(has(acoustic, "<harmony placement=\"above\">"));
    // The program argument counts from 0, so 4 becomes 5 here and 80 becomes 81 below.
    EXPECT_TRUE(has(written::export_musicxml(p, 4, true), "<midi-program>5</midi-program>"));
    const auto synth = written::export_musicxml(p, 80, false);
    EXPECT_TRUE(has(synth, "<midi-program>81</midi-program>"));
    // With the last argument false the chord is still exported, only marked as not printed.
    EXPECT_TRUE(has(synth, "<harmony print-object=\"no\">"));
}

}  // namespace
