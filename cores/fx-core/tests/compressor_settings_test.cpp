/*
 * Breaks one good set of six compressor settings in chosen ways and checks what validate returns:
 * the settings themselves on success, or the name of the offending field as the error. One test
 * moves a single field onto or just past its limits. The other makes a field non-finite and
 * damages the fields after it too, so the error tells which check came first.
 */
#include "velmora/fx/dynamics/compressor_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

namespace velmora::fx {
namespace {

// All six values lie well inside their ranges, so a failure can come only from what a test
// changes.
constexpr CompressorSettings valid{-18.0f, 4.0f, 10.0f, 100.0f, 6.0f, 3.0f};

TEST(CompressorSettings, BoundsAreInclusive) {
    struct Case {
        float CompressorSettings::*field;
        float value;
        std::string_view failure;  // empty: passes
    };
    const Case cases[] = {
        {&CompressorSettings::threshold, -60.0f, ""},   {&CompressorSettings::threshold, 0.0f, ""},
        {&CompressorSettings::threshold, -60.5f, "compressor threshold"},
        {&CompressorSettings::ratio, 1.0f, ""},         {&CompressorSettings::ratio, 20.0f, ""},
        {&CompressorSettings::ratio, 0.99f, "compressor ratio"},
        {&CompressorSettings::attack, 0.1f, ""},        {&CompressorSettings::attack, 200.0f, ""},
        {&CompressorSettings::attack, 0.0999f, "compressor attack"},
        {&CompressorSettings::release, 1.0f, ""},       {&CompressorSettings::release, 2000.5f, "compressor release"},
        {&CompressorSettings::knee, -0.0f, ""},         {&CompressorSettings::knee, 24.0f, ""},
        {&CompressorSettings::knee, -0.01f, "compressor knee"},
        {&CompressorSettings::makeup, -12.0f, ""},      {&CompressorSettings::makeup, 12.01f, "compressor makeup gain"},
    };
    for (const Case& c : cases) {
        CompressorSettings s = valid;
        // Member access binds tighter than .*, so this writes the field that c.field points to.
        // Negative zero passes for the knee because it compares equal to 0, while -0.01 fails.
        s.*c.field = c.value;
        const auto r = s.validate();
        if (c.failure.empty()) {
            ASSERT_TRUE(r.has_value()) << c.value;
            EXPECT_EQ(*r, s);
        } else {
            ASSERT_FALSE(r.has_value()) << c.value;
            EXPECT_EQ(r.error(), c.failure);
        }
    }
}

// Each field's non-finite values fail with its name, and only once the fields before it pass.
TEST(CompressorSettings, FailsInFieldOrder) {
    float CompressorSettings::*const fields[] = {&CompressorSettings::threshold, &CompressorSettings::ratio,
                                                 &CompressorSettings::attack,    &CompressorSettings::release,
                                                 &CompressorSettings::knee,      &CompressorSettings::makeup};
    const std::string_view names[] = {"compressor threshold", "compressor ratio", "compressor attack",
                                      "compressor release",   "compressor knee",  "compressor makeup gain"};
    const float inf = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < 6; ++i) {
        // NaN compares false with every bound, so a plain below-or-above test would let it
        // through.
        for (const float bad : {std::nanf(""), inf, -inf}) {
            CompressorSettings s = valid;
            s.*fields[i] = bad;
            // Every later field broken as well: the first one is still the one reported.
            for (std::size_t j = i + 1; j < 6; ++j) s.*fields[j] = std::nanf("");
            const auto r = s.validate();
            ASSERT_FALSE(r.has_value());
            // With i = 2 the attack is bad and release, knee and makeup are NaN, yet the error
            // must name the attack.
            EXPECT_EQ(r.error(), names[i]) << bad;
        }
    }
}

}  // namespace
}  // namespace velmora::fx
