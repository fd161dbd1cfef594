/*
 * Pins down the JSON form of a Document in both directions: the exact bytes serialize() writes and
 * what from_json accepts, refuses and reports. Fixed texts cover layout, lenient input and error
 * messages; a Python comparison, random documents and one document at the project limits cover
 * what hand-written texts can't. The texts for reading come from with_project and with_note, which
 * wrap a fragment in an otherwise readable document. Reading checks JSON types and the clock but
 * not the musical rules of Project::validate, so many documents here would not pass validation.
 */
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "velmora/project/bundle_format.hpp"
#include "velmora/project/project_document.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::project {
namespace {

Document small_document() {
    Document d;
    d.project = Project::create("Etude \"in\"\tC");
    d.project.add_note_at(0, 480, 60, Hand::Right, 100);
    // Id 0 is a placeholder: add_note hands out the next id, so this note is written with id 2 and
    // next_id ends at 3.
    Note left{.id = 0, .start = 480, .end = 960, .pitch = 48, .velocity = 80, .hand = Hand::Left, .confidence = 0.7f};
    d.project.add_note(left);
    // Chords carry no id and go straight into the list. The confidence is a whole number on
    // purpose of the layout check: it must print as 1.0, not 1.
    d.project.chords.push_back({0, 1920, "C", 1.0f});
    d.project.key = TonalKey{0, false, 0};
    d.patch = Patch::Electric;
    return d;
}

TEST(ProjectDocumentJson, WritesTheExactText) {
    // Member order, the two-space indent and the lack of a final newline are all part of the
    // comparison. The end tick is 30720 because Project::create sets 8 bars of 4 x 960 ticks and
    // adding these short notes leaves it alone.
    const std::string expected = R"({
  "product": "velmora",
  "schemaVersion": 1,
  "project": {
    "title": "Etude \"in\"\tC",
    "clock": {
      "ppq": 960,
      "tempos": [
        {
          "tick": 0,
          "micros": 500000
        }
      ],
      "meters": [
        {
          "tick": 0,
          "beats": 4,
          "unit": 4
        }
      ]
    },
    "notes": [
      {
        "id": 1,
        "start": 0,
        "end": 480,
        "pitch": 60,
        "velocity": 100,
        "hand": "Right",
        "confidence": null
      },
      {
        "id": 2,
        "start": 480,
        "end": 960,
        "pitch": 48,
        "velocity": 80,
        "hand": "Left",
        "confidence": 0.7
      }
    ],
    "chords": [
      {
        "start": 0,
        "end": 1920,
        "label": "C",
        "confidence": 1.0
      }
    ],
    "key": {
      "tonic": 0,
      "minor": false,
      "fifths": 0
    },
    "end_tick": 30720,
    "score_origin": 0,
    "split": 60,
    "grid": "Sixteenth",
    "next_id": 3
  },
  "patch": "Electric"
})";
    const Document d = small_document();
    EXPECT_EQ(d.serialize(), expected);
    const auto back = Document::from_json(expected);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, d);
    // The shortest decimal, 0.7, has to give back the very same float, not one close to it.
    EXPECT_EQ(back->project.notes[1].confidence, 0.7f);
}

