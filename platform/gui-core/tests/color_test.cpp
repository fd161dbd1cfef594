/*
 * Checks colour arithmetic against values worked out by hand: conversion between straight and
 * premultiplied bytes, the packed form used by the tessellator, and two ways of fading. The cases
 * favour halves, zero alpha and out-of-range factors, where rounding and clamping show.
 */
#include <gtest/gtest.h>

#include "velmora/gui/color.hpp"
#include "velmora/gui/tessellator.hpp"

namespace velmora::gui {
namespace {

// Each colour byte becomes c × a / 255, rounded to nearest, and alpha is kept. With alpha 0 the
// colour is lost, whatever the components were.
TEST(Color32, PremultipliesStraightComponentsWithRounding) {
    struct Case {
        std::uint8_t r, g, b, a;
        Color32 want;
    };
    const Case cases[] = {
        {255, 128, 128, 128, {128, 64, 64, 128}},  // 128 × 128 / 255 = 64.25
        {255, 255, 255, 0, Color32::transparent()},
        {10, 20, 30, 255, {10, 20, 30, 255}},
        {255, 1, 0, 1, {1, 0, 0, 1}},  // 255/255 = 1; 1/255 rounds to 0
        {101, 0, 0, 128, {51, 0, 0, 128}},  // 50.7
    };
    for (const Case& c : cases) EXPECT_EQ(Color32::from_unmultiplied(c.r, c.g, c.b, c.a), c.want);
}

// The inverse is c × 255 / a: 0x40 with alpha 0x80 gives 64 × 255 / 128 = 127.5, so 128. Zero
// alpha has no inverse and yields zeros; a component larger than its alpha is clamped to 255.
TEST(Color32, UnmultipliesExactly) {
    using Bytes = std::array<std::uint8_t, 4>;
    EXPECT_EQ(Color32::from_hex(0x80404080).to_unmultiplied(), (Bytes{255, 128, 128, 128}));  // 127.5 rounds up
    EXPECT_EQ(Color32::from_hex(0x00000000).to_unmultiplied(), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Color32::from_hex(0x12345678).to_unmultiplied(), (Bytes{38, 111, 183, 0x78}));  // 38.25, 110.5, 182.75
    EXPECT_EQ(Color32::from_hex(0xFFFFFF10).to_unmultiplied(), (Bytes{255, 255, 255, 0x10}));  // clamped
    EXPECT_EQ(Color32::from_rgb(1, 2, 3).to_unmultiplied(), (Bytes{1, 2, 3, 255}));
}

TEST(Color32, TessellatorColourIsStraightInImGuiByteOrder) {
    // IM_COL32 packs red in the low byte.
    EXPECT_EQ(straight_colour(Color32::from_hex(0x80404080)), 0x808080FFu);
    // Alpha fills the high byte, then blue, green and red.
    EXPECT_EQ(straight_colour(Color32::from_rgb(0x11, 0x22, 0x33)), 0xFF332211u);
    EXPECT_EQ(straight_colour(Color32::from_hex(0x40404040)), 0x40FFFFFFu);
}

// Alpha is scaled as well, which keeps the colour premultiplied. Factors above one leave it
// unchanged and NaN gives transparent.
TEST(Color32, ScaledMultipliesEveryStoredByte) {
    EXPECT_EQ(Color32::from_hex(0xFF804001).scaled(0.5f), Color32::from_hex(0x80402001));  // 127.5 and 0.5 round up
    EXPECT_EQ(Color32::from_hex(0xFF804001).scaled(0.0f), Color32::transparent());
    EXPECT_EQ(Color32::from_hex(0xFF804001).scaled(2.0f), Color32::from_hex(0xFF804001));
    EXPECT_EQ(Color32::from_hex(0xFF804001).scaled(NAN), Color32::transparent());
}

TEST(Color32, FadedScalesInLinearLight) {
    // White at half strength in linear light is sRGB 188, with alpha 128 (127.5 rounded).
    EXPECT_EQ(Color32::white().faded(0.5f), Color32::from_premultiplied(188, 188, 188, 128));
    EXPECT_EQ(Color32::white().faded(1.0f), Color32::white());
    EXPECT_EQ(Color32::from_rgb(200, 100, 0).faded(0.0f), Color32::transparent());
    // Covers the full byte range; the counter is an int because an 8-bit one would wrap before
    // reaching 256.
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(srgb_from_linear(linear_from_srgb(static_cast<std::uint8_t>(c))), c) << c;
}

}  // namespace
}  // namespace velmora::gui
