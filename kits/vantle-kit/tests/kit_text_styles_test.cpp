// The kit's text styles over the real fonts: three instances of the embedded variable UI
// font (regular, emphasis, button) with the CJK fallback behind them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "velmora/fonts/embedded_fonts.hpp"
#include "velmora/fonts/gui_fonts.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/fonts.hpp"
#include "velmora/testing/setup_skip.hpp"

namespace {

using namespace velmora;
namespace kf = kit::fonts;

// The default fonts go in first and the kit's roles are installed over them; the tests then read
// the registry and the styles from the context.
void set_up_kit_fonts(gui::Context& ctx) {
    gui::install_default_fonts(ctx, velmora::fonts::default_gui_fonts());
    kf::install_roles(ctx);
}

// An instance without a wght axis gives 0, which equals none of the weights tested here (400, 500,
// 600), so a lost axis shows up as a failure.
float wght_of(const gui::Fonts& f, const std::string& name) {
    for (const gui::AxisValue& a : f.definitions().font_data.at(name).axes)
        if (a.tag == "wght") return a.value;
    return 0.0f;
}

TEST(KitFontSetUp, RegistryAfterInstallRoles) {
    gui::testing::Harness h;
    set_up_kit_fonts(h.ctx());
    const gui::Fonts& f = gui::fonts(h.ctx());
    const std::pair<const char*, float> instances[] = {
        {"vantle-inter-regular", 400.0f}, {"vantle-inter-emphasis", 600.0f}, {"vantle-inter-button", 500.0f}};
    for (const auto& [name, weight] : instances) {
        const gui::FontData& d = f.definitions().font_data.at(name);
        // Vector equality also fixes the order, wght before opsz, and rules out extra axes.
        EXPECT_EQ(d.axes, (std::vector<gui::AxisValue>{{"wght", weight}, {"opsz", 14.0f}})) << name;
    }
    // The CJK font comes from the system and may be absent. The expected lists get its name at the
    // end only when its bytes were found, so the test holds on machines with and without it.
    const bool cjk = !kf::cjk_font_data().bytes.empty();
    const auto with_cjk = [&](std::vector<std::string> names) {
        if (cjk) names.push_back("vantle-cjk");
        return names;
    };
    EXPECT_EQ(f.family(gui::kProportional), with_cjk({"vantle-inter-regular", "DejaVu Sans"}));
    EXPECT_EQ(f.family(gui::kMonospace), with_cjk({"DejaVu Sans Mono"}));
    EXPECT_EQ(f.family(kf::kButtonFamily), with_cjk({"vantle-inter-button", "vantle-ui-fallback-DejaVu Sans"}));
    EXPECT_EQ(f.family(kf::kEmphasisFamily), with_cjk({"vantle-inter-emphasis", "vantle-ui-fallback-DejaVu Sans"}));
    const gui::FontData& copy = f.definitions().font_data.at("vantle-ui-fallback-DejaVu Sans");
    // Equal pointers, not just equal contents: this second entry refers to the embedded bytes, so
    // the font data is not held twice.
    EXPECT_EQ(copy.bytes.data(), velmora::fonts::embedded_sans_font().data());
    // The store has a style per theme, so roles assigned to only one of them would be lost when
    // the theme changes.
    for (const gui::Theme theme : {gui::Theme::light, gui::Theme::dark}) {
        const gui::Style& s = *gui::style_store(h.ctx()).style_of(theme);
        EXPECT_EQ(s.font(gui::TextStyle::button).family, kf::kButtonFamily);
        EXPECT_EQ(s.font(gui::TextStyle::heading).family, kf::kEmphasisFamily);
        EXPECT_EQ(s.font(gui::TextStyle::body).family, gui::kProportional);
    }
}

TEST(KitFontSetUp, MusicFontDrawsScoreMusicRuns) {
    gui::testing::Harness h;
    set_up_kit_fonts(h.ctx());
    kf::install_music_font(h.ctx());
    gui::Fonts& f = gui::fonts(h.ctx());
    // The family lists the music font alone, without the text or CJK fallbacks of the other
    // families.
    EXPECT_EQ(f.family(kf::kMusicFamily), std::vector<std::string>{"score-music"});
    const gui::FontId music{34.0f, std::string(kf::kMusicFamily)};
    EXPECT_EQ(f.font_for(music, U'\uE050'), "score-music");  // G clef
    EXPECT_GT(f.glyph_advance(music, U'\uE050'), 0.0f);
}

TEST(KitFontData, InstancesOfTheEmbeddedFont) {
    const gui::FontData d = kf::ui_font_data(600.0f);
    // The instance points at the embedded bytes themselves; the weight is carried by the axes
    // alone.
    EXPECT_EQ(d.bytes.data(), velmora::fonts::embedded_ui_font().data());
    EXPECT_EQ(d.index, 0u);
    EXPECT_EQ(d.tweak, gui::FontTweak{});
    EXPECT_EQ(d.axes, (std::vector<gui::AxisValue>{{"wght", 600.0f}, {"opsz", 14.0f}}));
    EXPECT_TRUE(velmora::fonts::has_variation_axis(d.bytes, "wght"));
    const gui::FontData cjk = kf::cjk_font_data();
    EXPECT_TRUE(cjk.axes.empty());
    EXPECT_EQ(cjk.tweak, gui::FontTweak{});
}

TEST(KitTextStyles, RoleFamiliesKeepSizesAndLeaveMissingStylesOut) {
    gui::Style s = *gui::Style::light();
    const float button_size = s.font(gui::TextStyle::button).size;
    // With heading removed beforehand, the call below shows that a style not present is not added.
    // The button keeps its size and gets a new family; body stays proportional.
    s.text_styles.erase(gui::TextStyle::heading);
    kf::assign_role_families(s);
    EXPECT_EQ(s.text_styles.at(gui::TextStyle::button), (gui::FontId{button_size, std::string(kf::kButtonFamily)}));
    EXPECT_FALSE(s.text_styles.contains(gui::TextStyle::heading));
    EXPECT_EQ(s.text_styles.at(gui::TextStyle::body).family, gui::kProportional);
}

TEST(KitTextStyles, ButtonsHeadingsAndBodyTextTakeTheirWeights) {
    gui::testing::Harness h;
    set_up_kit_fonts(h.ctx());
    const auto ui_fn = [](gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect{{0, 0}, {400, 300}});
        gui::label(ui, "Keyboard Shortcuts", gui::LabelFit::single_line, gui::TextStyle::heading);
        gui::label(ui, "Quick reference");
        gui::button(ui, "Start Blank");
    };
    // One frame is run before the style and fonts are read; it also yields the accessibility node
    // checked at the end.
    h.frame(ui_fn);
    gui::Fonts& f = gui::fonts(h.ctx());
    const gui::Style& style = *gui::style(h.ctx());
    struct Case {
        gui::TextStyle text_style;
        const char* font;
        float weight;
    };
    const Case cases[] = {
        {gui::TextStyle::button, "vantle-inter-button", 500.0f},
        {gui::TextStyle::heading, "vantle-inter-emphasis", 600.0f},
        {gui::TextStyle::body, "vantle-inter-regular", 400.0f},
    };
    for (const Case& c : cases) {
        // S is in the Latin font that heads the family, so the lookup gives the instance itself
        // and not a fallback.
        EXPECT_EQ(f.font_for(style.font(c.text_style), U'S'), c.font);
        EXPECT_EQ(wght_of(f, c.font), c.weight);
    }
    // The axes reach the outlines: a heavier instance sets wider glyphs.
    const float regular = f.glyph_advance(gui::FontId{14.0f, std::string(gui::kProportional)}, U'W');
    // Size and letter are the same in all three measurements, so only the weight can change the
    // advance: 400, 500 and 600 must give three growing widths.
    const float button = f.glyph_advance(gui::FontId{14.0f, std::string(kf::kButtonFamily)}, U'W');
    const float emphasis = f.glyph_advance(gui::FontId{14.0f, std::string(kf::kEmphasisFamily)}, U'W');
    EXPECT_LT(regular, button);
    EXPECT_LT(button, emphasis);
    EXPECT_TRUE(h.has_node(gui::AccessRole::Button, "Start Blank"));
}

