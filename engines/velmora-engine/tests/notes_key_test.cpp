/*
 * Checks how a key estimate becomes a tonal key with its count of fifths, and how a profile of
 * twelve pitch-class durations is ranked into such an estimate.
 */
#include "src/domain/harmony/notes_key.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using velmora::harmony::NotesKeyEstimate;
using velmora::harmony::tonal_key_of;

TEST(NotesKey, EstimateBecomesKeyWithTheRelativeMajorsFifths) {
    struct Case {
        NotesKeyEstimate estimate;
        bool has_key;
        std::int8_t fifths;
    };
    // Minor keys take the fifths of the major three semitones up: C minor, 0 + 3 = 3, is E flat
    // major with -3. The first value decides acceptance, with 0.03 still enough.
    const std::vector<Case> cases{
        {{0.5f, 1, 9}, true, 0},    // A minor
        {{0.5f, 0, 6}, true, 6},    // F sharp major
        {{0.5f, 1, 2}, true, -1},   // D minor
        {{0.5f, 0, 10}, true, -2},  // B flat major
        {{0.5f, 1, 0}, true, -3},   // C minor
        {{0.03f, 0, 7}, true, 1},
        {{0.029f, 0, 7}, false, 0},
        {{0.9f, 2, 0}, false, 0},  // mode none
    };
    for (const Case& c : cases) {
        const auto key = tonal_key_of(c.estimate);
        ASSERT_EQ(key.has_value(), c.has_key) << int(c.estimate.tonic);
        if (!key) continue;
        EXPECT_EQ(key->tonic, c.estimate.tonic);
        EXPECT_EQ(key->minor, c.estimate.mode == 1);
        EXPECT_EQ(key->fifths, c.fifths) << int(c.estimate.tonic);
    }
}

TEST(NotesKey, RanksNoteDurations) {
    std::array<float, 12> profile{};
    // A profile without any duration gives mode 2, no key.
    EXPECT_EQ(velmora::harmony::rank_notes_key(profile).mode, 2);
    profile[0] = profile[4] = profile[7] = 960.0f;
    const auto c_major = velmora::harmony::rank_notes_key(profile);
    EXPECT_EQ(c_major.mode, 0);
    EXPECT_EQ(c_major.tonic, 0);
}

}  // namespace
