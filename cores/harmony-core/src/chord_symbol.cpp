/*
 * Turns written chord symbols such as "F#m7/C#" into a root, a bass, a list of intervals and a
 * normalised label, and also builds labels from numbers. ChordSymbol::parse tries parse_fast
 * first, which compares the lower-cased quality with the aliases of the basic classes. When that
 * gives nothing, parse_general cleans the text, rewrites aliases and searches the larger extended
 * table. Both routes read notes through split_root and pitch_class::parse. For extended chords,
 * symbol_quality_of_tones then picks a basic class. The tables are constant, so calls share no
 * changing state.
 */
#include "velmora/harmony/chord_symbol.hpp"

#include <algorithm>
#include <array>

namespace velmora::harmony {
namespace {

constexpr std::string_view flat_sign = "\u266D";   // ♭
constexpr std::string_view sharp_sign = "\u266F";  // ♯

// Only sharps are used, so a flat in the input comes back as its sharp: "Bb7" is labelled "A#7".
constexpr std::array<std::string_view, 12> names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                   "F#", "G",  "G#", "A",  "A#", "B"};

// Unlike isspace, this does not depend on the locale and accepts the negative char values that
// UTF-8 bytes can have.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The from text must not be empty: find would match at the same position for ever, as pos would
// never move on. Replaced text is not scanned again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const auto hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// --- quality classes ------------------------------------------------------------------------

constexpr std::uint8_t t_major[] = {0, 4, 7};
constexpr std::uint8_t t_minor[] = {0, 3, 7};
constexpr std::uint8_t t_dom7[] = {0, 4, 7, 10};
constexpr std::uint8_t t_maj7[] = {0, 4, 7, 11};
constexpr std::uint8_t t_m7[] = {0, 3, 7, 10};
constexpr std::uint8_t t_mmaj7[] = {0, 3, 7, 11};
constexpr std::uint8_t t_m7b5[] = {0, 3, 6, 10};
constexpr std::uint8_t t_dim7[] = {0, 3, 6, 9};
constexpr std::uint8_t t_dim[] = {0, 3, 6};
constexpr std::uint8_t t_aug[] = {0, 4, 8};
constexpr std::uint8_t t_sus2[] = {0, 2, 7};
constexpr std::uint8_t t_sus4[] = {0, 5, 7};
constexpr std::uint8_t t_7sus4[] = {0, 5, 7, 10};
// Intervals past the octave are kept unfolded here, 14 for the ninth, 17 for the eleventh and 21
// for the thirteenth, whereas chord_quality.cpp stores 2, 5 and 9. symbol_quality_of_tones depends
// on this.
constexpr std::uint8_t t_add9[] = {0, 4, 7, 14};
constexpr std::uint8_t t_6[] = {0, 4, 7, 9};
constexpr std::uint8_t t_m6[] = {0, 3, 7, 9};
constexpr std::uint8_t t_9[] = {0, 4, 7, 10, 14};
constexpr std::uint8_t t_maj9[] = {0, 4, 7, 11, 14};
constexpr std::uint8_t t_m9[] = {0, 3, 7, 10, 14};
constexpr std::uint8_t t_11[] = {0, 4, 7, 10, 14, 17};
constexpr std::uint8_t t_13[] = {0, 4, 7, 10, 14, 17, 21};

struct SymbolQualityRow {
    std::string_view suffix;
    std::span<const std::uint8_t> tones;
};

// The row number is the numeric value of SymbolQuality and also the number used in fast_aliases,
// so all three must change together. The order is not that of ChordQuality: the suffix "7" is row
// 2 here and row 9 there.
constexpr std::array<SymbolQualityRow, symbol_quality_count> classes = {{
    {"", t_major},      {"m", t_minor},    {"7", t_dom7},     {"maj7", t_maj7},  {"m7", t_m7},
    {"mMaj7", t_mmaj7}, {"m7b5", t_m7b5},  {"dim7", t_dim7},  {"dim", t_dim},    {"aug", t_aug},
    {"sus2", t_sus2},   {"sus4", t_sus4},  {"7sus4", t_7sus4}, {"add9", t_add9}, {"6", t_6},
    {"m6", t_m6},       {"9", t_9},        {"maj9", t_maj9},  {"m9", t_m9},      {"11", t_11},
    {"13", t_13},
}};

// --- extended table -------------------------------------------------------------------------

constexpr std::uint8_t x_5[] = {0, 7};
constexpr std::uint8_t x_69[] = {0, 4, 7, 9, 14};
constexpr std::uint8_t x_m69[] = {0, 3, 7, 9, 14};
constexpr std::uint8_t x_madd9[] = {0, 3, 7, 14};
constexpr std::uint8_t x_add11[] = {0, 4, 7, 17};
constexpr std::uint8_t x_madd11[] = {0, 3, 7, 17};
constexpr std::uint8_t x_addsharp11[] = {0, 4, 7, 18};
constexpr std::uint8_t x_addb9[] = {0, 4, 7, 13};
constexpr std::uint8_t x_mmaj9[] = {0, 3, 7, 11, 14};
constexpr std::uint8_t x_m11[] = {0, 3, 7, 10, 14, 17};
constexpr std::uint8_t x_maj11[] = {0, 4, 7, 11, 14, 17};
constexpr std::uint8_t x_maj13[] = {0, 4, 7, 11, 14, 21};
constexpr std::uint8_t x_m13[] = {0, 3, 7, 10, 14, 17, 21};
constexpr std::uint8_t x_mmaj13[] = {0, 3, 7, 11, 14, 21};
constexpr std::uint8_t x_7sus2[] = {0, 2, 7, 10};
constexpr std::uint8_t x_9sus4[] = {0, 5, 7, 10, 14};
constexpr std::uint8_t x_13sus4[] = {0, 5, 7, 10, 14, 21};
constexpr std::uint8_t x_sus2add6[] = {0, 2, 7, 9};
constexpr std::uint8_t x_7b5[] = {0, 4, 6, 10};
constexpr std::uint8_t x_7s5[] = {0, 4, 8, 10};
constexpr std::uint8_t x_7b9[] = {0, 4, 7, 10, 13};
constexpr std::uint8_t x_7s9[] = {0, 4, 7, 10, 15};
constexpr std::uint8_t x_7s11[] = {0, 4, 7, 10, 18};
constexpr std::uint8_t x_7b13[] = {0, 4, 7, 10, 20};
constexpr std::uint8_t x_7add11[] = {0, 4, 7, 10, 17};
constexpr std::uint8_t x_7b9s11[] = {0, 4, 7, 10, 13, 18};
constexpr std::uint8_t x_7b9b13[] = {0, 4, 7, 10, 13, 20};
constexpr std::uint8_t x_7s9b13[] = {0, 4, 7, 10, 15, 20};
constexpr std::uint8_t x_7b9sus4[] = {0, 5, 7, 10, 13};
constexpr std::uint8_t x_9s5[] = {0, 4, 8, 10, 14};
constexpr std::uint8_t x_9b5[] = {0, 4, 6, 10, 14};
constexpr std::uint8_t x_9s11[] = {0, 4, 7, 10, 14, 18};
constexpr std::uint8_t x_13b9[] = {0, 4, 7, 10, 13, 21};
constexpr std::uint8_t x_13s9[] = {0, 4, 7, 10, 15, 21};
constexpr std::uint8_t x_13s11[] = {0, 4, 7, 10, 14, 18, 21};
constexpr std::uint8_t x_maj7s5[] = {0, 4, 8, 11};
constexpr std::uint8_t x_maj7b5[] = {0, 4, 6, 11};
constexpr std::uint8_t x_maj7s11[] = {0, 4, 7, 11, 18};
constexpr std::uint8_t x_maj9s11[] = {0, 4, 7, 11, 14, 18};
constexpr std::uint8_t x_maj13s11[] = {0, 4, 7, 11, 14, 18, 21};
constexpr std::uint8_t x_m7add11[] = {0, 3, 7, 10, 17};
constexpr std::uint8_t x_m7b9[] = {0, 3, 7, 10, 13};
constexpr std::uint8_t x_m9b5[] = {0, 3, 6, 10, 14};
constexpr std::uint8_t x_m11b5[] = {0, 3, 6, 10, 14, 17};
constexpr std::uint8_t x_mb6[] = {0, 3, 7, 8};
constexpr std::uint8_t x_ms5[] = {0, 3, 8};
constexpr std::uint8_t x_m7b6[] = {0, 3, 7, 10, 20};
constexpr std::uint8_t x_m9b6[] = {0, 3, 7, 10, 14, 20};
constexpr std::uint8_t x_mmaj11[] = {0, 3, 7, 11, 14, 17};
constexpr std::uint8_t x_7s9s5[] = {0, 4, 8, 10, 15};
constexpr std::uint8_t x_7s9b5[] = {0, 4, 6, 10, 15};
constexpr std::uint8_t x_7s9s11[] = {0, 4, 7, 10, 15, 18};
constexpr std::uint8_t x_7b9b5[] = {0, 4, 6, 10, 13};
constexpr std::uint8_t x_7b9s5[] = {0, 4, 8, 10, 13};
constexpr std::uint8_t x_7b9s9[] = {0, 4, 7, 10, 13, 15};
constexpr std::uint8_t x_7alt[] = {0, 4, 6, 8, 10, 13, 15};
constexpr std::uint8_t x_7susadd3[] = {0, 4, 5, 7, 10};
constexpr std::uint8_t x_7b13sus4[] = {0, 5, 7, 10, 20};
constexpr std::uint8_t x_maj7s9[] = {0, 4, 7, 11, 15};
constexpr std::uint8_t x_7add13[] = {0, 4, 7, 10, 21};

// parse_general narrows the row position to eight bits, so the table must not grow past 256 rows.
// The suffixes "6/9" and "m6/9" contain a slash, which has to be told apart from a bass separator.
constexpr std::array<ExtendedQuality, 81> extended = {{
    {"", t_major},            {"m", t_minor},          {"5", x_5},
    {"dim", t_dim},           {"aug", t_aug},          {"6", t_6},
    {"m6", t_m6},             {"6/9", x_69},           {"m6/9", x_m69},
    {"add9", t_add9},         {"madd9", x_madd9},      {"add11", x_add11},
    {"madd11", x_madd11},     {"add#11", x_addsharp11}, {"addb9", x_addb9},
    {"7", t_dom7},            {"maj7", t_maj7},        {"m7", t_m7},
    {"mMaj7", t_mmaj7},       {"m7b5", t_m7b5},        {"dim7", t_dim7},
    {"9", t_9},               {"maj9", t_maj9},        {"m9", t_m9},
    {"mMaj9", x_mmaj9},       {"11", t_11},            {"m11", x_m11},
    {"maj11", x_maj11},       {"13", t_13},            {"maj13", x_maj13},
    {"m13", x_m13},           {"mMaj13", x_mmaj13},    {"sus2", t_sus2},
    {"sus4", t_sus4},         {"7sus2", x_7sus2},      {"7sus4", t_7sus4},
    {"9sus4", x_9sus4},       {"13sus4", x_13sus4},    {"sus2add6", x_sus2add6},
    {"7b5", x_7b5},           {"7#5", x_7s5},          {"7b9", x_7b9},
    {"7#9", x_7s9},           {"7#11", x_7s11},        {"7b13", x_7b13},
    {"7add11", x_7add11},     {"7b9#11", x_7b9s11},    {"7b9b13", x_7b9b13},
    {"7#9b13", x_7s9b13},     {"7b9sus4", x_7b9sus4},  {"9#5", x_9s5},
    {"9b5", x_9b5},           {"9#11", x_9s11},        {"13b9", x_13b9},
    {"13#9", x_13s9},         {"13#11", x_13s11},      {"maj7#5", x_maj7s5},
    {"maj7b5", x_maj7b5},     {"maj7#11", x_maj7s11},  {"maj9#11", x_maj9s11},
    {"maj13#11", x_maj13s11}, {"m7add11", x_m7add11},  {"m7b9", x_m7b9},
    {"m9b5", x_m9b5},         {"m11b5", x_m11b5},      {"mb6", x_mb6},
    {"m#5", x_ms5},           {"m7b6", x_m7b6},        {"m9b6", x_m9b6},
    {"mMaj11", x_mmaj11},     {"7#9#5", x_7s9s5},      {"7#9b5", x_7s9b5},
    {"7#9#11", x_7s9s11},     {"7b9b5", x_7b9b5},      {"7b9#5", x_7b9s5},
    {"7b9#9", x_7b9s9},       {"7alt", x_7alt},        {"7susadd3", x_7susadd3},
    {"7b13sus4", x_7b13sus4}, {"maj7#9", x_maj7s9},    {"7add13", x_7add13},
}};

// --- aliases --------------------------------------------------------------------------------

struct FastAlias {
    std::string_view text;  // already lower-cased where it is ASCII
    // Row in classes; parse_fast uses it unchecked, so it must be below symbol_quality_count.
    std::uint8_t quality;
};

// The fast path's spellings, compared after lower-casing the ASCII letters of the text.
constexpr FastAlias fast_aliases[] = {
    {"", 0},           {"+", 9},          {"6", 14},        {"7", 2},         {"9", 16},
    {"m", 1},          {"m7", 4},         {"\u00F8", 6},    {"\u00B0", 8},    {"m6", 15},
    {"m9", 18},        {"11", 19},        {"13", 20},       {"maj", 0},       {"min", 1},
    {"ma7", 3},        {"\u03947", 3},    {"\u00F87", 6},   {"\u00B07", 7},   {"dim", 8},
    {"aug", 9},        {"sus", 11},       {"ma9", 17},      {"dom7", 2},      {"maj7", 3},
    {"\u25B37", 3},    {"min7", 4},       {"m\u03947", 5},  {"m7b5", 6},      {"dim7", 7},
    {"sus2", 10},      {"sus4", 11},      {"7sus", 12},     {"sus7", 12},     {"add9", 13},
    {"min6", 15},      {"maj9", 17},      {"min9", 18},     {"major", 0},     {"minor", 1},
    {"mmaj7", 5},      {"m\u25B37", 5},   {"7sus4", 12},    {"major7", 3},    {"minor7", 4},
    {"minor6", 15},    {"major9", 17},    {"minor9", 18},   {"minmaj7", 5},   {"halfdim", 6},
    {"half-dim", 6},   {"minmajor7", 5},
};

// A rewrite applies to the whole quality text and only once, so the target must itself be a suffix
// in the extended table, not another alias.
struct GeneralAlias {
    std::string_view from;
    std::string_view to;
};

// The general parser's rewrites, exact and case-sensitive.
constexpr GeneralAlias general_aliases[] = {
    {"-", "m"},           {"^", "maj7"},         {"h", "m7b5"},        {"2", "sus2"},
    {"o", "dim"},         {"+", "aug"},          {"M7", "maj7"},       {"^7", "maj7"},
    {"-7", "m7"},         {"^9", "maj9"},        {"-6", "m6"},         {"69", "6/9"},
    {"-9", "m9"},         {"h7", "m7b5"},        {"h9", "m9b5"},       {"o7", "dim7"},
    {"\u00F8", "m7b5"},   {"\u00B0", "dim"},     {"maj", ""},          {"min", "m"},
    {"\u03947", "maj7"},  {"-^7", "mMaj7"},      {"^13", "maj13"},     {"-69", "m6/9"},
    {"-^9", "mMaj9"},     {"-11", "m11"},        {"-b6", "mb6"},       {"-#5", "m#5"},
    {"sus", "sus4"},      {"\u00F87", "m7b5"},   {"\u00B07", "dim7"},  {"\u25B37", "maj7"},
    {"min7", "m7"},       {"^7#5", "maj7#5"},    {"-7b5", "m7b5"},     {"7sus", "7sus4"},
    {"9sus", "9sus4"},    {"major", ""},         {"minor", "m"},       {"mmaj7", "mMaj7"},
    {"min^7", "mMaj7"},   {"^7#11", "maj7#11"},  {"^9#11", "maj9#11"}, {"min13", "m13"},
    {"13sus", "13sus4"},  {"min^11", "mMaj11"},  {"min^13", "mMaj13"}, {"min7b6", "m7b6"},
    {"min9b6", "m9b6"},   {"7b9sus", "7b9sus4"}, {"majadd4", "add11"}, {"minadd4", "madd11"},
    {"7b13sus", "7b13sus4"},
};

bool contains(std::span<const std::uint8_t> tones, std::uint8_t t) {
    return std::find(tones.begin(), tones.end(), t) != tones.end();
}

// The names array is indexed without a check, so root must be below 12 and bass must be a pitch
// class or no_bass. Callers pass the suffix of a table row, not the user's spelling, and so
// "Cmin7" ends up as "Cm7".
std::string label_of(std::uint8_t root, std::string_view suffix, std::uint8_t bass) {
    std::string label(names[root]);
    label += suffix;
    if (bass != no_bass) {
        label += '/';
        label += names[bass];
    }
    return label;
}

// Returns nothing rather than an error when the text does not fit, which tells parse to try the
// general route. For " F#m7/C# " the bass becomes 1, the root 6 and the quality text "m7" row 4;
// the result is labelled "F#m7/C#" with tones 0, 3, 7, 10.
std::optional<ChordSymbol> parse_fast(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    std::uint8_t bass = no_bass;
    std::string_view chord = text;
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        const auto after = text.substr(slash + 1);
        if (trim(after).empty()) return std::nullopt;
        const auto parsed = pitch_class::parse(after);
        // Not every slash starts a bass. "C6/9" leaves here because "9" is no note name, and
        // parse_general then matches "6/9" as a quality.
        if (!parsed) return std::nullopt;
        bass = *parsed;
        chord = trim(text.substr(0, slash));
    }
    const auto split = ChordSymbol::split_root(chord);
    if (!split) return std::nullopt;
    const auto root = pitch_class::parse(split->root);
    if (!root) return std::nullopt;

