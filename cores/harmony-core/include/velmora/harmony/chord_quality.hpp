#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmora::harmony {

// The chord vocabulary of the analysis: 21 qualities and no chord. With the 12 roots the
// qualities form the 252 chord states (state index = root × 21 + quality). This is the index
// that the chord-symbol formatter, the template matcher and the spectral decoder share; the
// quality class of a parsed chord symbol is a different enumeration (`SymbolQuality`).
enum class ChordQuality : std::uint8_t {
    Major = 0,
    Minor = 1,
    Diminished = 2,
    DiminishedSeventh = 3,
    HalfDiminished = 4,
    Augmented = 5,
    SuspendedSecond = 6,
    SuspendedFourth = 7,
    SeventhSuspendedFourth = 8,
    DominantSeventh = 9,
    MajorSeventh = 10,
    MinorSeventh = 11,
    MinorMajorSeventh = 12,
    AddNinth = 13,
    MajorSixth = 14,
    MinorSixth = 15,
    DominantNinth = 16,
    MajorNinth = 17,
    MinorNinth = 18,
    Eleventh = 19,
    Thirteenth = 20,
    NoChord = 21,
};

inline constexpr std::uint8_t chord_quality_count = 21;  // qualities, without NoChord
inline constexpr std::uint8_t chord_state_count = 12 * chord_quality_count;

// One template tone: interval above the root in semitones (below 12) and its weight.
struct QualityTone {
    std::uint8_t interval;
    float weight;
};

// One row of the vocabulary. The tone order is the order in which tones are visited
// everywhere; the root comes first.
struct ChordQualityInfo {
    ChordQuality quality;
    std::string_view name;       // "Major", "DominantSeventh", …
    std::span<const QualityTone> tones;
    std::string_view suffix;     // written after the root name by the chord-symbol formatter
    float extension_penalty;     // taken by the spectral candidate score
    std::optional<std::uint8_t> model_quality_index;  // chord-model class, where it has one
};

// The row of a quality 0..20; nullptr for NoChord and for any value above 20.
const ChordQualityInfo* chord_quality_info(ChordQuality quality);

// Tones of a quality; empty for NoChord.
std::span<const QualityTone> chord_quality_tones(ChordQuality quality);

// Suffix of a quality; empty for NoChord (which has no symbol).
std::string_view chord_quality_suffix(ChordQuality quality);

// Template tones beyond the third: 0 for triads, up to 4 for Thirteenth, 0 for NoChord.
std::uint8_t extra_tone_count(ChordQuality quality);

}  // namespace velmora::harmony
