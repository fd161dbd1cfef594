// The staff zoom buttons: level stepping, the percentage text by language, the reset, and
// the on-screen order in right-to-left rows.
#include <gtest/gtest.h>

#include <string>

#include "velmora/gui/fonts.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/staff/zoom.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;

// Zoom is held in thousandths, so 1000 reads as 100 %. Each row checks the next level up, the next
// level down and the shown percentage for one value.
TEST(StaffZoom, TargetsAndPercent) {
    struct Case {
        std::uint16_t zoom;
        // Empty when no level lies further in that direction; the button test below expects the
        // matching button to be disabled then.
        std::optional<std::uint16_t> in, out;
        std::uint32_t percent;
    };
    // Values between levels step to the nearest level on either side: 1255 goes in to 1500 and out
    // to 1250, and its 125.5 % rounds up to 126. Values beyond the ends step back to the end level
    // and show its percentage: 3000 goes out to 2400 and reads 240, 100 goes in to 550 and reads
    // 55.
    const Case cases[] = {{1100, 1250, 1000, 110}, {1000, 1250, 750, 100},         {550, 750, std::nullopt, 55},
                          {2400, std::nullopt, 2000, 240}, {3000, std::nullopt, 2400, 240}, {100, 550, std::nullopt, 55},
                          {1255, 1500, 1250, 126}};
    for (const Case& c : cases) {
        EXPECT_EQ(staff::zoom_target(c.zoom, true), c.in) << c.zoom;
        EXPECT_EQ(staff::zoom_target(c.zoom, false), c.out) << c.zoom;
        EXPECT_EQ(staff::zoom_percent(c.zoom), c.percent) << c.zoom;
    }
}

struct ZoomRig {
    Harness h;
    std::uint16_t zoom = 1000;
    bool rtl = false;

    // Both font families resolve to one fixed-advance font, so text widths don't depend on real
    // glyphs. The first frame runs last, after the fonts are in place.
    ZoomRig() {
        gui::FontDefinitions d;
        d.font_data["fixed"] = gui::FontData::fixed_advance();
        d.families[std::string(gui::kProportional)] = {"fixed"};
        d.families[std::string(gui::kMonospace)] = {"fixed"};
        gui::install_default_fonts(h.ctx(), std::move(d));
        run();
    }
    void run() {
        h.frame([this](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {400, 60}));
            ui.with_layout(rtl ? gui::Layout::right_to_left() : gui::Layout::left_to_right(),
                           [this](gui::Ui& row) { staff::zoom_controls(row, zoom, "Reset to 100 %"); });
        });
    }
    const gui::AccessNode* button(std::string_view label) { return h.find(gui::AccessRole::Button, label); }
    // A missing label fails the test but returns only from this helper, so the calling test
    // carries on.
    void click(std::string_view label) {
        const gui::AccessNode* n = button(label);
        ASSERT_NE(n, nullptr) << label;
        h.click(n->rect.center());
        run();
        run();
    }
};

TEST(StaffZoom, ButtonsStepResetAndDisableAtTheEnds) {
    ZoomRig rig;
    rig.zoom = 1100;
    rig.run();
    rig.click("Zoom in");
    EXPECT_EQ(rig.zoom, 1250);
    rig.zoom = 1100;
    rig.run();
    rig.click("Zoom out");
    EXPECT_EQ(rig.zoom, 1000);
    // Above the top level: the step out lands on 2400, not on 2000.
    rig.zoom = 3000;
    rig.run();
    ASSERT_NE(rig.button("240%"), nullptr);
    EXPECT_TRUE(rig.button("Zoom in")->has(gui::access_state::kDisabled));
    rig.click("Zoom out");
    EXPECT_EQ(rig.zoom, 2400);
    rig.zoom = 100;
    rig.run();
    EXPECT_TRUE(rig.button("Zoom out")->has(gui::access_state::kDisabled));
    // The percentage is itself the reset button and is found by its current text, so the label
    // must match the zoom of the last frame.
    rig.click("55%");
    EXPECT_EQ(rig.zoom, 1000);
}

TEST(StaffZoom, PercentTextByLanguage) {
    const std::string nbsp = "\u00a0%";
    struct Case {
        kit::i18n::Language language;
        std::string text;
    };
    const Case cases[] = {{kit::i18n::Language::English, "125%"},        {kit::i18n::Language::German, "125" + nbsp},
                          {kit::i18n::Language::French, "125" + nbsp},   {kit::i18n::Language::Spanish, "125" + nbsp},
                          {kit::i18n::Language::Russian, "125" + nbsp},  {kit::i18n::Language::Japanese, "125%"},
                          {kit::i18n::Language::Portuguese, "125%"}};
    for (const Case& c : cases) {
        ZoomRig rig;
        // The constructor has already drawn a frame, so the language shows only after another run.
        // A new rig per case keeps the languages in separate contexts.
        kit::i18n::store_active_language(rig.h.ctx(), c.language);
        rig.zoom = 1250;
        rig.run();
        EXPECT_NE(rig.button(c.text), nullptr) << static_cast<int>(c.language);
    }
}

TEST(StaffZoom, OrderOnScreenIsTheSameRightToLeft) {
    for (const bool rtl : {false, true}) {
        ZoomRig rig;
        rig.rtl = rtl;
        rig.run();
        const gui::AccessNode* out = rig.button("Zoom out");
        const gui::AccessNode* pct = rig.button("100%");
        const gui::AccessNode* in = rig.button("Zoom in");
        ASSERT_TRUE(out && pct && in);
        // The 0.01 px allowance lets buttons that touch pass despite float rounding.
        EXPECT_LT(out->rect.max.x, pct->rect.min.x + 0.01f) << rtl;
        EXPECT_LT(pct->rect.max.x, in->rect.min.x + 0.01f) << rtl;
        EXPECT_GE(pct->rect.width(), 48.0f);
    }
}

}  // namespace