    // The view points into split->rest, so split has to stay alive until the lookup is done.
    const auto quality_text = trim(split->rest);
    std::optional<std::uint8_t> quality;
    // This must be tested before lower-casing, which would turn "M7" into "m7" and pick the minor
    // seventh, row 4, instead of the major seventh, row 3.
    if (quality_text == "M7") {
        quality = 3;
    } else {
        std::string lowered(quality_text);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
        for (const auto& alias : fast_aliases) {
            if (alias.text == lowered) {
                quality = alias.quality;
                break;
            }
        }
    }
    if (!quality) return std::nullopt;
    const auto& row = classes[*quality];
    return ChordSymbol{label_of(*root, row.suffix, bass),
                       std::vector<std::uint8_t>(row.tones.begin(), row.tones.end()), *root, bass,
                       static_cast<SymbolQuality>(*quality)};
}

}  // namespace

// A value past the table gives an empty suffix, which looks the same as that of the major triad,
// so callers cannot detect a bad value from it.
std::string_view symbol_quality_suffix(SymbolQuality quality) {
    const auto i = static_cast<std::uint8_t>(quality);
    return i < symbol_quality_count ? classes[i].suffix : std::string_view{};
}

// Here an empty span does mark a value outside the table, as every class has at least three tones.
std::span<const std::uint8_t> symbol_quality_tones(SymbolQuality quality) {
    const auto i = static_cast<std::uint8_t>(quality);
    return i < symbol_quality_count ? classes[i].tones : std::span<const std::uint8_t>{};
}