TEST(ProjectDocumentJson, EmptyListsNullKeyAndEscapes) {
    Document d;
    // Mixes a two-byte character, a control character with no short escape, DEL, and the
    // characters that do have short escapes.
    d.project = Project::create(std::string("caf\xc3\xa9 \x01\x7f\b\f\r\n\\"));
    const std::string text = d.serialize();
    EXPECT_NE(text.find(R"("title": "café \u0001)" "\x7f" R"(\b\f\r\n\\")"), std::string::npos) << text;
    EXPECT_NE(text.find("\"notes\": [],"), std::string::npos);
    EXPECT_NE(text.find("\"key\": null,"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(Document::from_json(text).value(), d);
}

// Python's json module lays out a document the same way: an independent check of the layout
// on a large project whose floats print alike in both.
class LargeDocument : public velmora::testing::TempDirTest {};

TEST_F(LargeDocument, MatchesAnIndependentWriter) {
    if (!velmora::testing::tool_available(velmora::testing::debian_python3)) VELMORA_SKIP_UNLESS_CI("python3");
    Document d;
    d.project = Project::create("Thousand");
    // Notes don't overlap, and pitch runs over 21 to 108 and velocity over 1 to 127. Even notes
    // have i % 4 equal to 0 or 2, so their confidence is 0.0 or 0.5, values a float holds exactly;
    // odd notes have none and print null.
    for (std::uint64_t i = 0; i < 1000; ++i) {
        Note n{.id = 0, .start = i * 240, .end = i * 240 + 200, .pitch = static_cast<std::uint8_t>(21 + i % 88),
               .velocity = static_cast<std::uint8_t>(1 + i % 127), .hand = i % 3 == 0 ? Hand::Left : Hand::Right,
               .confidence = i % 2 == 0 ? std::optional<float>(static_cast<float>(i % 4) * 0.25f) : std::nullopt};
        d.project.add_note(n);
    }
    // The last note ends at 999 * 240 + 200 = 239960, past the default end of 30720, so this call
    // also raises the end tick.
    d.project.normalize_notes();
    const std::string text = d.serialize();
    const auto path = temp.file("project.json");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it. Binary mode keeps the line ends as they were written.
    std::ofstream(path, std::ios::binary) << text;
    // Python parses the text, writes it again with the same indent and unescaped non-ASCII, and
    // compares the two strings. It uses write and not print, so the output has no newline and can
    // be compared with "same" directly.
    const auto r = velmora::testing::run_python(
        "import json,sys\n"
        "t=open(sys.argv[1],encoding='utf-8').read()\n"
        "sys.stdout.write('same' if json.dumps(json.loads(t),indent=2,ensure_ascii=False)==t else 'differs')\n",
        {path.string()});
    EXPECT_EQ(r.output, "same");
    EXPECT_EQ(Document::from_json(text).value(), d);
}

// A document text with a `replace` that edits it in place of a std::string's.
struct Text {
    std::string s;
    // Returns a changed copy, so calls can be chained on a temporary. Only the first match is
    // replaced.
    Text replace(std::string_view from, std::string_view to) const {
        Text t = *this;
        // The pattern has to occur in the text: otherwise find gives npos and std::string::replace
        // throws out_of_range.
        t.s.replace(t.s.find(from), from.size(), to);
        return t;
    }
    // Lets a Text fill the std::string member of a Bad row. Joining with + still needs `.s`, since
    // the string operators are templates and don't apply this conversion.
    operator std::string() const { return s; }
};

// The fragment lands after the last member of the project, so it must be empty or start with a
// comma. score_origin and key are left out so that a case can add them; adding a name that is
// already there, such as split or grid, tests duplicates instead.
Text with_project(const std::string& project_members) {
    return {R"({"product": "velmora", "schemaVersion": 1, "patch": "Acoustic", "project": {"title": "t",
"clock": {"ppq": 960, "tempos": [], "meters": []}, "notes": [], "chords": [], "end_tick": 0, "split": 60,
"grid": "Eighth", "next_id": 1)" + project_members + "}}"};
}

// The fragment goes between the brackets of the notes list, so it may hold several notes parted by
// commas.
Text with_note(const std::string& note) {
    return {R"({"product": "velmora", "schemaVersion": 1, "patch": "Acoustic", "project": {"title": "t",
"clock": {"ppq": 960, "tempos": [], "meters": []}, "chords": [], "end_tick": 0, "split": 60,
"grid": "Eighth", "next_id": 1, "notes": [)" + note + "]}}"};
}

