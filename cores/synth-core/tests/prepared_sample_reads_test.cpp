/*
 * Checks how a stereo sample is read at a fractional position and a playback speed, with shorter
 * copies of the source standing in at higher speeds. The speed picks a level and a weight toward
 * the next one, and a read blends the two levels by that weight. The tests pin down that choice,
 * the behaviour at the ends and an empty level. The last test requires the four-lane and
 * eight-lane reads to equal single reads under each kernel tier.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/synth/sample/prepared_sample.hpp"
#include "forced_tier.hpp"

namespace velmora::synth {
namespace {

// f is in cycles per frame and phase in radians. Zero frames give an empty vector.
std::vector<float> tone(std::size_t frames, double f, double phase = 0.0) {
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i) v[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) + phase));
    return v;
}

// Source, then levels of factor 2 and 4, each a different tone so that a read shows its level.
std::shared_ptr<const PreparedSample> three_levels(bool looping, std::size_t frames = 400) {
    // Halving the frames while doubling f keeps every level the same tone in source time. The
    // right channel leads by one radian, so swapped channels would show.
    return *PreparedSample::from_levels({tone(frames, 0.01), tone(frames, 0.01, 1.0), 1.0},
                                        {{tone(frames / 2, 0.02), tone(frames / 2, 0.02, 1.0), 2.0},
                                         {tone(frames / 4, 0.04), tone(frames / 4, 0.04, 1.0), 4.0}},
                                        48000.0, looping);
}

TEST(PreparedSampleReadsTest, LevelAndWeightTable) {
    const auto sample = three_levels(false);
    struct Case {
        double speed;
        std::size_t level;
        double weight;
    };
    // The weight is linear in speed between two factors: 3.0 lies halfway from 2 to 4 and gives
    // level 1 with 0.5. Only the magnitude counts, speeds past the last factor stay on the last
    // level, and slow or NaN speeds use the source.
    const std::vector<Case> cases{{1.0, 0, 0.0},  {1.5, 0, 0.5},  {3.0, 1, 0.5},  {4.0, 2, 0.0},
                                  {-1.5, 0, 0.5}, {-3.0, 1, 0.5}, {100.0, 2, 0.0}, {0.25, 0, 0.0},
                                  {std::numeric_limits<double>::quiet_NaN(), 0, 0.0}};
    for (const Case& c : cases) {
        const PreparedSample::LevelChoice got = sample->choose_level(c.speed);
        EXPECT_EQ(got.level, c.level) << c.speed;
        EXPECT_EQ(got.weight, c.weight) << c.speed;
        // The position is passed in source frames whatever the level, since the same 101.3 is
        // given for each.
        const StereoFrame a = sample->read_level(c.level, 101.3, std::fabs(c.speed));
        // The blend is written with 0.5 because the table holds no other weight above zero. It is
        // summed in double and narrowed once, as the comparison below is exact.
        const StereoFrame expected =
            c.weight == 0.0 ? a
                            : StereoFrame{static_cast<float>(0.5 * a.left +
                                                             0.5 * sample->read_level(c.level + 1, 101.3, std::fabs(c.speed)).left),
                                          static_cast<float>(0.5 * a.right +
                                                             0.5 * sample->read_level(c.level + 1, 101.3, std::fabs(c.speed)).right)};
        // The NaN row checks only the choice of level, not the samples.
        if (std::isfinite(c.speed)) {
            EXPECT_EQ(sample->read(101.3, c.speed), expected) << c.speed;
        }
    }
    // Without levels every speed reads the source.
    const auto plain = *PreparedSample::create(tone(100, 0.01), tone(100, 0.02), 48000.0);
    EXPECT_EQ(plain->choose_level(64.0).level, 0u);
    EXPECT_EQ(plain->read(40.5, 64.0), plain->read_level(0, 40.5, 64.0));
}

TEST(PreparedSampleReadsTest, EndsWrapOrClamp) {
    const auto looping = three_levels(true);
    // The source has 400 frames, so frame -1 of a loop is frame 399.
    EXPECT_EQ(looping->read(-1.0, 1.0), looping->read(399.0, 1.0));
    const auto clamped = three_levels(false);
    EXPECT_EQ(clamped->read(-1.0, 1.0), clamped->read(0.0, 1.0));
    // An infinite position reads frame 0, not the last frame.
    EXPECT_EQ(clamped->read(std::numeric_limits<double>::infinity(), 1.0), clamped->read(0.0, 1.0));
}

TEST(PreparedSampleReadsTest, EmptyLevelReadsSilence) {
    for (const bool looping : {false, true}) {
        const auto sample = *PreparedSample::from_levels({tone(8, 0.1), tone(8, 0.1), 1.0}, {{{}, {}, 2.0}}, 48000.0, looping);
        EXPECT_EQ(sample->read_level(1, 3.0, 2.0), StereoFrame{});
        EXPECT_EQ(sample->read(3.0, 2.0), StereoFrame{});
        // The speeds cover the empty level alone (2.0), the source alone (1.0) and a blend of the
        // two (1.5).
        const std::array<double, 4> p{1.0, 2.0, 3.0, 4.0}, s{2.0, 1.0, 1.5, 2.0};
        const auto lanes = sample->read_lanes4(p, s);
        for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(lanes[j], sample->read(p[j], s[j]));
    }
    // An empty level is accepted, but an empty source is refused, whichever function builds the
    // sample.
    EXPECT_FALSE(PreparedSample::from_levels({}, {}, 48000.0, true));
    EXPECT_FALSE(PreparedSample::prepare({}, {}, 48000.0, 3, false));
}

// Adds nothing to its base and exists to give the parameterised suite its own name.
class PreparedSampleLanes : public testing::ForcedTierTest {};

TEST_P(PreparedSampleLanes, LaneReadsEqualSingleReads) {
    const dsp::KernelTier tier = GetParam();
    const auto a = three_levels(true, 1000);
    const auto b = *PreparedSample::prepare(tone(3000, 0.003), tone(3000, 0.007), 44100.0, 4, false);
    {
        // A fixed seed makes a failing round repeatable. It must not be zero, since the shifts and
        // XORs below would then yield zero forever.
        std::uint32_t x = 12345;
        const auto u = [&] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return static_cast<double>(x) * 0x1p-32;
        };
        for (int round = 0; round < 300; ++round) {
            std::array<double, 8> p, s;
            for (std::size_t j = 0; j < 8; ++j) {
                // Positions run from -300 to 3300, past both ends of the 3000-frame clamped sample
                // and over several turns of the 1000-frame loop.
                p[j] = (u() * 1.2 - 0.1) * 3000.0;
                // Mostly plain speeds, some cross-fading ones, so both one- and two-batch rounds occur.
                s[j] = round % 3 == 0 ? 1.0 : (u() * 2.0 - 1.0) * 20.0;
            }
            for (const auto& sample : {a, b}) {
                const auto eight = sample->read_lanes8(p, s);
                const auto four = sample->read_lanes4(std::span<const double, 4>(p.data(), 4),
                                                      std::span<const double, 4>(s.data(), 4));
                for (std::size_t j = 0; j < 8; ++j) {
                    const StereoFrame single = sample->read(p[j], s[j]);
                    // The comparison is exact, so a tier that rounds differently from the single
                    // read fails here.
                    ASSERT_EQ(eight[j], single) << dsp::kernel_tier_name(tier) << " lane " << j;
                    if (j < 4) {
                        ASSERT_EQ(four[j], single);
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachTier, PreparedSampleLanes, testing::every_tier, testing::tier_name);

}  // namespace
}  // namespace velmora::synth
