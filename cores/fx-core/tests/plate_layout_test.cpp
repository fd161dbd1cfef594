/*
 * Checks the plate reverb's parameter table, the delay lengths and storage it plans for a sample
 * rate, and the overflow rule of the storage sums. A plan comes from DattorroReverb::create, which
 * turns a rate into lengths, modulation increments and byte totals, and no audio is run here. The
 * expected numbers stand as literals, so a change to the sizing rules has to change these tables
 * as well.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "velmora/fx/graph/effect_node_kind.hpp"
#include "velmora/fx/graph/storage_plan.hpp"
#include "velmora/fx/reverb/dattorro_reverb.hpp"

namespace velmora::fx {
namespace {

using Four = std::array<std::uint64_t, 4>;

TEST(PlateLayout, NodeParameterRows) {
    const ParameterDescriptor rows[] = {
        {"Feedback decay", "linear", 0, 0.999, 0.8, 10, 11, false}, {"Damping", "linear", 0, 0.999, 0.4, 10, 12, false},
        {"Dry/wet", "linear", 0, 1, 0.3, 10, 7, false},            {"Predelay", "ms", 0, 200, 20, 10, 13, false},
        {"Input diffusion", "linear", 0, 1, 1, 0, 42, false},      {"Tank diffusion", "linear", 0, 1, 1, 0, 62, false},
        {"Wet low cut", "Hz", 0, 2400, 0, 0, 34, false},           {"Wet high cut", "Hz", 0, 20000, 0, 0, 35, false},
        {"Wet stereo width", "linear", 0, 2, 1, 0, 14, false},
    };
    const auto table = EffectNodeKind::of(EffectNodeTag::PlateReverb).descriptors();
    // The loop runs over the size of the table, so a longer table would read past the end of rows
    // without this stop. Order counts too, as entry i is compared with row i.
    ASSERT_EQ(table.size(), std::size(rows));
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i], rows[i]) << rows[i].name;
}

TEST(PlateLayout, LengthsAtEachRate) {
    struct Case {
        float rate;
        float working;
        Four a, b, c;
        std::array<std::uint64_t, 2> d;
        std::uint64_t predelay, excursion;
    };
    // Rates are held to 8000 to 384000 Hz, and NaN falls back to 48000 Hz. Input diffusers scale
    // directly and round: 147 becomes 294 at 96 kHz, and 147 / 6 = 24.5 becomes 25 at 8 kHz. The
    // tank all-passes follow 146 * 2 + 1 = 293 instead, so the two sets match only in the 48 kHz
    // rows.
    const Case cases[] = {
        {48000.0f, 48000.0f, {147, 112, 384, 282}, {147, 112, 384, 282}, {672, 4453, 1800, 3720}, {677, 913}, 12672, 4},
        {96000.0f, 96000.0f, {294, 224, 768, 564}, {293, 223, 767, 563}, {1344, 8906, 3600, 7440}, {1354, 1826}, 25344, 8},
        {8000.0f, 8000.0f, {25, 19, 64, 47}, {26, 20, 65, 48}, {112, 742, 300, 620}, {113, 152}, 2112, 1},
        {4000.0f, 8000.0f, {25, 19, 64, 47}, {26, 20, 65, 48}, {112, 742, 300, 620}, {113, 152}, 2112, 1},
        {1e6f, 384000.0f, {1176, 896, 3072, 2256}, {1169, 889, 3065, 2249}, {5376, 35624, 14400, 29760}, {5416, 7304},
         101376, 32},
        {std::nanf(""), 48000.0f, {147, 112, 384, 282}, {147, 112, 384, 282}, {672, 4453, 1800, 3720}, {677, 913}, 12672, 4},
    };
    for (const Case& c : cases) {
        const auto layout = DattorroReverb::create(c.rate);
        ASSERT_TRUE(layout.has_value()) << c.rate;
        EXPECT_EQ(layout->sample_rate, c.working) << c.rate;
        EXPECT_EQ(layout->input_diffusers, c.a) << c.rate;
        EXPECT_EQ(layout->tank_allpasses, c.b) << c.rate;
        EXPECT_EQ(layout->tank_delays, c.c) << c.rate;
        EXPECT_EQ(layout->output_allpasses, c.d) << c.rate;
        EXPECT_EQ(layout->predelay, c.predelay) << c.rate;
        EXPECT_EQ(layout->excursion, c.excursion) << c.rate;
        // Increments are per sample, so they halve when the rate doubles. The ratio uses the
        // working rate: an input of 4000 Hz gets 48000 / 8000 = 6, not 12.
        const float ratio = 48000.0f / c.working;
        EXPECT_EQ(layout->modulation_increments[0], ratio * 0.00053f) << c.rate;
        EXPECT_EQ(layout->modulation_increments[3], ratio * 0.00121f) << c.rate;
        EXPECT_EQ(layout->total.histories, 17u) << c.rate;
    }
}

TEST(PlateLayout, ByteTotals) {
    const auto p = DattorroReverb::create(48000.0f);
    ASSERT_TRUE(p.has_value());
    // Each sample takes four bytes: 147 + 112 + 384 + 282 = 925 samples make 3700 bytes in 4
    // histories.
    EXPECT_EQ(p->input_diffuser_storage, (StorageTotals{4 * 925, 4}));
    EXPECT_EQ(p->tank_allpass_storage, (StorageTotals{4 * 925, 4}));
    EXPECT_EQ(p->tank_delay_storage, (StorageTotals{4 * 10645, 4}));
    EXPECT_EQ(p->output_allpass_storage, (StorageTotals{2 * 4 * 1590, 4}));  // two pairs
    EXPECT_EQ(p->predelay_storage, (StorageTotals{4 * 12672, 1}));
    EXPECT_EQ(p->total, (StorageTotals{3700 + 3700 + 42580 + 12720 + 50688, 17}));
    // The modulation rates: about 4.05 and 9.24 Hz.
    EXPECT_NEAR(p->modulation_increments[0] * 48000.0f / (2.0f * 3.14159265f), 4.05f, 0.01f);
    EXPECT_NEAR(p->modulation_increments[3] * 48000.0f / (2.0f * 3.14159265f), 9.24f, 0.01f);
}

TEST(StorageTotals, SumsAndOverflow) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(StorageTotals::sum({{{1, 2}, {3, 4}, {5, 6}, {7, 8}}}), (StorageTotals{16, 20}));
    // Reaching the maximum exactly is still a valid sum; one more in either field, as in the next
    // two cases, gives no value.
    EXPECT_EQ(StorageTotals::sum({{{top - 1, 0}, {1, top}, {}, {}}}), (StorageTotals{top, top}));
    EXPECT_EQ(StorageTotals::sum({{{top, 0}, {}, {}, {1, 0}}}), std::nullopt);
    EXPECT_EQ(StorageTotals::sum({{{0, top}, {0, 1}, {}, {}}}), std::nullopt);
    EXPECT_EQ(StorageTotals::sum({{{top, top}, {top, top}, {top, top}, {top, top}}}), std::nullopt);
}

}  // namespace
}  // namespace velmora::fx