TEST(ProjectDocumentJson, LenientMembers) {
    // Both omitted members have a default: origin 0 and no key. Origin 0 equals end tick 0 here,
    // which validate would refuse but reading accepts.
    const auto base = Document::from_json(with_project("").s);
    ASSERT_TRUE(base) << base.error();
    EXPECT_EQ(base->project.score_origin, 0u);
    EXPECT_FALSE(base->project.key.has_value());
    EXPECT_TRUE(Document::from_json(with_project(R"(, "key": null)").s).value().project.key == std::nullopt);

    const auto grid = Document::from_json(with_project(R"(, "grid": {"Sixteenth": null})").s);
    ASSERT_FALSE(grid);  // "grid" given twice
    EXPECT_TRUE(grid.error().starts_with("duplicate field `grid` at line")) << grid.error();

    // Written out in full because with_project already has a grid. An enum may also be an object
    // with the variant as its one member and null as its value, and unknown members are skipped
    // however deep they go.
    const std::string object_grid = R"({"product": "velmora", "schemaVersion": 1, "patch": "Acoustic", "project": {"title": "t",
"clock": {"ppq": 960, "tempos": [], "meters": []}, "notes": [], "chords": [], "end_tick": 0, "split": 60,
"grid": {"Sixteenth": null}, "next_id": 1, "unknown": {"deep": [1, {"x": null}]}}})";
    EXPECT_EQ(Document::from_json(object_grid).value().project.grid, Grid::Sixteenth);

    // The first note has its members out of order, one unknown member and no confidence. The
    // second is an array, read by position as id, start, end, pitch, velocity, hand, confidence.
    const auto note = Document::from_json(with_note(R"({"hand": "Left", "velocity": 9, "pitch": 60, "end": 2, "start": 1,
        "id": 5, "extra": [[]]}, [6, 3, 4, 61, 10, "Right", 0.5])").s);
    ASSERT_TRUE(note) << note.error();
    ASSERT_EQ(note->project.notes.size(), 2u);
    EXPECT_FALSE(note->project.notes[0].confidence.has_value());
    EXPECT_EQ(note->project.notes[0].hand, Hand::Left);
    EXPECT_EQ(note->project.notes[1].confidence, 0.5f);

    // The members of the document, project, clock and key come in the reverse of the written
    // order, so nothing may depend on one member being read before another.
    const auto reversed = Document::from_json(
        R"({"patch": "Synth", "project": {"next_id": 1, "grid": "Triplet", "split": 21, "score_origin": 7,
        "end_tick": 9, "key": {"fifths": -3, "minor": true, "tonic": 0}, "chords": [], "notes": [],
        "clock": {"meters": [], "tempos": [], "ppq": 480}, "title": "r"}, "schemaVersion": 1, "product": "velmora"})");
    ASSERT_TRUE(reversed) << reversed.error();
    EXPECT_EQ(reversed->project.key->fifths, -3);
    EXPECT_EQ(reversed->project.score_origin, 7u);
    EXPECT_EQ(reversed->project.clock.ppq(), 480);
}

struct Bad {
    const char* name;
    std::string text;
    std::string message;  // without the position suffix
};

// These texts are mostly well-formed JSON of the wrong shape; pure syntax faults have their own
// table in the JSON syntax tests.
class ProjectDocumentRejects : public ::testing::TestWithParam<Bad> {};

TEST_P(ProjectDocumentRejects, WithTheExactMessage) {
    const auto read = Document::from_json(GetParam().text);
    ASSERT_FALSE(read.has_value());
    const std::string& error = read.error();
    // Cuts at the last " at line ", so the same words earlier in a message would stay. A message
    // without a position is compared whole, because substr with npos keeps everything.
    EXPECT_EQ(error.substr(0, error.rfind(" at line ")), GetParam().message) << error;
}

