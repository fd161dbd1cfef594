/*
 * Pins both directions of chord labels: numbers written out as a label, and typed text read back
 * as a normalised label, root, bass, quality class and intervals. Small tables drive the checks,
 * and two of them are shared: class_rows is indexed by quality class, and extended_rows runs
 * parallel to extended_quality_table(), so the order of their rows is part of what is tested.
 * Failures are compared as display text through error_text. The round trips at the end join the
 * two directions by parsing every label that the formatter or the table can produce.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/harmony/chord_symbol.hpp"

namespace velmora::harmony {
namespace {

using Tones = std::vector<std::uint8_t>;

// Reduces a parse to one string that a test can compare. If the text parses after all, the result
// says what it was read as, so a failed expectation shows the label instead of asking a successful
// parse for its error.
std::string error_text(std::string_view label) {
    const auto parsed = ChordSymbol::parse(label);
    return parsed ? std::string("parsed as ") + parsed->label : message(parsed.error());
}

// --- formatter ------------------------------------------------------------------------------

TEST(ChordSymbolFormat, WritesRootSuffixAndADifferentBass) {
    // Quality numbers here follow ChordQuality, whose order is not that of class_rows: m7 is 11
    // here and 4 there, and 7 is 9 here and 2 there.
    struct Case {
        std::uint8_t root, quality, bass;
        const char* label;
    };
    // A bass of 12 means none, and a bass equal to the root is not written. So {2, 0, 6} gives
    // "D/F#", while {0, 0, 0} gives plain "C" and {7, 20, 7} gives "G13".
    const Case cases[] = {
        {9, 11, 12, "Am7"}, {2, 0, 6, "D/F#"},    {0, 0, 0, "C"},      {3, 13, 12, "D#add9"},
        {0, 9, 4, "C7/E"},  {11, 4, 12, "Bm7b5"}, {10, 12, 2, "A#mMaj7/D"}, {7, 20, 7, "G13"},
    };
    for (const auto& c : cases) {
        // The casts to int make a failure print numbers; a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(chord_symbol::format(c.root, c.quality, c.bass), std::optional<std::string>(c.label))
            << int(c.root) << " " << int(c.quality) << " " << int(c.bass);
    }
}

// Roots end at 11, qualities at 20 and basses at 12, so 12, 21 and 13 are the first values
// refused. Each call has one bad argument, so no check can hide behind another.
TEST(ChordSymbolFormat, NoChordAndOutOfRangeGiveNoLabel) {
    EXPECT_EQ(chord_symbol::format(0, 21, 12), std::nullopt);
    EXPECT_EQ(chord_symbol::format(0, 22, 12), std::nullopt);
    EXPECT_EQ(chord_symbol::format(12, 0, 12), std::nullopt);
    EXPECT_EQ(chord_symbol::format(0, 0, 13), std::nullopt);
}

// --- pitch classes and roots ----------------------------------------------------------------

TEST(PitchClassParse, AcceptsNamesWithOneAccidental) {
    struct Case {
        const char* text;
        int pc;  // -1: invalid root
    };
    // The first letter is the note and a second b is a flat, so "bb" is 10 while "b" is 11.
    // Accidentals wrap around the octave: "B#" is 0 and "Cb" is 11. The whole text must be used
    // up, which is why "C##" and "Cbb" fail here.
    const Case cases[] = {
        {"C", 0},     {"  c  ", 0}, {"b", 11},     {"bb", 10},    {"Bb", 10},   {"B\u266D", 10},
        {"F\u266F", 6}, {"f#", 6},  {"B#", 0},     {"Cb", 11},    {"Fb", 4},    {"E#", 5},
        {"Db", 1},    {"Eb", 3},    {"Gb", 6},     {"Ab", 8},     {"G#", 8},    {"A#", 10},
        {"D#", 3},    {"C#", 1},    {"A", 9},      {"D", 2},      {"E", 4},     {"G", 7},
        {"", -1},     {"  ", -1},   {"H", -1},     {"C##", -1},   {"Cbb", -1},  {"Cx", -1},
        {"E\u266D\u266D", -1}, {"9", -1},
    };
    for (const auto& c : cases) {
        const auto parsed = pitch_class::parse(c.text);
        if (c.pc < 0) {
            // An ASSERT, because the next checks read the error, which exists only after a failed
            // parse.
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error().code, HarmonyErrorCode::InvalidRoot);
            EXPECT_EQ(parsed.error().text, c.text) << "the untrimmed text is kept";
        } else {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(*parsed, c.pc) << c.text;
        }
    }
}

// Only the split is tested here: both parts come back as typed text, with case and accidental sign
// kept, and nothing is turned into a number or checked as a quality.
TEST(ChordSymbolSplitRoot, TakesTheLetterAndOneAccidental) {
    struct Case {
        const char* text;
        const char* root;
        const char* rest;
    };
    // A capital B after the letter also counts as a flat, so "CBdim" splits into "CB" and "dim".
    // In "cmaj7" the m is no accidental, so the root is just "c".
    const Case cases[] = {
        {" Bbm7 ", "Bb", "m7"}, {"cmaj7", "c", "maj7"}, {"F#", "F#", ""}, {"E\u266Dsus4", "E\u266D", "sus4"},
        {"CBdim", "CB", "dim"}, {"G\u266F7", "G\u266F", "7"},
    };
    for (const auto& c : cases) {
        const auto split = ChordSymbol::split_root(c.text);
        ASSERT_TRUE(split) << c.text;
        EXPECT_EQ(split->root, c.root);
        EXPECT_EQ(split->rest, c.rest);
    }
    // With nothing but spaces there is no letter to blame, so the whole name is at fault.
    // pitch_class::parse differs and reports InvalidRoot for blank text.
    EXPECT_EQ(ChordSymbol::split_root("   ").error().code, HarmonyErrorCode::InvalidChordName);
    // The message quotes the trimmed text, unlike pitch_class::parse, which keeps the spaces in
    // its error.
    const auto bad = ChordSymbol::split_root(" H7 ");
    ASSERT_FALSE(bad);
    EXPECT_EQ(message(bad.error()), "invalid root: H7");
}

// --- the 21 quality classes -----------------------------------------------------------------

struct ClassRow {
    const char* suffix;
    // Semitones above the root, in rising order and not folded into one octave: a ninth is 14, an
    // eleventh 17 and a thirteenth 21.
    Tones tones;
};

// The position of a row is its SymbolQuality value, and the klass numbers in the tables below
// index this array. Inserting or moving a row shifts them all.
const ClassRow class_rows[] = {
    {"", {0, 4, 7}},           {"m", {0, 3, 7}},          {"7", {0, 4, 7, 10}},
    {"maj7", {0, 4, 7, 11}},   {"m7", {0, 3, 7, 10}},     {"mMaj7", {0, 3, 7, 11}},
    {"m7b5", {0, 3, 6, 10}},   {"dim7", {0, 3, 6, 9}},    {"dim", {0, 3, 6}},
    {"aug", {0, 4, 8}},        {"sus2", {0, 2, 7}},       {"sus4", {0, 5, 7}},
    {"7sus4", {0, 5, 7, 10}},  {"add9", {0, 4, 7, 14}},   {"6", {0, 4, 7, 9}},
    {"m6", {0, 3, 7, 9}},      {"9", {0, 4, 7, 10, 14}},  {"maj9", {0, 4, 7, 11, 14}},
    {"m9", {0, 3, 7, 10, 14}}, {"11", {0, 4, 7, 10, 14, 17}}, {"13", {0, 4, 7, 10, 14, 17, 21}},
};

// The label is built with D#, which is already the spelling that labels are written with, so it
// must come back unchanged. A flat root would be respelled and could not be compared this way.
TEST(ChordSymbolParse, EveryQualityClassReadsBackFromItsCanonicalLabel) {
    for (std::uint8_t i = 0; i < symbol_quality_count; ++i) {
        const auto q = static_cast<SymbolQuality>(i);
        EXPECT_EQ(symbol_quality_suffix(q), class_rows[i].suffix);
        EXPECT_EQ(Tones(symbol_quality_tones(q).begin(), symbol_quality_tones(q).end()), class_rows[i].tones);
        const auto label = std::string("D#") + class_rows[i].suffix;
        const auto parsed = ChordSymbol::parse(label);
        ASSERT_TRUE(parsed) << label;
        EXPECT_EQ(parsed->label, label);
        EXPECT_EQ(parsed->quality, q) << label;
        EXPECT_EQ(parsed->intervals, class_rows[i].tones) << label;
        EXPECT_EQ(parsed->root, 3);
        EXPECT_EQ(parsed->bass, no_bass);
    }
}

// An alias must give the same label and intervals as its class, not just the same class number.
// For example "Esus7" has klass 12, so it must read as "E7sus4" with tones 0, 5, 7, 10.
TEST(ChordSymbolParse, FastPathAliasesNameTheirClass) {
    struct Case {
        const char* quality_text;
        int klass;
    };
    const Case cases[] = {
        {"", 0},          {"+", 9},         {"6", 14},       {"7", 2},         {"9", 16},
        {"m", 1},         {"M", 1},         {"m7", 4},       {"\u00F8", 6},    {"\u00B0", 8},
        {"m6", 15},       {"m9", 18},       {"11", 19},      {"13", 20},       {"maj", 0},
        {"min", 1},       {"ma7", 3},       {"\u03947", 3},  {"\u00F87", 6},   {"\u00B07", 7},
        {"dim", 8},       {"aug", 9},       {"sus", 11},     {"ma9", 17},      {"dom7", 2},
        {"maj7", 3},      {"\u25B37", 3},   {"min7", 4},     {"m\u03947", 5},  {"m7b5", 6},
        {"dim7", 7},      {"sus2", 10},     {"sus4", 11},    {"7sus", 12},     {"sus7", 12},
        {"add9", 13},     {"min6", 15},     {"maj9", 17},    {"min9", 18},     {"major", 0},
        {"minor", 1},     {"mmaj7", 5},     {"m\u25B37", 5}, {"7sus4", 12},    {"major7", 3},
        {"minor7", 4},    {"minor6", 15},   {"major9", 17},  {"minor9", 18},   {"minmaj7", 5},
        {"halfdim", 6},   {"half-dim", 6},  {"minmajor7", 5}, {"M7", 3},       {"MAJ7", 3},
        {"Min", 1},       {" sus4 ", 11},   {"mMaj7", 5},    {"DOM7", 2},      {"HalfDim", 6},
    };
    for (const auto& c : cases) {
        const auto text = std::string("E") + c.quality_text;
        const auto parsed = ChordSymbol::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(static_cast<int>(parsed->quality), c.klass) << text;
        EXPECT_EQ(parsed->label, std::string("E") + class_rows[c.klass].suffix) << text;
        EXPECT_EQ(parsed->intervals, class_rows[c.klass].tones) << text;
    }
}

// --- the 81 rows of the general parser -------------------------------------------------------

struct ExtendedRow {
    const char* suffix;
    Tones tones;
    int klass;  // quality class derived from the tones
};

// The index of a row is the number that parse_general reports. Many tone sets match no class
// exactly, and klass then holds a simpler class: "6/9" falls back to 0, "m9b5" to 6 and "9sus4" to
// 12. The exact tones survive only in the intervals, so klass alone cannot rebuild the chord.
const ExtendedRow extended_rows[] = {
    {"", {0, 4, 7}, 0},                       {"m", {0, 3, 7}, 1},
    {"5", {0, 7}, 0},                         {"dim", {0, 3, 6}, 8},
    {"aug", {0, 4, 8}, 9},                    {"6", {0, 4, 7, 9}, 14},
    {"m6", {0, 3, 7, 9}, 15},                 {"6/9", {0, 4, 7, 9, 14}, 0},
    {"m6/9", {0, 3, 7, 9, 14}, 1},            {"add9", {0, 4, 7, 14}, 13},
    {"madd9", {0, 3, 7, 14}, 1},              {"add11", {0, 4, 7, 17}, 0},
    {"madd11", {0, 3, 7, 17}, 1},             {"add#11", {0, 4, 7, 18}, 0},
    {"addb9", {0, 4, 7, 13}, 0},              {"7", {0, 4, 7, 10}, 2},
    {"maj7", {0, 4, 7, 11}, 3},               {"m7", {0, 3, 7, 10}, 4},
    {"mMaj7", {0, 3, 7, 11}, 5},              {"m7b5", {0, 3, 6, 10}, 6},
    {"dim7", {0, 3, 6, 9}, 7},                {"9", {0, 4, 7, 10, 14}, 16},
    {"maj9", {0, 4, 7, 11, 14}, 17},          {"m9", {0, 3, 7, 10, 14}, 18},
    {"mMaj9", {0, 3, 7, 11, 14}, 5},          {"11", {0, 4, 7, 10, 14, 17}, 19},
    {"m11", {0, 3, 7, 10, 14, 17}, 4},        {"maj11", {0, 4, 7, 11, 14, 17}, 3},
    {"13", {0, 4, 7, 10, 14, 17, 21}, 20},    {"maj13", {0, 4, 7, 11, 14, 21}, 3},
    {"m13", {0, 3, 7, 10, 14, 17, 21}, 4},    {"mMaj13", {0, 3, 7, 11, 14, 21}, 5},
    {"sus2", {0, 2, 7}, 10},                  {"sus4", {0, 5, 7}, 11},
    {"7sus2", {0, 2, 7, 10}, 2},              {"7sus4", {0, 5, 7, 10}, 12},
    {"9sus4", {0, 5, 7, 10, 14}, 12},         {"13sus4", {0, 5, 7, 10, 14, 21}, 12},
    {"sus2add6", {0, 2, 7, 9}, 0},            {"7b5", {0, 4, 6, 10}, 2},
    {"7#5", {0, 4, 8, 10}, 2},                {"7b9", {0, 4, 7, 10, 13}, 2},
    {"7#9", {0, 4, 7, 10, 15}, 2},            {"7#11", {0, 4, 7, 10, 18}, 2},
    {"7b13", {0, 4, 7, 10, 20}, 2},           {"7add11", {0, 4, 7, 10, 17}, 2},
    {"7b9#11", {0, 4, 7, 10, 13, 18}, 2},     {"7b9b13", {0, 4, 7, 10, 13, 20}, 2},
    {"7#9b13", {0, 4, 7, 10, 15, 20}, 2},     {"7b9sus4", {0, 5, 7, 10, 13}, 12},
    {"9#5", {0, 4, 8, 10, 14}, 2},            {"9b5", {0, 4, 6, 10, 14}, 2},
    {"9#11", {0, 4, 7, 10, 14, 18}, 2},       {"13b9", {0, 4, 7, 10, 13, 21}, 2},
    {"13#9", {0, 4, 7, 10, 15, 21}, 2},       {"13#11", {0, 4, 7, 10, 14, 18, 21}, 2},
    {"maj7#5", {0, 4, 8, 11}, 3},             {"maj7b5", {0, 4, 6, 11}, 3},
    {"maj7#11", {0, 4, 7, 11, 18}, 3},        {"maj9#11", {0, 4, 7, 11, 14, 18}, 3},
    {"maj13#11", {0, 4, 7, 11, 14, 18, 21}, 3}, {"m7add11", {0, 3, 7, 10, 17}, 4},
    {"m7b9", {0, 3, 7, 10, 13}, 4},           {"m9b5", {0, 3, 6, 10, 14}, 6},
    {"m11b5", {0, 3, 6, 10, 14, 17}, 6},      {"mb6", {0, 3, 7, 8}, 1},
    {"m#5", {0, 3, 8}, 1},                    {"m7b6", {0, 3, 7, 10, 20}, 4},
    {"m9b6", {0, 3, 7, 10, 14, 20}, 4},       {"mMaj11", {0, 3, 7, 11, 14, 17}, 5},
    {"7#9#5", {0, 4, 8, 10, 15}, 2},          {"7#9b5", {0, 4, 6, 10, 15}, 2},
    {"7#9#11", {0, 4, 7, 10, 15, 18}, 2},     {"7b9b5", {0, 4, 6, 10, 13}, 2},
    {"7b9#5", {0, 4, 8, 10, 13}, 2},          {"7b9#9", {0, 4, 7, 10, 13, 15}, 2},
    {"7alt", {0, 4, 6, 8, 10, 13, 15}, 2},    {"7susadd3", {0, 4, 5, 7, 10}, 2},
    {"7b13sus4", {0, 5, 7, 10, 20}, 12},      {"maj7#9", {0, 4, 7, 11, 15}, 3},
    {"7add13", {0, 4, 7, 10, 21}, 2},
};

TEST(ChordSymbolParse, EveryExtendedRowReadsBackWithItsTonesAndClass) {
    const auto table = extended_quality_table();
    // Stops the test on a size mismatch, since the loop uses the table's size to index
    // extended_rows.
    ASSERT_EQ(table.size(), std::size(extended_rows));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& row = extended_rows[i];
        EXPECT_EQ(table[i].suffix, row.suffix) << i;
        EXPECT_EQ(Tones(table[i].tones.begin(), table[i].tones.end()), row.tones) << i;

        // The flat root and the slash bass add two checks to each row: Bb must come back as A#,
        // and only the last slash may start the bass. The row "6/9" gives "Bb6/9/D", where "/9"
        // belongs to the quality.
        const auto label = std::string("Bb") + row.suffix + "/D";
        const auto general = ChordSymbol::parse_general(label);
        ASSERT_TRUE(general) << label;
        EXPECT_EQ(general->row, i) << label;
        EXPECT_EQ(general->root, 10);
        EXPECT_EQ(general->bass, 2);

        const auto parsed = ChordSymbol::parse(label);
        ASSERT_TRUE(parsed) << label;
        EXPECT_EQ(parsed->label, std::string("A#") + row.suffix + "/D");
        EXPECT_EQ(parsed->intervals, row.tones) << label;
        EXPECT_EQ(static_cast<int>(parsed->quality), row.klass) << label;
    }
}

// Both entry points are checked because several aliases, such as "min7" and "sus", are also in the
// fast path table above. The general parser must pick the same chord as parse does for them.
TEST(ChordSymbolParse, GeneralAliasesRewriteToTheirRow) {
    struct Case {
        const char* from;
        const char* to;
    };
    // The target is the suffix of a table row, so "majadd4" becomes "add11", whose added tone is
    // 17 rather than 5. An empty target is the plain major row.
    const Case cases[] = {
        {"-", "m"},            {"^", "maj7"},          {"h", "m7b5"},         {"2", "sus2"},
        {"o", "dim"},          {"+", "aug"},           {"M7", "maj7"},        {"^7", "maj7"},
        {"-7", "m7"},          {"^9", "maj9"},         {"-6", "m6"},          {"69", "6/9"},
        {"-9", "m9"},          {"h7", "m7b5"},         {"h9", "m9b5"},        {"o7", "dim7"},
        {"\u00F8", "m7b5"},    {"\u00B0", "dim"},      {"maj", ""},           {"min", "m"},
        {"\u03947", "maj7"},   {"-^7", "mMaj7"},       {"^13", "maj13"},      {"-69", "m6/9"},
        {"-^9", "mMaj9"},      {"-11", "m11"},         {"-b6", "mb6"},        {"-#5", "m#5"},
        {"sus", "sus4"},       {"\u00F87", "m7b5"},    {"\u00B07", "dim7"},   {"\u25B37", "maj7"},
        {"min7", "m7"},        {"^7#5", "maj7#5"},     {"-7b5", "m7b5"},      {"7sus", "7sus4"},
        {"9sus", "9sus4"},     {"major", ""},          {"minor", "m"},        {"mmaj7", "mMaj7"},
        {"min^7", "mMaj7"},    {"^7#11", "maj7#11"},   {"^9#11", "maj9#11"},  {"min13", "m13"},
        {"13sus", "13sus4"},   {"min^11", "mMaj11"},   {"min^13", "mMaj13"},  {"min7b6", "m7b6"},
        {"min9b6", "m9b6"},    {"7b9sus", "7b9sus4"},  {"majadd4", "add11"},  {"minadd4", "madd11"},
        {"7b13sus", "7b13sus4"},
    };
    const auto table = extended_quality_table();
    for (const auto& c : cases) {
        const auto text = std::string("G") + c.from;
        const auto general = ChordSymbol::parse_general(text);
        ASSERT_TRUE(general) << text;
        EXPECT_EQ(table[general->row].suffix, c.to) << text;
        const auto parsed = ChordSymbol::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->label, std::string("G") + c.to) << text;
    }
    // Aliases are exact: a case variant the fast path does not know is not rewritten.
    EXPECT_EQ(error_text("GMIN^7"), "unsupported chord quality: MIN^7");
}

// --- edges ----------------------------------------------------------------------------------

TEST(ChordSymbolParse, EdgesOfBothPaths) {
    struct Case {
        const char* text;
        const char* label;
        std::uint8_t root, bass;
        int klass;
        Tones tones;
    };
    // Parentheses, commas and spaces vanish from the label: "C7(b9, #11)" becomes "C7b9#11". Flat
    // roots and basses turn into sharps or naturals, as "Fbm/Ab" becomes "Em/G#". "C/C" keeps its
    // bass 0, although the formatter would leave it out.
    const Case cases[] = {
        {"Bbm7", "A#m7", 10, 12, 4, {0, 3, 7, 10}},
        {"Db", "C#", 1, 12, 0, {0, 4, 7}},
        {"CM7", "Cmaj7", 0, 12, 3, {0, 4, 7, 11}},
        {"CM", "Cm", 0, 12, 1, {0, 3, 7}},
        {"Cm", "Cm", 0, 12, 1, {0, 3, 7}},
        {"C6/9", "C6/9", 0, 12, 0, {0, 4, 7, 9, 14}},
        {"G7b9", "G7b9", 7, 12, 2, {0, 4, 7, 10, 13}},
        {"F#m7(b5)", "F#m7b5", 6, 12, 6, {0, 3, 6, 10}},
        {"Cmaj(add4)", "Cadd11", 0, 12, 0, {0, 4, 7, 17}},
        {"C/E", "C/E", 0, 4, 0, {0, 4, 7}},
        {"C/C", "C/C", 0, 0, 0, {0, 4, 7}},
        {" am7 / g ", "Am7/G", 9, 7, 4, {0, 3, 7, 10}},
        {"C6/9/E", "C6/9/E", 0, 4, 0, {0, 4, 7, 9, 14}},
        {"E\u266D7\u266F9", "D#7#9", 3, 12, 2, {0, 4, 7, 10, 15}},
        {"C7(b9, #11)", "C7b9#11", 0, 12, 2, {0, 4, 7, 10, 13, 18}},
        {"Cb", "B", 11, 12, 0, {0, 4, 7}},
        {"Fbm/Ab", "Em/G#", 4, 8, 1, {0, 3, 7}},
        {"C-7/Bb", "Cm7/A#", 0, 10, 4, {0, 3, 7, 10}},
    };
    for (const auto& c : cases) {
        const auto parsed = ChordSymbol::parse(c.text);
        // The streamed message runs only when the assertion fails, so error() is not called on a
        // successful parse.
        ASSERT_TRUE(parsed) << c.text << ": " << message(parsed.error());
        EXPECT_EQ(parsed->label, c.label) << c.text;
        EXPECT_EQ(parsed->root, c.root) << c.text;
        EXPECT_EQ(parsed->bass, c.bass) << c.text;
        EXPECT_EQ(static_cast<int>(parsed->quality), c.klass) << c.text;
        EXPECT_EQ(parsed->intervals, c.tones) << c.text;
    }
}

TEST(ChordSymbolParse, FailuresReportTheGeneralParsersError) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The messages show where the text was cut. "C##" gives up "C#" as its root and leaves "#" as
    // the quality. "C/" and "C/Z" have no valid bass, so the slash stays in the quality. "()" is
    // empty once its parentheses are dropped, and so counts as an invalid name.
    const Case cases[] = {
        {"", "invalid chord name: "},
        {"   ", "invalid chord name: "},
        {"()", "invalid chord name: "},
        {"C/", "unsupported chord quality: /"},
        {"H7", "invalid root: H7"},
        {" h7 ", "invalid root: h7"},
        {"Cxyz", "unsupported chord quality: xyz"},
        {"C/Z", "unsupported chord quality: /Z"},
        {"C(xyz)", "unsupported chord quality: xyz"},
        {"7", "invalid root: 7"},
        {"C##", "unsupported chord quality: #"},
        {"\u03947", "invalid root: \u03947"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(c.text), c.message) << c.text;
}

// Labels may hold characters the writers escape; they are kept as typed here.
TEST(ChordSymbolParse, MarkupCharactersAreNotInterpreted) {
    EXPECT_EQ(error_text("C<&>"), "unsupported chord quality: <&>");
    // The C++ literal is C, one backslash and 7; the backslash must reach the message unchanged.
    EXPECT_EQ(error_text("C\\7"), "unsupported chord quality: \\7");
}

// --- round trips ----------------------------------------------------------------------------

TEST(ChordSymbolRoundTrip, FormattedLabelsParseBackToTheSameChord) {
    // The count must leave out NoChord, for which format gives no label and the assertion below
    // would stop the test.
    for (std::uint8_t q = 0; q < chord_quality_count; ++q) {
        const auto tones = chord_quality_tones(static_cast<ChordQuality>(q));
        for (std::uint8_t root = 0; root < 12; ++root) {
            // The bound is inclusive because 12 stands for no bass.
            for (std::uint8_t bass = 0; bass <= 12; ++bass) {
                const auto label = chord_symbol::format(root, q, bass);
                ASSERT_TRUE(label);
                const auto parsed = ChordSymbol::parse(*label);
                ASSERT_TRUE(parsed) << *label;
                EXPECT_EQ(parsed->label, *label);
                EXPECT_EQ(parsed->root, root);
                // The formatter drops a bass equal to the root, so that information is lost: root
                // 0 with bass 0 is written "C" and reads back as no_bass.
                EXPECT_EQ(parsed->bass, bass == root ? no_bass : bass) << *label;
                // Compared by suffix, as the two enums number the same chords differently.
                EXPECT_EQ(symbol_quality_suffix(parsed->quality), chord_quality_suffix(static_cast<ChordQuality>(q)));
                // The sizes must agree before the loop below indexes both lists with k.
                ASSERT_EQ(parsed->intervals.size(), tones.size()) << *label;
                for (std::size_t k = 0; k < tones.size(); ++k) {
                    // The parser keeps a ninth as 14 while the other table is compared within one
                    // octave, so 14 is reduced to 2 and 21 to 9 first.
                    EXPECT_EQ(parsed->intervals[k] % 12, tones[k].interval) << *label;
                }
            }
        }
    }
}

// Parsing a normalised label must change nothing, so a stored label can be parsed again without
// drifting. The labels are assembled by hand because format takes only quality numbers and cannot
// write the extended suffixes. With 81 rows, 12 roots and 13 basses this makes 12636 labels.
TEST(ChordSymbolRoundTrip, NormalisedLabelsAreFixedPoints) {
    const auto table = extended_quality_table();
    for (const auto& row : table) {
        for (std::uint8_t root = 0; root < 12; ++root) {
            for (std::uint8_t bass = 0; bass <= 12; ++bass) {
                std::string label = std::string(pitch_class::name(root)) + std::string(row.suffix);
                if (bass != no_bass) {
                    label += '/';
                    label += pitch_class::name(bass);
                }
                const auto parsed = ChordSymbol::parse(label);
                ASSERT_TRUE(parsed) << label;
                EXPECT_EQ(parsed->label, label);
                // Holds for a bass equal to the root too, because the label spells it out and the
                // parser keeps it.
                EXPECT_EQ(parsed->bass, bass);
                EXPECT_EQ(Tones(row.tones.begin(), row.tones.end()), parsed->intervals) << label;
            }
        }
    }
}

}  // namespace
}  // namespace velmora::harmony
