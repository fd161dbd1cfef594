/*
 * Checks the chord quality table against expected values written out separately here. The first
 * test walks through the vocabulary by index and compares suffixes and intervals, then checks what
 * the lookups return for NoChord. The second samples penalties, model indices and the weight of
 * the last tone.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/harmony/chord_quality.hpp"

namespace velmora::harmony {
namespace {

// The formatter's view of the vocabulary: suffix and tones modulo 12, per analysis index.
struct FormatterRow {
    const char* suffix;
    std::vector<std::uint8_t> tones;
};

// Row q is read for quality q without a bounds check, so there must be one row per quality, in
// enum order. Tone order counts too, as in "add9" with its 2 at the end.
const FormatterRow formatter_rows[] = {
    {"", {0, 4, 7}},           {"m", {0, 3, 7}},            {"dim", {0, 3, 6}},
    {"dim7", {0, 3, 6, 9}},    {"m7b5", {0, 3, 6, 10}},     {"aug", {0, 4, 8}},
    {"sus2", {0, 2, 7}},       {"sus4", {0, 5, 7}},         {"7sus4", {0, 5, 7, 10}},
    {"7", {0, 4, 7, 10}},      {"maj7", {0, 4, 7, 11}},     {"m7", {0, 3, 7, 10}},
    {"mMaj7", {0, 3, 7, 11}},  {"add9", {0, 4, 7, 2}},      {"6", {0, 4, 7, 9}},
    {"m6", {0, 3, 7, 9}},      {"9", {0, 4, 7, 10, 2}},     {"maj9", {0, 4, 7, 11, 2}},
    {"m9", {0, 3, 7, 10, 2}},  {"11", {0, 4, 7, 10, 2, 5}}, {"13", {0, 4, 7, 10, 2, 5, 9}},
};

TEST(ChordQualityTable, MatchesTheFormatterTable) {
    for (std::uint8_t q = 0; q < chord_quality_count; ++q) {
        const auto quality = static_cast<ChordQuality>(q);
        const auto* info = chord_quality_info(quality);
        // Ends the test on null, since the next lines dereference the pointer.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->quality, quality);
        EXPECT_EQ(info->suffix, formatter_rows[q].suffix) << int(q);
        std::vector<std::uint8_t> intervals;
        for (const auto& t : info->tones) intervals.push_back(t.interval);
        EXPECT_EQ(intervals, formatter_rows[q].tones) << int(q);
        EXPECT_EQ(info->tones.front().weight, 1.0f) << "the root leads with weight 1";
        // The subtraction needs at least three tones, which each expected row has; "13" gives 7 -
        // 3 = 4.
        EXPECT_EQ(extra_tone_count(quality), intervals.size() - 3);
    }
    EXPECT_EQ(chord_quality_info(ChordQuality::NoChord), nullptr);
    EXPECT_TRUE(chord_quality_tones(ChordQuality::NoChord).empty());
    EXPECT_EQ(chord_quality_suffix(ChordQuality::NoChord), "");
    EXPECT_EQ(extra_tone_count(ChordQuality::NoChord), 0);
}

TEST(ChordQualityTable, PenaltiesWeightsAndModelIndices) {
    struct Case {
        ChordQuality quality;
        float penalty;
        int model;  // -1: none
        float last_weight;
    };
    const Case cases[] = {
        {ChordQuality::Major, 0.0f, 1, 0.95f},
        {ChordQuality::MinorMajorSeventh, 0.0f, 7, 0.74f},
        {ChordQuality::SeventhSuspendedFourth, 0.0f, -1, 0.78f},
        {ChordQuality::AddNinth, 0.014f, -1, 0.55f},
        {ChordQuality::DominantNinth, 0.026f, -1, 0.55f},
        {ChordQuality::Eleventh, 0.042f, -1, 0.52f},
        {ChordQuality::Thirteenth, 0.058f, -1, 0.52f},
        {ChordQuality::SuspendedFourth, 0.0f, 13, 0.95f},
    };
    for (const auto& c : cases) {
        const auto* info = chord_quality_info(c.quality);
        ASSERT_NE(info, nullptr);
        // Exact comparison of floats works because the expected and stored values come from the
        // same literals, with no arithmetic in between.
        EXPECT_EQ(info->extension_penalty, c.penalty) << info->name;
        // The empty optional is mapped to -1 because 0 is a valid index and could not mean none.
        EXPECT_EQ(info->model_quality_index ? int(*info->model_quality_index) : -1, c.model) << info->name;
        EXPECT_EQ(info->tones.back().weight, c.last_weight) << info->name;
    }
}

}  // namespace
}  // namespace velmora::harmony