// A repeated name is refused before its value is read, so split 300 reports a duplicate and no
// range error. The id 18446744073709551616 is 2^64, one too many for u64, and is taken as floating
// point. In 1e39 the value fits a double but not a float. The short project array has six elements
// yet reports 7: the seventh, score_origin, may be missing, so split is the first one that fails.
// Null is fine for a key or a note's confidence, but not for score_origin or a chord's confidence.
INSTANTIATE_TEST_SUITE_P(
    Table, ProjectDocumentRejects,
    ::testing::Values(
        Bad{"null_score_origin", with_project(R"(, "score_origin": null)"), "invalid type: null, expected u64"},
        Bad{"empty_key", with_project(R"(, "key": {})"), "missing field `tonic`"},
        Bad{"duplicate_pitch", with_note(R"({"id": 1, "start": 0, "end": 1, "pitch": 60, "pitch": 61})"),
            "duplicate field `pitch`"},
        Bad{"split_too_wide", with_project(R"(, "split": 300)"), "duplicate field `split`"},
        Bad{"velocity_negative", with_note(R"({"id": 1, "start": 0, "end": 1, "pitch": 60, "velocity": -1})"),
            "invalid value: integer `-1`, expected u8"},
        Bad{"pitch_float", with_note(R"({"pitch": 60.0})"), "invalid type: floating point `60.0`, expected u8"},
        Bad{"pitch_too_wide", with_note(R"({"pitch": 300})"), "invalid value: integer `300`, expected u8"},
        Bad{"id_beyond_u64", with_note(R"({"id": 18446744073709551616})"),
            "invalid type: floating point `18446744073709551616.0`, expected u64"},
        Bad{"grid_lowercase", with_project(R"(, "x": 1)").replace("\"Eighth\"", "\"sixteenth\""),
            "unknown variant `sixteenth`, expected one of `Eighth`, `Sixteenth`, `ThirtySecond`, `Triplet`"},
        Bad{"hand_unknown", with_note(R"({"hand": "Both"})"), "unknown variant `Both`, expected `Right` or `Left`"},
        Bad{"hand_number", with_note(R"({"hand": 1})"), "expected value"},
        Bad{"hand_two_members", with_note(R"({"hand": {"Right": null, "Left": null}})"), "expected value"},
        Bad{"hand_empty_object", with_note(R"({"hand": {}})"), "expected value"},
        Bad{"note_short_array", with_note("[1, 2, 3]"), "invalid length 3, expected struct Note with 7 elements"},
        Bad{"note_long_array", with_note(R"([1, 2, 3, 60, 1, "Right", null, 8])"), "trailing characters"},
        Bad{"note_wrong_type", with_note("\"note\""), "invalid type: string \"note\", expected struct Note"},
        Bad{"missing_title", R"({"product": "velmora", "schemaVersion": 1, "patch": "Acoustic", "project": {}})",
            "missing field `title`"},
        Bad{"missing_patch", with_project("").replace(R"("patch": "Acoustic", )", ""), "missing field `patch`"},
        Bad{"chord_null_confidence", with_project(R"(, "x": 0)").replace(R"("chords": [])",
                                                                          R"("chords": [{"start": 0, "end": 1, "label": "C", "confidence": null}])"),
            "invalid type: null, expected f32"},
        Bad{"chord_confidence_overflow", with_project("").replace(R"("chords": [])",
                                                                 R"("chords": [{"start": 0, "end": 1, "label": "C", "confidence": 1e39}])"),
            "number out of range"},
        Bad{"minor_not_bool", with_project(R"(, "key": {"tonic": 0, "minor": 1, "fifths": 0})"),
            "invalid type: integer `1`, expected a boolean"},
        Bad{"fifths_too_wide", with_project(R"(, "key": {"tonic": 0, "minor": false, "fifths": -129})"),
            "invalid value: integer `-129`, expected i8"},
        Bad{"notes_not_list", with_project("").replace(R"("notes": [])", R"("notes": {})"),
            "invalid type: map, expected a sequence"},
        Bad{"project_short_array", R"({"product": "velmora", "schemaVersion": 1, "patch": "Acoustic", "project":
            ["t", {"ppq": 960, "tempos": [], "meters": []}, [], [], null, 0]})",
            "invalid length 7, expected struct Project with 10 elements"},
        Bad{"clock_ppq_zero", with_project("").replace(R"("ppq": 960)", R"("ppq": 0)"),
            "midi parse failed: MIDI ticks per quarter must be in 1..=32767"},
        Bad{"clock_tempo_order", with_project("").replace(R"("tempos": [])",
                                                          R"("tempos": [{"tick": 960, "micros": 1}, {"tick": 480, "micros": 1}])"),
            "midi parse failed: MIDI tempo points need ordered ticks and a representable tempo"},
        Bad{"clock_meter_unit", with_project("").replace(R"("meters": [])", R"("meters": [[0, 4, 3]])"),
            "midi parse failed: MIDI meters need ordered ticks and a representable signature"},
        Bad{"tempo_short_array", with_project("").replace(R"("tempos": [])", R"("tempos": [[0]])"),
            "invalid length 1, expected struct Tempo with 2 elements"},
        Bad{"deep_unknown", with_note(R"({"x": )" + std::string(130, '[')).s, "recursion limit exceeded"},
        Bad{"second_document", with_project("").s + " {}", "trailing characters"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ProjectDocumentJson, PositionsCountLinesAndBytes) {
    const auto read = Document::from_json("{\n  \"product\": \"velmora\",\n  \"schemaVersion\": -2\n}");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "invalid value: integer `-2`, expected u32 at line 3 column 21");
}

