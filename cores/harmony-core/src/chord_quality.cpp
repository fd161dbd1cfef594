/*
 * Holds the chord vocabulary as constant data and answers lookups by quality. Each quality has a
 * list of weighted intervals above the root, and one table row joins that list to its name,
 * suffix, penalty and model index. chord_quality_info turns the enum value straight into a row
 * position, and the other lookups go through it, so a value outside the table ends as an empty
 * result instead of a bad read. Nothing here changes at run time, so pointers and spans handed out
 * stay valid.
 */
#include "velmora/harmony/chord_quality.hpp"

#include <array>

namespace velmora::harmony {
namespace {

constexpr QualityTone major[] = {{0, 1.0f}, {4, 0.9f}, {7, 0.95f}};
constexpr QualityTone minor[] = {{0, 1.0f}, {3, 0.9f}, {7, 0.95f}};
constexpr QualityTone diminished[] = {{0, 1.0f}, {3, 0.9f}, {6, 0.9f}};
constexpr QualityTone diminished_seventh[] = {{0, 1.0f}, {3, 0.9f}, {6, 0.9f}, {9, 0.76f}};
constexpr QualityTone half_diminished[] = {{0, 1.0f}, {3, 0.9f}, {6, 0.9f}, {10, 0.76f}};
constexpr QualityTone augmented[] = {{0, 1.0f}, {4, 0.9f}, {8, 0.9f}};
constexpr QualityTone suspended_second[] = {{0, 1.0f}, {2, 0.86f}, {7, 0.95f}};
constexpr QualityTone suspended_fourth[] = {{0, 1.0f}, {5, 0.86f}, {7, 0.95f}};
constexpr QualityTone seventh_suspended_fourth[] = {{0, 1.0f}, {5, 0.86f}, {7, 0.95f}, {10, 0.78f}};
constexpr QualityTone dominant_seventh[] = {{0, 1.0f}, {4, 0.9f}, {7, 0.95f}, {10, 0.78f}};
constexpr QualityTone major_seventh[] = {{0, 1.0f}, {4, 0.9f}, {7, 0.95f}, {11, 0.78f}};
constexpr QualityTone minor_seventh[] = {{0, 1.0f}, {3, 0.9f}, {7, 0.95f}, {10, 0.78f}};
constexpr QualityTone minor_major_seventh[] = {{0, 1.0f}, {3, 0.9f}, {7, 0.95f}, {11, 0.74f}};
// Ninths are stored folded into one octave, as 2 rather than 14, and stand after higher intervals,
// so these lists must not be searched as if they were sorted.
constexpr QualityTone add_ninth[] = {{0, 1.0f}, {4, 0.9f}, {7, 0.95f}, {2, 0.55f}};
constexpr QualityTone major_sixth[] = {{0, 1.0f}, {4, 0.9f}, {7, 0.95f}, {9, 0.68f}};
constexpr QualityTone minor_sixth[] = {{0, 1.0f}, {3, 0.9f}, {7, 0.95f}, {9, 0.68f}};
constexpr QualityTone dominant_ninth[] = {{0, 1.0f}, {4, 0.9f}, {7, 0.95f}, {10, 0.78f}, {2, 0.55f}};
constexpr QualityTone major_ninth[] = {{0, 1.0f}, {4, 0.9f}, {7, 0.95f}, {11, 0.78f}, {2, 0.55f}};
constexpr QualityTone minor_ninth[] = {{0, 1.0f}, {3, 0.9f}, {7, 0.95f}, {10, 0.78f}, {2, 0.55f}};
constexpr QualityTone eleventh[] = {{0, 1.0f}, {4, 0.86f}, {7, 0.92f}, {10, 0.76f}, {2, 0.45f}, {5, 0.52f}};
constexpr QualityTone thirteenth[] = {{0, 1.0f},  {4, 0.86f}, {7, 0.92f}, {10, 0.76f},
                                      {2, 0.42f}, {5, 0.46f}, {9, 0.52f}};

using Q = ChordQuality;
// An empty optional is needed because index 0 is a real model index, that of Minor.
constexpr std::optional<std::uint8_t> none = std::nullopt;

// Row position must equal the enum value, since chord_quality_info indexes without searching; a
// row moved alone would silently give another chord's tones. The last column follows a different
// order from the rows: MinorSeventh is row 11 but has index 6.
constexpr std::array<ChordQualityInfo, chord_quality_count> table = {{
    {Q::Major, "Major", major, "", 0.0f, 1},
    {Q::Minor, "Minor", minor, "m", 0.0f, 0},
    {Q::Diminished, "Diminished", diminished, "dim", 0.0f, 2},
    {Q::DiminishedSeventh, "DiminishedSeventh", diminished_seventh, "dim7", 0.0f, 10},
    {Q::HalfDiminished, "HalfDiminished", half_diminished, "m7b5", 0.0f, 11},
    {Q::Augmented, "Augmented", augmented, "aug", 0.0f, 3},
    {Q::SuspendedSecond, "SuspendedSecond", suspended_second, "sus2", 0.0f, 12},
    {Q::SuspendedFourth, "SuspendedFourth", suspended_fourth, "sus4", 0.0f, 13},
    {Q::SeventhSuspendedFourth, "SeventhSuspendedFourth", seventh_suspended_fourth, "7sus4", 0.0f, none},
    {Q::DominantSeventh, "DominantSeventh", dominant_seventh, "7", 0.0f, 9},
    {Q::MajorSeventh, "MajorSeventh", major_seventh, "maj7", 0.0f, 8},
    {Q::MinorSeventh, "MinorSeventh", minor_seventh, "m7", 0.0f, 6},
    {Q::MinorMajorSeventh, "MinorMajorSeventh", minor_major_seventh, "mMaj7", 0.0f, 7},
    {Q::AddNinth, "AddNinth", add_ninth, "add9", 0.014f, none},
    {Q::MajorSixth, "MajorSixth", major_sixth, "6", 0.0f, 5},
    {Q::MinorSixth, "MinorSixth", minor_sixth, "m6", 0.0f, 4},
    {Q::DominantNinth, "DominantNinth", dominant_ninth, "9", 0.026f, none},
    {Q::MajorNinth, "MajorNinth", major_ninth, "maj9", 0.026f, none},
    {Q::MinorNinth, "MinorNinth", minor_ninth, "m9", 0.026f, none},
    {Q::Eleventh, "Eleventh", eleventh, "11", 0.042f, none},
    {Q::Thirteenth, "Thirteenth", thirteenth, "13", 0.058f, none},
}};

}  // namespace

// Gives null for NoChord and for any other value past the last row, so check before dereferencing.
const ChordQualityInfo* chord_quality_info(ChordQuality quality) {
    const auto code = static_cast<std::uint8_t>(quality);
    return code < chord_quality_count ? &table[code] : nullptr;
}

std::span<const QualityTone> chord_quality_tones(ChordQuality quality) {
    const auto* info = chord_quality_info(quality);
    return info ? info->tones : std::span<const QualityTone>{};
}

std::string_view chord_quality_suffix(ChordQuality quality) {
    const auto* info = chord_quality_info(quality);
    return info ? info->suffix : std::string_view{};
}

std::uint8_t extra_tone_count(ChordQuality quality) {
    // Thirteenth has 7 tones, giving 4. The comparison comes before the subtraction because the
    // size is unsigned, and 0 - 3 for NoChord would wrap to a huge number.
    const auto n = chord_quality_tones(quality).size();
    return static_cast<std::uint8_t>(n > 3 ? n - 3 : 0);
}

}  // namespace velmora::harmony