std::span<const ExtendedQuality> extended_quality_table() { return extended; }

// An exact match, order included, wins; this keeps 0, 3, 6 diminished, since the tests below would
// call it minor. Other lists are judged by a few telling intervals, and the order of the tests
// decides. Intervals must be unfolded: in 0, 4, 7, 10, 15 the 15 is not taken for a minor third,
// so "7#9" becomes DominantSeventh.
SymbolQuality symbol_quality_of_tones(std::span<const std::uint8_t> tones) {
    for (std::uint8_t i = 0; i < symbol_quality_count; ++i) {
        if (std::ranges::equal(classes[i].tones, tones)) return static_cast<SymbolQuality>(i);
    }
    const auto has = [&](std::uint8_t t) { return contains(tones, t); };
    if (has(3) && has(6) && has(10)) return SymbolQuality::HalfDiminished;
    if (has(3) && has(11)) return SymbolQuality::MinorMajorSeventh;
    if (has(3) && has(10)) return SymbolQuality::MinorSeventh;
    if (has(3)) return SymbolQuality::Minor;
    if (has(11)) return SymbolQuality::MajorSeventh;
    // The check for 4 sends "7susadd3", which holds both 4 and 5, on to DominantSeventh, while
    // "9sus4" stops here.
    if (has(5) && has(10) && !has(4)) return SymbolQuality::SeventhSuspendedFourth;
    if (has(10)) return SymbolQuality::DominantSeventh;
    // Lists that match no class and hold none of 3, 10 and 11 end here, even "5" with its two
    // tones 0 and 7.
    return SymbolQuality::Major;
}

