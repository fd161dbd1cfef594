/*
 * Pins the colours a theme is made of. The appearance tests pack a word from an appearance, an
 * accent and two flags, let Theme::from_appearance unpack it against a context, and compare the
 * result with literal colours. The palette test fixes the base roles, and the mixing table fixes
 * the arithmetic from which the washes and tint are derived. A change to the mixing or rounding
 * can therefore show up in several tests at once.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "velmora/gui/style.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/theme.hpp"

namespace {

using namespace velmora;
using vantle::Color32;
using vantle::Theme;

// Appends a full alpha byte, since from_hex takes the alpha last: 0x0E0F14 becomes 0x0E0F14FF.
constexpr Color32 hex(std::uint32_t rgb) { return Color32::from_hex((rgb << 8) | 0xFFu); }

// Appearance 0 follows the system theme and falls back to light when none is reported. 1 is light
// even on a dark system, and 2 is dark. The larger values tried, 7 and 255, read as dark too, even
// on a light system.
TEST(ThemeAppearance, WordPicksPaletteFlagsAndAccent) {
    struct Case {
        std::uint8_t appearance;
        std::optional<gui::Theme> os;
        bool dark;
    };
    const Case cases[] = {
        {0, std::nullopt, false}, {0, gui::Theme::light, false}, {0, gui::Theme::dark, true},
        {1, gui::Theme::dark, false}, {2, std::nullopt, true}, {7, gui::Theme::light, true},
        {255, std::nullopt, true},
    };
    for (const Case& c : cases) {
        // A fresh context for each case, so that a system theme reported by one case cannot leak
        // into the next. The report has to come before from_appearance, which looks it up.
        gui::testing::Harness h;
        gui::style_store(h.ctx()).report_system_theme(c.os);
        const Theme t = Theme::from_appearance(vantle::appearance_word(c.appearance, 0, false, true), h.ctx());
        EXPECT_EQ(t.dark, c.dark) << int(c.appearance);
        EXPECT_EQ(t.window_background, c.dark ? hex(0x0E0F14) : hex(0xF8F9FC));
        EXPECT_FALSE(t.comfortable);
        EXPECT_TRUE(t.reduce_motion);
    }
    // With the comfortable flag set and reduced motion clear, the unpacked theme equals the plain
    // light palette in full, so unpacking adds no differences of its own.
    gui::testing::Harness h;
    const Theme t = Theme::from_appearance(vantle::appearance_word(1, 0, true, false), h.ctx());
    EXPECT_EQ(t, Theme::light_palette());
}

// Accent 9 lies outside the four choices and expects the same six colours as accent 0. The wash
// columns follow from the others: the dark ones match a 14% mix from the panel surface toward the
// accent, so for accent 0 red goes from 21 toward 79 and lands on 29, or 0x1D. The light ones use
// 8%.
TEST(ThemeAppearance, AccentsAndDerivedWashes) {
    struct Case {
        std::uint8_t accent;
        Color32 light_accent, dark_accent, light_strong, dark_strong, light_wash, dark_wash;
    };
    const Case cases[] = {
        {0, hex(0x4353FF), hex(0x4F5DF0), hex(0x3442D4), hex(0x94A3FF), hex(0xE2E5F8), hex(0x1D213B)},
        {1, hex(0x0B7872), hex(0x0F847C), hex(0x085C58), hex(0x5EEAD4), hex(0xDEE8EC), hex(0x14262B)},
        {2, hex(0xC6480E), hex(0xCC4E12), hex(0x9C3608), hex(0xFDBA74), hex(0xEDE4E4), hex(0x2F1F1C)},
        {3, hex(0x2C2F38), hex(0x4C505E), hex(0x282B34), hex(0xD6DAE4), hex(0xE0E2E8), hex(0x1D1F27)},
        {9, hex(0x4353FF), hex(0x4F5DF0), hex(0x3442D4), hex(0x94A3FF), hex(0xE2E5F8), hex(0x1D213B)},
    };
    // One context can serve the whole table because words 1 and 2 name their palette outright and
    // do not depend on the system theme.
    gui::testing::Harness h;
    for (const Case& c : cases) {
        const Theme light = Theme::from_appearance(vantle::appearance_word(1, c.accent, true, false), h.ctx());
        const Theme dark = Theme::from_appearance(vantle::appearance_word(2, c.accent, true, false), h.ctx());
        EXPECT_EQ(light.accent, c.light_accent) << int(c.accent);
        EXPECT_EQ(dark.accent, c.dark_accent) << int(c.accent);
        EXPECT_EQ(light.accent_strong, c.light_strong) << int(c.accent);
        EXPECT_EQ(dark.accent_strong, c.dark_strong) << int(c.accent);
        EXPECT_EQ(light.accent_wash, c.light_wash) << int(c.accent);
        EXPECT_EQ(dark.accent_wash, c.dark_wash) << int(c.accent);
        EXPECT_EQ(light.text_on_accent, Color32::white());
        EXPECT_EQ(dark.text_on_accent, Color32::white());
    }
}

TEST(ThemeAppearance, PalettesAsListed) {
    const Theme l = Theme::light_palette();
    const Theme d = Theme::dark_palette();
    // The role and hex arrays are paired by index, so a role added or moved in one has to change
    // in its partner too, and the loop bound of 9 has to match their length.
    const Color32 light_roles[] = {l.panel_surface, l.raised_surface, l.text, l.muted_text, l.border,
                                   l.subtle_fill, l.danger, l.success, l.warning};
    const Color32 light_hex[] = {hex(0xF0F2F7), hex(0xFFFFFF), hex(0x17191F), hex(0x5C616E), hex(0xDFE3EC),
                                 hex(0xE8EBF3), hex(0xB91C1C), hex(0x0A7248), hex(0xA44800)};
    const Color32 dark_roles[] = {d.panel_surface, d.raised_surface, d.text, d.muted_text, d.border,
                                  d.subtle_fill, d.danger, d.success, d.warning};
    const Color32 dark_hex[] = {hex(0x15171E), hex(0x1D202A), hex(0xF4F5FA), hex(0x9CA2B2), hex(0x2D313F),
                                hex(0x262A36), hex(0xFA786C), hex(0x34D399), hex(0xFBBF24)};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(light_roles[i], light_hex[i]) << i;
        EXPECT_EQ(dark_roles[i], dark_hex[i]) << i;
    }
    EXPECT_TRUE(l.comfortable && d.comfortable);
    EXPECT_FALSE(l.reduce_motion || d.reduce_motion);
}

// The amount is clamped to 0 to 1 and NaN counts as 0. mix blends alpha as well, while mix_opaque
// forces it to full: black at alpha 0 and 100 at alpha 100 meet at an opaque 50, or 0x32. In
// mix_toward_gray the second argument picks the direction: 1 darkens, so 100 less 8% is 92, and 0
// lightens, so 100 halfway to 255 rounds up to 178. A transparent colour stays transparent.
TEST(ColourMix, GoldenTable) {
    using vantle::theme::mix;
    using vantle::theme::mix_opaque;
    using vantle::theme::mix_toward_gray;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Color32 got;
        Color32 want;
    };
    const Case cases[] = {
        {mix(Color32::black(), Color32::white(), 0.5f), hex(0x808080)},
        {mix(Color32::black(), Color32::white(), 1.7f), Color32::white()},
        {mix(Color32::black(), Color32::white(), -3.0f), Color32::black()},
        {mix(Color32::black(), Color32::white(), nan), Color32::black()},
        {mix(Color32{10, 20, 30, 0}, Color32{200, 100, 50, 0}, 0.5f), Color32::transparent()},
        // Half of white at alpha 0 toward opaque white: straight white at alpha 128.
        {mix(Color32::transparent(), Color32::white(), 0.5f), Color32::from_unmultiplied(128, 128, 128, 128)},
        {mix(hex(0x000000), hex(0x030303), 0.5f), hex(0x020202)},  // 1.5 rounds away from zero
        {mix_opaque(hex(0xF0F2F7), hex(0x4353FF), 0.08f), hex(0xE2E5F8)},
        {mix_opaque(Color32::black(), Color32::white(), 1.5f), Color32::white()},
        {mix_opaque(Color32{0, 0, 0, 0}, Color32{100, 100, 100, 100}, 0.5f), hex(0x323232)},
        {mix_toward_gray(hex(0x6496C8), 1, 0.08f), hex(0x5C8AB8)},
        {mix_toward_gray(hex(0x6496C8), 0, 0.5f), hex(0xB2CBE4)},
        {mix_toward_gray(Color32::transparent(), 0, 0.5f), Color32::transparent()},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Color32 g = cases[i].got;
        const Color32 w = cases[i].want;
        EXPECT_EQ(g, w) << "case " << i << ": got " << int(g.r) << "," << int(g.g) << "," << int(g.b) << ","
                        << int(g.a);
    }
    // The tint lies 10% of the way from window background to text; green, for instance, goes from
    // 249 toward 25 and lands on 227.
    EXPECT_EQ(Theme::light_palette().tint(), mix(hex(0xF8F9FC), hex(0x17191F), 0.1f));
}

}  // namespace
