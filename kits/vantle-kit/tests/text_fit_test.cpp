/*
 * Checks the shortening of text to a width and the wording of keyboard shortcuts. A fixed-advance
 * face makes widths easy to work out by hand, so the table can test exact limits and the layout
 * count can be bounded. The real font, where widths are not so regular, is checked against a slow
 * scan instead of fixed answers. The shortcut test compares with the gui library's own formatting
 * and differs from it only for arrows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kit_fixture.hpp"
#include "velmora/fonts/gui_fonts.hpp"
#include "velmora/kit/fonts.hpp"
#include "velmora/vantle/text.hpp"

namespace {

using namespace velmora;
namespace text = vantle::text;

// Fixed-advance face at 10 points: every character, "…" included, is 5 wide.
struct FitTable : ::testing::Test {
    gui::testing::Harness h;
    gui::FontId font = gui::FontId::proportional(10.0f);
    // GoogleTest builds a new fixture for each test, so the exact face is set before a test
    // measures anything.
    FitTable() { kit_test::use_exact_text(h.ctx()); }
    gui::Fonts& fonts() { return gui::fonts(h.ctx()); }
};

TEST_F(FitTable, Cases) {
    struct Case {
        const char* in;
        float max_width;
        const char* out;
        bool shortened;
    };
    // A result may be half a point too wide. At 19 the limit is 19.5, so "ab…" at 15 fits and
    // "abc…" at 20 does not. The ellipsis is kept even where it does not fit itself, and cuts fall
    // between characters, not inside their UTF-8 bytes.
    const Case cases[] = {
        {"abcdef", 30.0f, "abcdef", false},
        {"abcdef", 29.5f, "abcdef", false},  // 0.5 over still fits
        {"abcdef", 29.4f, "abcd\u2026", true},
        {"abcdef", 15.0f, "ab\u2026", true},
        {"abcdef", 19.0f, "ab\u2026", true},
        {"abcdef", 5.0f, "\u2026", true},
        {"abcdef", 4.0f, "\u2026", true},  // narrower than "…"
        {"abcdef", -3.0f, "\u2026", true},
        {"", 0.0f, "", false},
        {"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8", 20.0f, "\u65e5\u672c\u8a9e\u2026", true},
        {"a\u00e9b\u00e9c", 15.0f, "a\u00e9\u2026", true},
    };
    for (const Case& c : cases) {
        const text::FittedText f = text::fit_with_ellipsis(fonts(), c.in, font, c.max_width);
        EXPECT_EQ(f.galley->job().text, c.out) << c.in << " in " << c.max_width;
        EXPECT_EQ(f.shortened, c.shortened) << c.in << " in " << c.max_width;
    }
    EXPECT_EQ(text::fit_with_ellipsis(fonts(), "", font, 0.0f).galley->size().x, 0.0f);
    EXPECT_EQ(text::measure_width(fonts(), "abc", font), 15.0f);
}

TEST_F(FitTable, LayoutsPerCall) {
    for (const std::size_t n : {1u, 2u, 7u, 64u, 200u, 1000u}) {
        const std::string s(n, 'x');
        // The widths cover no room, room for almost nothing, half the text and exactly all of it.
        for (const float w : {0.0f, 7.0f, 2.5f * static_cast<float>(n), 5.0f * static_cast<float>(n)}) {
            const text::FittedText f = text::fit_with_ellipsis(fonts(), s, font, w);
            // The bound grows with the logarithm of the length: 1000 characters allow 12 layouts,
            // where trying each prefix could take hundreds.
            const double bound = std::log2(static_cast<double>(n)) + 2.0 + 1.0;  // the ceil of a halving search
            EXPECT_LE(static_cast<double>(f.layouts), bound) << n << " in " << w;
        }
    }
}

// With the real UI font (kerning, varying advances) the result is the longest prefix that
// fits, as a scan over every prefix finds it.
TEST(FitWithRealFonts, LongestFittingPrefix) {
    gui::testing::Harness h;
    gui::install_default_fonts(h.ctx(), velmora::fonts::default_gui_fonts());
    kit::fonts::install_roles(h.ctx());
    gui::Fonts& f = gui::fonts(h.ctx());
    const gui::FontId font = gui::FontId::proportional(13.0f);
    for (const std::string& s : {std::string("AVAVA Tyrant, Wave To Yo-yo"), std::string("\u7df4\u7fd2\u66f2 Fa")}) {
        std::vector<std::size_t> ends;
        // Collects the byte offsets at which a character ends. An offset is skipped when the byte
        // there has the form 10xxxxxx, which continues a character, so a three-byte first
        // character gives 3 and not 1 or 2.
        for (std::size_t i = 1; i <= s.size(); ++i)
            if (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0u) != 0x80u) ends.push_back(i);
        const float full = text::measure_width(f, s, font);
        for (float w = 0.0f; w < full + 2.0f; w += 1.7f) {
            std::string expected = "\u2026";
            if (full <= w + 0.5f) {
                expected = s;
            } else {
                // The scan does not stop at the first prefix that is too wide, because kerning
                // means a longer one could still fit. The offsets rise, so the last match is the
                // longest.
                for (const std::size_t e : ends) {
                    const std::string candidate = s.substr(0, e) + "\u2026";
                    if (text::measure_width(f, candidate, font) <= w + 0.5f) expected = candidate;
                }
            }
            EXPECT_EQ(text::fit_with_ellipsis(f, s, font, w).galley->job().text, expected) << s << " in " << w;
        }
    }
}

TEST(ShortcutText, ArrowsAndSymbols) {
    gui::testing::Harness h;
    const gui::Modifiers ctrl = gui::Modifiers::with_ctrl();
    struct Case {
        gui::KeyboardShortcut shortcut;
        std::string out;
    };
    // Control is spelled through format_modifiers so that the expectation follows the library's
    // own wording. Without modifiers there is no leading plus sign.
    const Case cases[] = {
        {{ctrl, gui::Key::ArrowUp}, gui::format_modifiers(ctrl) + "+\u2191"},
        {{ctrl, gui::Key::ArrowDown}, gui::format_modifiers(ctrl) + "+\u2193"},
        {{{}, gui::Key::ArrowLeft}, "\u2190"},
        {{gui::Modifiers::with_shift(), gui::Key::ArrowRight}, "Shift+\u2192"},
        {{ctrl, gui::Key::A}, gui::format_shortcut({ctrl, gui::Key::A})},
        {{ctrl, gui::Key::Minus}, gui::format_modifiers(ctrl) + "+" + std::string(gui::key_symbol_or_name(gui::Key::Minus))},
    };
    for (const Case& c : cases) EXPECT_EQ(text::format_shortcut(h.ctx(), c.shortcut), c.out);
}

}  // namespace