namespace pitch_class {

std::string_view name(std::uint8_t pitch_class) {
    return pitch_class < 12 ? names[pitch_class] : std::string_view{};
}

// Normalises the spelling to capitals with B or # as the accidental, then looks up the whole
// string, so trailing text such as the m in "Cm" makes it fail. Both "bb" and "B♭" become "BB" and
// give 10. The error carries the text as it was passed in, blanks included.
std::expected<std::uint8_t, HarmonyError> parse(std::string_view text) {
    const auto fail = [&] {
        return std::unexpected(HarmonyError{HarmonyErrorCode::InvalidRoot, std::string(text)});
    };
    const auto trimmed = trim(text);
    if (trimmed.empty()) return fail();
    std::string s(1, ascii_upper(trimmed.front()));
    for (std::size_t i = 1; i < trimmed.size();) {
        const auto tail = trimmed.substr(i);
        // The signs take several bytes, so they are matched as a whole and skipped by their full
        // size.
        if (tail.starts_with(flat_sign)) {
            s += 'B';
            i += flat_sign.size();
        } else if (tail.starts_with(sharp_sign)) {
            s += '#';
            i += sharp_sign.size();
        } else {
            s += ascii_upper(trimmed[i]);
            ++i;
        }
    }
    struct Name {
        std::string_view text;
        std::uint8_t pc;
    };
    // All seven letters are listed plain, sharp and flat, including spellings that cross the
    // octave, B# as 0 and CB as 11. Double accidentals are not listed and fail.
    static constexpr Name table[] = {
        {"A", 9},   {"B", 11},  {"C", 0},   {"D", 2},   {"E", 4},   {"F", 5},   {"G", 7},
        {"B#", 0},  {"C#", 1},  {"DB", 1},  {"D#", 3},  {"EB", 3},  {"FB", 4},  {"E#", 5},
        {"F#", 6},  {"GB", 6},  {"G#", 8},  {"AB", 8},  {"A#", 10}, {"BB", 10}, {"CB", 11},
    };
    for (const auto& entry : table) {
        if (entry.text == s) return entry.pc;
    }
    return fail();
}

}  // namespace pitch_class

