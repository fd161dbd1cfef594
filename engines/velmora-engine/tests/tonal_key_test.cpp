/*
 * Checks how a key estimate becomes a key with a signed count of fifths, through a table of cases,
 * and how twelve note durations, indexed from C, are ranked into an estimate.
 */
#include "src/domain/harmony/tonal_key.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using velmora::harmony::tonal_key_of;
using velmora::key::KeyEstimate;
using velmora::key::KeyMode;

KeyEstimate estimate(float confidence, KeyMode mode, std::uint8_t tonic) {
    return KeyEstimate{"velmora-mix", confidence, mode, tonic};
}

TEST(TonalKey, EstimateBecomesKeyWithTheRelativeMajorsFifths) {
    struct Case {
        KeyEstimate estimate;
        bool has_key;
        // Sharps count up and flats down; C minor takes the three flats of E flat major, so -3.
        // Rows without a key hold a 0 that is not compared.
        std::int8_t fifths;
    };
    // The two rows with tonic 7 pin the confidence floor: 0.03 still gives a key, 0.029 does not.
    // Mode None gives none even at 0.9.
    const std::vector<Case> cases{
        {estimate(0.5f, KeyMode::Minor, 9), true, 0},    // A minor
        {estimate(0.5f, KeyMode::Major, 6), true, 6},    // F sharp major
        {estimate(0.5f, KeyMode::Minor, 2), true, -1},   // D minor
        {estimate(0.5f, KeyMode::Major, 10), true, -2},  // B flat major
        {estimate(0.5f, KeyMode::Minor, 0), true, -3},   // C minor
        {estimate(0.03f, KeyMode::Major, 7), true, 1},
        {estimate(0.029f, KeyMode::Major, 7), false, 0},
        {estimate(0.9f, KeyMode::None, 0), false, 0},
    };
    for (const Case& c : cases) {
        const auto key = tonal_key_of(c.estimate);
        ASSERT_EQ(key.has_value(), c.has_key) << int(c.estimate.tonic);
        // An empty optional must not be dereferenced below.
        if (!key) continue;
        EXPECT_EQ(key->tonic, c.estimate.tonic);
        EXPECT_EQ(key->minor, c.estimate.mode == KeyMode::Minor);
        EXPECT_EQ(key->fifths, c.fifths) << int(c.estimate.tonic);
    }
}

TEST(TonalKey, RanksNoteDurations) {
    std::array<float, 12> profile{};
    EXPECT_EQ(velmora::harmony::rank_notes_key(profile).mode, KeyMode::None);
    // C, E and G last equally long, so no single longest note gives the tonic away.
    profile[0] = profile[4] = profile[7] = 960.0f;
    const auto c_major = velmora::harmony::rank_notes_key(profile);
    EXPECT_EQ(c_major.mode, KeyMode::Major);
    EXPECT_EQ(c_major.tonic, 0);
    EXPECT_EQ(c_major.source, "piano-notes");
}

}  // namespace