// Builds a document that can be written and read back, not one that makes musical sense: a note
// may end before it starts and pitch may be any byte. Only the clock has to obey its rules, since
// ClockData::create checks them.
Document random_document(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> small(0, 20);
    Document d;
    d.patch = static_cast<Patch>(rng() % 3);
    std::string title;
    // The loop includes 0, so it adds 1 to 21 characters, each from 1 to 126. Control characters,
    // quotes and backslashes all turn up, but NUL doesn't.
    for (int i = small(rng); i >= 0; --i) title.push_back(static_cast<char>(1 + rng() % 126));
    title += "\xe2\x99\xaf";
    d.project = Project::create(title);
    std::vector<Tempo> tempos{{0, static_cast<std::uint32_t>(1 + rng() % max_micros)}};
    // Up to three more tempos, each at least one tick after the one before, because the clock
    // refuses ticks out of order.
    for (int i = small(rng) % 4; i > 0; --i) tempos.push_back({tempos.back().tick + 1 + rng() % 10000, static_cast<std::uint32_t>(1 + rng() % max_micros)});
    // The shift gives the units 1, 2, 4 and so on up to 128; a unit such as 3 is refused.
    const std::vector<Meter> meters{{0, static_cast<std::uint8_t>(1 + rng() % 12), static_cast<std::uint8_t>(1u << (rng() % 8))}};
    d.project.clock = ClockData::create(static_cast<std::uint16_t>(1 + rng() % 32767), tempos, meters).value();
    for (int i = small(rng) * 3; i > 0; --i) {
        // Values inside braces are evaluated from left to right, so the generator's numbers reach
        // the fields in a fixed order and a failing document can be made again.
        Note n{.id = 0, .start = rng(), .end = rng(), .pitch = static_cast<std::uint8_t>(rng()),
               .velocity = static_cast<std::uint8_t>(rng()), .hand = static_cast<Hand>(rng() % 2), .confidence = std::nullopt};
        // 0x7f800000 is the bit pattern of infinity, so the remainder covers the finite floats
        // from zero up, tiny subnormal ones included. Infinity and NaN must stay out, as they
        // would break the equality check.
        if (rng() % 2 == 0) n.confidence = std::bit_cast<float>(static_cast<std::uint32_t>(rng() % 0x7f800000u));
        d.project.add_note(n);
    }
    for (int i = small(rng); i > 0; --i) {
        d.project.chords.push_back({rng(), rng(), "A\xc2\xb0/\\\"", std::bit_cast<float>(static_cast<std::uint32_t>(rng() % 0x7f800000u))});
    }
    if (rng() % 2 == 0) d.project.key = TonalKey{static_cast<std::uint8_t>(rng()), rng() % 2 == 0, static_cast<std::int8_t>(rng())};
    d.project.end_tick = rng();
    d.project.score_origin = rng();
    d.project.split = static_cast<std::uint8_t>(rng());
    d.project.grid = static_cast<Grid>(rng() % 4);
    // Replaces the counter that add_note advanced, so next_id may be at or below ids in use;
    // reading keeps it as it is.
    d.project.next_id = rng();
    return d;
}