// Takes one letter and at most one accidental as the root and returns the rest untouched. An
// accidental right after the letter belongs to the root: "Cb5" splits into "Cb" and "5", not into
// C with a lowered fifth. Both parts are copies, so they outlive the text.
std::expected<ChordSymbol::RootSplit, HarmonyError> ChordSymbol::split_root(std::string_view text) {
    const auto trimmed = trim(text);
    if (trimmed.empty()) {
        return std::unexpected(HarmonyError{HarmonyErrorCode::InvalidChordName, std::string(text)});
    }
    const char letter = ascii_upper(trimmed.front());
    if (letter < 'A' || letter > 'G') {
        return std::unexpected(HarmonyError{HarmonyErrorCode::InvalidRoot, std::string(trimmed)});
    }
    std::size_t root_size = 1;
    const auto next = trimmed.substr(1);
    if (next.starts_with('#') || next.starts_with('b') || next.starts_with('B')) {
        root_size = 2;
    } else if (next.starts_with(flat_sign) || next.starts_with(sharp_sign)) {
        // Both signs have the same length in UTF-8, three bytes, so the size of one serves for
        // either.
        root_size = 1 + flat_sign.size();
    }
    return RootSplit{std::string(trimmed.substr(0, root_size)), std::string(trimmed.substr(root_size))};
}

