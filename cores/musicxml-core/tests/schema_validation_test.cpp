/*
 * Checks that MusicXML text from the project exporter and from the score writer is accepted by the
 * MusicXML 3.1 schema. Two tests build a project in memory, export it, search the text for a few
 * telling elements and then hand it to xmllint; the last fills a score by hand to reach more of
 * the optional elements. The searches matter because a schema also accepts a document where an
 * optional element is simply absent. Validation needs the schema files and the xmllint tool, so
 * both are looked for before the text is written to disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "velmora/musicxml/export_musicxml.hpp"
#include "velmora/musicxml/write_score.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace {

using namespace velmora;

class MusicXmlSchema : public velmora::testing::TempDirTest {
protected:
    void expect_valid(const std::string& text, std::string_view name) {
        const auto dir = velmora::testing::musicxml_schema_dir();
        if (!std::filesystem::exists(dir / "musicxml.xsd")) VELMORA_SKIP_UNLESS_CI("MusicXML 3.1 schemas at " << dir);
        if (!velmora::testing::tool_available("xmllint")) VELMORA_SKIP_UNLESS_CI("xmllint (libxml2-utils)");
        const auto path = temp.file(name);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before xmllint opens the file. A named stream could still hold buffered text at that
        // point.
        std::ofstream(path, std::ios::binary) << text;
        // Passed through env so that xmllint finds the catalog in its environment; with --nonet it
        // may not fetch anything, so schema references have to resolve to local files.
        const std::string catalog = "XML_CATALOG_FILES=" + (dir / "catalog.xml").string();
        const auto r = velmora::testing::run_tool(
            {"/usr/bin/env", catalog, "xmllint", "--noout", "--nonet", "--schema", (dir / "musicxml.xsd").string(),
             path.string()});
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
};

// Eight measures for both hands with a chord progression: the piece the program opens with.
project::Project demo_study() {
    // Accents, a dash and XML's special characters: without escaping, the exported title would not
    // even parse.
    auto p = project::Project::create("Demo study — Étude <1> & \"2\"");
    p.end_tick = 8 * 3840;
    const std::uint8_t melody[] = {72, 74, 76, 77, 79, 77, 76, 74};
    const char* labels[] = {"C", "Am7", "Dm7/F", "G7", "Cmaj7", "F#m7b5", "Bbsus4", "C/E"};
    for (std::uint64_t bar = 0; bar < 8; ++bar) {
        const std::uint64_t t = bar * 3840;
        for (std::uint64_t beat = 0; beat < 4; ++beat) {
            // The modulo wraps the melody: bar 6, beat 3 reads index 9 % 8 = 1, which is 74. Each
            // note lasts 720 of the beat's 960 ticks, leaving a gap of 240, and velocity climbs
            // 60, 70, 80, 90 within the bar.
            p.add_note_at(t + beat * 960, t + beat * 960 + 720, static_cast<std::uint8_t>(melody[(bar + beat) % 8]),
                          project::Hand::Right, static_cast<std::uint8_t>(60 + beat * 10));
        }
        p.add_note_at(t, t + 3840, 48, project::Hand::Left, 70);
        p.add_note_at(t, t + 1920, 55, project::Hand::Left, 70);
        p.chords.push_back({t, t + 3840, labels[bar], 0.8f});
    }
    p.key = project::TonalKey{0, false, 0};
    p.normalize_notes();
    EXPECT_TRUE(p.validate().has_value());
    return p;
}

// Triplets, notes tied over bar lines, chords in one hand, and a tempo and meter change.
project::Project tied_tuplet_project() {
    auto p = project::Project::create("Ties and tuplets");
    // Tempos are microseconds per quarter note: 60,000,000 / 750,000 gives the 80 per minute that
    // the test searches for. The 3/4 meter starts at 7680, exactly two 4/4 bars of 3840 ticks.
    const project::Tempo tempos[] = {{0, 500'000}, {3840, 750'000}, {7680, 400'000}};
    const project::Meter meters[] = {{0, 4, 4}, {7680, 3, 4}};
    p.clock = project::ClockData::create(960, tempos, meters).value();
    p.grid = project::Grid::Triplet;
    p.end_tick = 7680 + 3 * 2880;
    // A third of a 960-tick beat is 320, so these six notes are eighth triplets filling two beats.
    for (std::uint64_t i = 0; i < 6; ++i) p.add_note_at(i * 320, i * 320 + 320, static_cast<std::uint8_t>(67 + i), project::Hand::Right, 90);
    p.add_note_at(2880, 5760, 72, project::Hand::Right, 80);  // across the bar line
    p.add_note_at(2880, 5760, 76, project::Hand::Right, 80);
    p.add_note_at(0, 9600, 43, project::Hand::Left, 60);  // over two bar lines and a tempo change
    p.add_note_at(7680, 8000, 60, project::Hand::Left, 60);
    p.add_note_at(8000, 8320, 62, project::Hand::Left, 60);
    p.add_note_at(8320, 8640, 63, project::Hand::Left, 60);
    p.add_note_at(10560, 13440, 61, project::Hand::Right, 100);
    p.chords.push_back({0, 3840, "Gsus4", 0.5f});
    p.chords.push_back({3840, 7680, "Ebaug", 0.5f});
    p.chords.push_back({7680, 13440, "Cm/Eb", 0.5f});
    p.key = project::TonalKey{3, true, -3};
    p.normalize_notes();
    EXPECT_TRUE(p.validate().has_value());
    return p;
}

TEST_F(MusicXmlSchema, DemoStudyValidates) {
    const auto text = written::export_musicxml(demo_study(), 0, true);
    EXPECT_NE(text.find("<staves>2</staves>"), std::string::npos);
    EXPECT_NE(text.find("<harmony placement=\"above\">"), std::string::npos);
    expect_valid(text, "demo.musicxml");
    expect_valid(written::export_musicxml(demo_study(), 80, false), "demo-hidden.musicxml");
}

TEST_F(MusicXmlSchema, TiesTupletsChordsAndTempoChangesValidate) {
    const auto text = written::export_musicxml(tied_tuplet_project(), 4, true);
    EXPECT_NE(text.find("<tie type=\"start\"/>"), std::string::npos);
    EXPECT_NE(text.find("<time-modification>"), std::string::npos);
    EXPECT_NE(text.find("<chord/>"), std::string::npos);
    EXPECT_NE(text.find("<per-minute>80</per-minute>"), std::string::npos);
    EXPECT_NE(text.find("<time><beats>3</beats>"), std::string::npos);
    expect_valid(text, "ties.musicxml");
}

TEST_F(MusicXmlSchema, EveryWrittenElementValidates) {
    score::Score s = score::Score::create(0);
    // Byte 01 and U+FFFF are forbidden in XML 1.0 and FF is never valid UTF-8, so xmllint rejects
    // the file if any of them reaches the output.
    s.title = std::string("bad \x01 bytes \xFF\xEF\xBF\xBF");
    s.composer = "Someone";
    auto part = score::ScorePart::create("P1", "Keyboard");
    score::ScoreMeasure m;
    m.number = "1";
    m.implicit = true;
    m.new_system = true;
    m.new_page = false;
    m.attributes = {960, score::KeyMode::Minor, -3, 3, 4,
                    {{score::ClefSign::G, 2, 1}, {score::ClefSign::F, 4, -1}}, -2, -1};
    score::TempoDirection d;
    d.beat_unit = "eighth";
    d.beat_unit_dots = 1;
    // 72 dotted eighths a minute are 72 * 0.75 = 54 quarters, which is the sound tempo below.
    d.per_minute = "72";
    d.sound_tempo = 54.0f;
    d.sound_offset = 10;
    d.offset = -30;
    d.placed_below = true;
    score::TempoDirection bare;
    bare.sound_tempo = 60.0f;
    bare.position = 960;
    m.directions = {d, bare};
    score::ScoreNote n;
    n.id = 1;
    n.duration = 640;
    n.tie_start = true;
    n.slurs = {{1, 1}};
    n.pitch = {score::StaffLetter::B, -1, 4};
    m.items.push_back(n);
    // Starts where the note ends and fills the 3/4 bar: 640 + 2240 = 2880.
    m.items.push_back(score::ScoreRest{2, 640, 2240, 1, 1});
    m.items.push_back(score::ScoreRest{3, 0, 2880, 2, 2});
    // The key is the id of the note above, and 640 repeats its duration.
    m.notation[1] = {640, std::nullopt, 0, 3, 2,
                     {{3, 2, score::TupletType::Start, true, false, score::ShowNumber::Both, 1},
                      {std::nullopt, std::nullopt, score::TupletType::Stop, false, true, score::ShowNumber::None, 2}},
                     false};
    m.barlines.left_forward_repeat = true;
    m.barlines.right_backward_repeat = true;
    m.barlines.right_repeat_times = 2;
    m.barlines.endings = {{{1}, score::BarlineSide::Left, score::EndingType::Start},
                          {{1}, score::BarlineSide::Right, score::EndingType::Stop}};
    part.measures.push_back(m);
    s.parts.push_back(part);
    const score::ScoreHarmony h{"other", "7sus4", 0, 0, 960, score::StaffLetter::A, -1, score::StaffLetter::D, 0};
    expect_valid(musicxml::write_score(s, {&h, 1}, false), "all.musicxml");
}

}  // namespace