TEST(ProjectDocumentJson, RandomDocumentsRoundTrip) {
    // The fixed seed repeats the same documents on each run. Another standard library may produce
    // others, because uniform_int_distribution is not specified down to its results.
    std::mt19937_64 rng(20261215);
    for (int i = 0; i < 300; ++i) {
        const Document d = random_document(rng);
        const std::string text = d.serialize();
        const auto back = Document::from_json(text);
        ASSERT_TRUE(back) << back.error();
        ASSERT_EQ(*back, d) << text;
        // Writing the result again must give the same bytes, which also catches a difference that
        // == can't see, such as 0.0 against -0.0.
        ASSERT_EQ(back->serialize(), text);
    }
}

TEST(ProjectDocumentJson, NonFiniteNoteConfidenceReadsBackAsNone) {
    Document d;
    d.project = Project::create("n");
    // JSON has no number for infinity. For a note the loss is tolerated, since its confidence is
    // optional; a chord's is not, and a null there is refused.
    Note n{.id = 0, .start = 0, .end = 1, .pitch = 60, .velocity = 1, .hand = Hand::Right,
           .confidence = std::numeric_limits<float>::infinity()};
    d.project.add_note(n);
    const auto back = Document::from_json(d.serialize());
    ASSERT_TRUE(back) << back.error();
    EXPECT_FALSE(back->project.notes[0].confidence.has_value());
}

}  // namespace
}  // namespace velmora::project

namespace velmora::project {
namespace {

// A project at its own limits must still fit the document limit of a bundle.
TEST(ProjectDocumentJson, ProjectAtItsLimitsFitsTheDocumentLimit) {
    Document d;
    d.project = Project::create(std::string(max_title_bytes, 't'));
    d.project.notes.reserve(max_notes);
    for (std::uint64_t i = 0; i < max_notes; ++i) {
        // Chosen to print long: a three-digit velocity and a confidence with many decimals. The
        // ids, ticks and spans stay distinct, as in a real score.
        Note n{.id = 0, .start = i * 100, .end = i * 100 + 90, .pitch = static_cast<std::uint8_t>(21 + i % 88),
               .velocity = 127, .hand = Hand::Left, .confidence = 0.123456789f};
        d.project.add_note(n);
    }
    for (std::uint64_t i = 0; i < max_chords; ++i) {
        d.project.chords.push_back({i * 100, i * 100 + 100, std::string(max_chord_label_bytes, 'm'), 0.987654321f});
    }
    // 18446744073709551612 has 20 digits, as many as a u64 can have.
    d.project.next_id = UINT64_MAX - 3;
    // The last note ends at max_notes * 100 - 10, just inside this end.
    d.project.end_tick = max_notes * 100;
    const std::string text = d.serialize();
    const BundleFormat format = BundleFormat::project_bundle();
    // The lower bound shows that the text is truly large, above 32 MiB; without it a shrunken
    // document would pass the upper bound and prove nothing.
    EXPECT_GT(text.size(), 32u * 1024 * 1024);
    EXPECT_LE(text.size(), format.max_document_bytes);
    EXPECT_TRUE(format.check_document_header(text, true));
    const auto back = Document::from_json(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->project.notes.size(), max_notes);
    // On failure EXPECT_EQ would print both documents, tens of megabytes each; this form prints
    // only the expression.
    EXPECT_TRUE(*back == d);
}

}  // namespace
}  // namespace velmora::project
