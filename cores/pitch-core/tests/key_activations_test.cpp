/*
 * Pins how the flat activation matrices, 88 keys to a frame, are read by MIDI pitch and built from
 * two raw output vectors. The exact text of the length errors and of the other pitch errors is
 * fixed here too, so a change of wording fails these tests.
 */
#include "velmora/pitch/key_activations.hpp"

#include <gtest/gtest.h>

#include "velmora/pitch/pitch_error.hpp"

namespace velmora::pitch {
namespace {

TEST(KeyActivations, AtReadsOnsetOfPianoKeysOnly) {
    KeyActivations a;
    a.note.assign(3 * key_count, 0.0f);
    a.onset.assign(3 * key_count, 0.0f);
    // Every cell holds its own flat index, so a wrong row or column shows up as a wrong number:
    // pitch 108 in frame 2 must read 2 * 88 + 87 = 263. The note matrix stays zero, which exposes
    // a lookup in the wrong matrix.
    for (std::size_t i = 0; i < a.onset.size(); ++i) a.onset[i] = static_cast<float>(i);
    for (std::size_t f = 0; f < 3; ++f) {
        EXPECT_FALSE(a.at(f, 20).has_value());
        EXPECT_FALSE(a.at(f, 109).has_value());
        EXPECT_EQ(a.at(f, 21), static_cast<float>(f * 88));
        EXPECT_EQ(a.at(f, 108), static_cast<float>(f * 88 + 87));
    }
    EXPECT_FALSE(a.at(3, 21).has_value());
    // A bounds check written as (frame + 1) * 88 <= size would wrap to 0 here and let the largest
    // index through.
    EXPECT_FALSE(a.at(std::size_t(-1), 60).has_value());
    EXPECT_FALSE(KeyActivations{}.at(0, 60).has_value());
}

TEST(KeyActivations, FromOutputsChecksLengths) {
    struct Case {
        std::size_t note, onset;
        const char* text;  // nullptr: accepted
    };
    // The 176/88 pair is divisible on both sides, so it can fail on the length difference alone;
    // 90/90 agrees in length and fails on the 2 values left over after one frame.
    const Case cases[] = {
        {0, 0, nullptr},
        {176, 176, nullptr},
        {176, 88, "analysis failed: Basic Pitch note/onset activation lengths differ: 176 != 88"},
        {90, 90, "analysis failed: Basic Pitch activations contain 90 values, which is not divisible by 88 pitch bins"},
    };
    for (const auto& c : cases) {
        auto got = KeyActivations::from_outputs(std::vector<float>(c.note), std::vector<float>(c.onset));
        if (c.text == nullptr) {
            ASSERT_TRUE(got.has_value()) << c.note;
            EXPECT_EQ(got->frames(), c.note / 88);
        } else {
            ASSERT_FALSE(got.has_value()) << c.note;
            EXPECT_EQ(got.error().code, PitchErrorCode::AnalysisFailed);
            EXPECT_EQ(message(got.error()), c.text);
        }
    }
}

TEST(PitchError, Messages) {
    EXPECT_EQ(message(PitchError::cancelled()), "operation cancelled");
    EXPECT_EQ(message(PitchError::backend_unavailable("no library")), "backend unavailable: no library");
    EXPECT_EQ(message(PitchError::analysis_failed("bad")), "analysis failed: bad");
    EXPECT_EQ(message(PitchError::from_audio(pcm::PcmError::unsupported_sample_rate(7))), "unsupported sample rate: 7");
}

}  // namespace
}  // namespace velmora::pitch
