#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/harmony/chord_quality.hpp"
#include "velmora/harmony/harmony_error.hpp"

namespace velmora::harmony {

inline constexpr std::uint8_t no_bass = 12;

// The quality class of a parsed chord symbol, in the order of the notation writers' chord
// kinds. Not interchangeable with the analysis vocabulary (`ChordQuality`): the orders differ.
enum class SymbolQuality : std::uint8_t {
    Major = 0,
    Minor = 1,
    DominantSeventh = 2,
    MajorSeventh = 3,
    MinorSeventh = 4,
    MinorMajorSeventh = 5,
    HalfDiminished = 6,
    DiminishedSeventh = 7,
    Diminished = 8,
    Augmented = 9,
    SuspendedSecond = 10,
    SuspendedFourth = 11,
    SeventhSuspendedFourth = 12,
    AddNinth = 13,
    MajorSixth = 14,
    MinorSixth = 15,
    DominantNinth = 16,
    MajorNinth = 17,
    MinorNinth = 18,
    Eleventh = 19,
    Thirteenth = 20,
};

inline constexpr std::uint8_t symbol_quality_count = 21;

// Canonical suffix of a class ("" for Major) and its chord tones above the root (not reduced
// modulo 12). Empty for a value above 20.
std::string_view symbol_quality_suffix(SymbolQuality quality);
std::span<const std::uint8_t> symbol_quality_tones(SymbolQuality quality);

// One row of the general parser's table of 81 qualities.
struct ExtendedQuality {
    std::string_view suffix;
    std::span<const std::uint8_t> tones;  // semitones above the root
};
std::span<const ExtendedQuality> extended_quality_table();

// A chord symbol read from text, with its label normalised to sharps.
struct ChordSymbol {
    std::string label;
    std::vector<std::uint8_t> intervals;  // chord tones in semitones above the root
    std::uint8_t root = 0;                // pitch class 0..11
    std::uint8_t bass = no_bass;          // pitch class, 12 = none
    SymbolQuality quality = SymbolQuality::Major;

    // Root text (letter and an optional accidental) and the rest of a trimmed text.
    struct RootSplit {
        std::string root;
        std::string rest;
    };

    // What the general parser found: root, bass (12 = none) and a row of the extended table.
    struct General {
        std::uint8_t root;
        std::uint8_t bass;
        std::uint8_t row;
    };

    // Reads a typed or stored label: a fast path over the common spellings, then the general
    // parser, whose error is the one reported when both fail.
    static std::expected<ChordSymbol, HarmonyError> parse(std::string_view text);
    static std::expected<RootSplit, HarmonyError> split_root(std::string_view text);
    static std::expected<General, HarmonyError> parse_general(std::string_view text);
};

// The quality class of a list of chord tones: the class with exactly these tones, else the
// first of the fall-back rules (a half-diminished, minor-major, minor-seventh, minor,
// major-seventh, seventh-suspended or dominant shape), else Major.
SymbolQuality symbol_quality_of_tones(std::span<const std::uint8_t> tones);

namespace pitch_class {

// "C", "C#", … "B" for 0..11; empty for anything else.
std::string_view name(std::uint8_t pitch_class);

// A note name with an optional accidental (flats are respelled), case-insensitive.
std::expected<std::uint8_t, HarmonyError> parse(std::string_view text);

}  // namespace pitch_class

namespace chord_symbol {

// The label of an analysed chord: root name, the quality's suffix and "/bass" when the bass
// differs from the root. None for NoChord and for a root, quality or bass out of range.
std::optional<std::string> format(std::uint8_t root, std::uint8_t quality, std::uint8_t bass);

}  // namespace chord_symbol

}  // namespace velmora::harmony