// Reduces the text to the plain spelling that the extended table uses, then matches exactly.
// "C7(b9, #11)" is cleaned to "C7b9#11", splits into "C" and "7b9#11", and finds the row with
// tones 0, 4, 7, 10, 13, 18.
std::expected<ChordSymbol::General, HarmonyError> ChordSymbol::parse_general(std::string_view text) {
    std::string cleaned = replace_all(trim(text), flat_sign, "b");
    cleaned = replace_all(cleaned, sharp_sign, "#");
    std::erase_if(cleaned, [](char c) { return c == '(' || c == ')' || c == ',' || c == ' '; });

    const auto split = split_root(cleaned);
    if (!split) return std::unexpected(split.error());
    const auto root = pitch_class::parse(split->root);
    if (!root) return std::unexpected(root.error());

    std::string_view quality = split->rest;
    std::uint8_t bass = no_bass;
    // Tries the slashes from the left until the text after one is a note name. In "Cm6/9/G" the
    // first leaves "9/G", which fails, and the second leaves "G", so the bass is 7 and the quality
    // "m6/9". With no such slash the quality stays whole.
    for (auto slash = quality.find('/'); slash != std::string_view::npos; slash = quality.find('/', slash + 1)) {
        if (const auto parsed = pitch_class::parse(quality.substr(slash + 1))) {
            bass = *parsed;
            quality = quality.substr(0, slash);
            break;
        }
    }

    std::string_view rewritten = quality;
    for (const auto& alias : general_aliases) {
        if (alias.from == quality) {
            rewritten = alias.to;
            break;
        }
    }
    for (std::size_t row = 0; row < extended.size(); ++row) {
        if (extended[row].suffix == rewritten) return General{*root, bass, static_cast<std::uint8_t>(row)};
    }
    // The reported text is the quality after cleaning and without the bass, but before any alias.
    return std::unexpected(HarmonyError{HarmonyErrorCode::UnsupportedQuality, std::string(quality)});
}