TEST(KitTextStyles, CjkTextFallsBackBehindEveryRole) {
    // Without CJK bytes there is no vantle-cjk entry in the families, so the lookups below could
    // not succeed.
    if (kf::cjk_font_data().bytes.empty()) VELMORA_SKIP_UNLESS_CI("no CJK font on this system (fonts-noto-cjk)");
    gui::testing::Harness h;
    set_up_kit_fonts(h.ctx());
    gui::Fonts& f = gui::fonts(h.ctx());
    const std::u32string text = U"中文 日本語 한국어";
    for (const std::string_view family : {gui::kProportional, kf::kButtonFamily, kf::kEmphasisFamily, gui::kMonospace}) {
        const gui::FontId font{13.0f, std::string(family)};
        for (const char32_t c : text) {
            // The space is no CJK character; a font earlier in the family can supply it.
            if (c == U' ') continue;
            // The cast and std::hex print the code point as a number, so 中 appears as U+4e2d.
            EXPECT_EQ(f.font_for(font, c), "vantle-cjk") << family << " U+" << std::hex << static_cast<std::uint32_t>(c);
        }
        // The fallback has to stay behind: Latin letters still come from a font ahead of it.
        EXPECT_NE(f.font_for(font, U'A'), "vantle-cjk");
    }
}

}  // namespace