// A failure in the fast route is not reported; the error comes from parse_general. "C7#9" passes
// through both: the fast aliases lack "7#9", and the extended row gives tones 0, 4, 7, 10, 15 with
// quality DominantSeventh.
std::expected<ChordSymbol, HarmonyError> ChordSymbol::parse(std::string_view text) {
    if (auto fast = parse_fast(text)) return std::move(*fast);
    const auto general = parse_general(text);
    if (!general) return std::unexpected(general.error());
    const auto& row = extended[general->row];
    return ChordSymbol{label_of(general->root, row.suffix, general->bass),
                       std::vector<std::uint8_t>(row.tones.begin(), row.tones.end()), general->root,
                       general->bass, symbol_quality_of_tones(row.tones)};
}

namespace chord_symbol {

// The quality is a ChordQuality number here, not a SymbolQuality one: 9 gives "7", whereas row 9
// of classes is "aug".
std::optional<std::string> format(std::uint8_t root, std::uint8_t quality, std::uint8_t bass) {
    if (root >= 12 || quality >= chord_quality_count || bass > no_bass) return std::nullopt;
    const auto suffix = chord_quality_suffix(static_cast<ChordQuality>(quality));
    // A bass equal to the root is dropped, so root 0 over bass 0 gives "C"; the parse routes keep
    // it and label "C/C" as written.
    return label_of(root, suffix, bass == root ? no_bass : bass);
}

}  // namespace chord_symbol

}  // namespace velmora::harmony
