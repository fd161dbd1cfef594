// Scripted frames over the kit's progress bar and callout.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "kit_fixture.hpp"
#include "velmora/kit/components/status.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using kit::Callout;
using kit::ProgressBar;
using kit_test::screen;
using kit_test::use_exact_text;
using vantle::Theme;
namespace th = vantle::theme;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Frame callback that draws body inside a 200 by 200 root, with the theme scoped around it. The
// body has to be set before the first frame, because calling an empty std::function throws. The
// tests pass it through std::ref, so a theme or body changed between frames is seen by the next
// one.
struct Scene {
    Theme theme = Theme::light_palette();
    std::function<void(gui::Ui&)> body;
    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {200, 200}));
        th::with_scoped_theme(ui, theme, [&](gui::Ui& r) { body(r); });
    }
};

// Rectangles painted in exactly `colour` on the ordinary layer.
std::vector<gui::Rect> rects_in(Harness& h, gui::Color32 colour) {
    std::vector<gui::Rect> out;
    for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect)) {
        const auto* r = std::get_if<gui::RectShape>(&s->shape);
        // The match is exact, so a fill that was faded or blended on its way to the painter is not
        // found here.
        if (r && r->fill == colour) out.push_back(r->rect);
    }
    return out;
}

TEST(ProgressBar, ThicknessSetterKeepsThreeToFourteenAndIgnoresNonFinite) {
    // One bar runs through the rows in order, so each row starts from what the previous one left.
    // The 7.5 row must come before the non-finite ones, which expect that value to survive.
    const struct {
        float given;
        float kept;
    } cases[] = {{20, 14}, {1, 3}, {7.5f, 7.5f}, {kNaN, 7.5f}, {kInf, 7.5f}, {-kInf, 7.5f}};
    ProgressBar bar;
    for (const auto& c : cases) {
        bar.thickness(c.given);
        EXPECT_FLOAT_EQ(bar.thickness_points, c.kept) << c.given;
    }
}

TEST(ProgressBar, PercentClampsTheFractionAndReadsNonFiniteAsZero) {
    // Infinity counts as no progress rather than as full, unlike 1.5, which clamps to 100. Half a
    // percent rounds up, so 0.005 gives 1.
    const struct {
        float fraction;
        std::uint32_t percent;
    } cases[] = {{1.5f, 100}, {-1.0f, 0}, {kNaN, 0}, {kInf, 0}, {0.456f, 46}, {0.005f, 1}, {1.0f, 100}};
    for (const auto& c : cases) EXPECT_EQ(ProgressBar::percent(c.fraction), c.percent) << c.fraction;

    ProgressBar bar;
    bar.fraction = 0.5f;
    bar.show_percent = true;
    EXPECT_EQ(bar.value_label(kit::i18n::Language::English), "50%");
    EXPECT_EQ(bar.value_label(kit::i18n::Language::German), "50\u00a0%");
    // show_percent is still on here, yet an indeterminate bar has no percentage to give. An
    // explicit value_text wins over both flags, as the last check shows.
    bar.indeterminate = true;
    EXPECT_EQ(bar.value_label(kit::i18n::Language::English), std::nullopt);
    bar.value_text = "3 of 9";
    EXPECT_EQ(bar.value_label(kit::i18n::Language::English), "3 of 9");
}

TEST(ProgressBar, BusySegmentAndSheenBand) {
    // The start is a fraction of the track and moves linearly from -0.3 to 1, so halfway it is
    // -0.3 + 0.5 * 1.3 = 0.35. The segment is 0.3 long, so it begins wholly before the track and
    // ends wholly past it.
    EXPECT_NEAR(ProgressBar::busy_start(0.0f, false), -0.3f, 1e-6f);
    EXPECT_NEAR(ProgressBar::busy_start(0.5f, false), 0.35f, 1e-6f);
    EXPECT_NEAR(ProgressBar::busy_start(1.0f, false), 1.0f, 1e-6f);
    // With reduced motion the phase is ignored and the segment rests in the middle: (1 - 0.3) / 2
    // = 0.35.
    EXPECT_FLOAT_EQ(ProgressBar::busy_start(0.9f, true), 0.35f);
    // The band is 34% of the span, held between 16 and 72: 47 gives 15.98 and is raised to 16,
    // while 250 would give 85 and is cut to 72.
    const struct {
        float span;
        float band;
    } cases[] = {{10, 16}, {47, 16}, {100, 34}, {250, 72}, {400, 72}};
    for (const auto& c : cases) EXPECT_NEAR(ProgressBar::sheen_width(c.span), c.band, 1e-3f) << c.span;
}

// Bar 200 wide; the success fill is found by its colour.
struct BarRun {
    Harness h;
    Scene scene;
    ProgressBar bar;
    gui::Color32 fill;

    explicit BarRun(bool reduce_motion) {
        use_exact_text(h.ctx());
        scene.theme.reduce_motion = reduce_motion;
        bar.tone = 2;
        bar.caption = "Export";
        // Four points is also the shortest visible fill and the height by which the indeterminate
        // test picks out its segment, so changing it changes those expectations.
        bar.thickness(4);
        fill = scene.theme.success;
        // The lambda holds this, so a run must stay where it was built; a copy would go on drawing
        // the first run's bar.
        scene.body = [this](gui::Ui& ui) { bar.show(ui); };
    }
    // Zero stands for no rectangle in the fill colour, which lets the tests treat an unpainted
    // fill as a width.
    float fill_width() {
        const auto rs = rects_in(h, fill);
        return rs.empty() ? 0.0f : rs.front().width();
    }
};

TEST(ProgressBar, FillGlidesLinearlyOverAFourteenthOfASecond) {
    BarRun run(false);
    run.bar.fraction = 0.2f;
    run.h.frame(std::ref(run.scene));
    EXPECT_NEAR(run.fill_width(), 40.0f, 0.01f);
    run.bar.fraction = 0.9f;
    // This frame shows the bar its new target with no time passed, so the glide starts here and
    // the following steps are measured from it.
    run.h.step(0.0).frame(std::ref(run.scene));
    // After 0.07 s the fill is halfway between 0.2 and 0.9, at 0.55 * 200 = 110, which makes the
    // whole glide 0.14 s. The next step brings the total to 0.15 s, past the end, so the fill
    // rests at 180.
    run.h.step(0.07).frame(std::ref(run.scene));
    EXPECT_NEAR(run.fill_width(), 110.0f, 1.0f);
    run.h.step(0.08).frame(std::ref(run.scene));
    EXPECT_NEAR(run.fill_width(), 180.0f, 0.01f);

    // With reduced motion the new fraction is reached in the very next frame, without any step of
    // the clock.
    BarRun still(true);
    still.bar.fraction = 0.2f;
    still.h.frame(std::ref(still.scene));
    still.bar.fraction = 0.9f;
    still.h.frame(std::ref(still.scene));
    EXPECT_NEAR(still.fill_width(), 180.0f, 0.01f);
}

TEST(ProgressBar, ReportsTheClampedPercentAndNeverAFillShorterThanItsThickness) {
    // A fraction of 0.01 would be 2 points of 200 and is raised to the thickness of 4, but zero
    // stays at zero and does not become a 4-point stub.
    const struct {
        float fraction;
        const char* value;
        float width;
    } cases[] = {{1.5f, "100%", 200}, {-1.0f, "0%", 0}, {kNaN, "0%", 0}, {0.01f, "1%", 4}};
    for (const auto& c : cases) {
        BarRun run(true);
        run.bar.fraction = c.fraction;
        run.h.frame(std::ref(run.scene));
        const gui::AccessNode* node = run.h.find(gui::AccessRole::ProgressBar, "Export");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->value, c.value) << c.fraction;
        EXPECT_NEAR(run.fill_width(), c.width, 0.01f) << c.fraction;
    }
}

TEST(ProgressBar, IndeterminateSegmentStandsStillWhenDisabledOrReduced) {
    for (const bool disabled : {false, true}) {
        // Each pass has just one reason to stand still: the disabled pass leaves motion on, and
        // the other reduces motion in an enabled region.
        BarRun run(!disabled);
        run.bar.indeterminate = true;
        run.scene.body = [&](gui::Ui& ui) {
            if (disabled) ui.disable();
            run.bar.show(ui);
        };
        run.h.frame(std::ref(run.scene));
        // A disabled region fades its colours: the segment is the one rectangle short of the track.
        std::vector<gui::Rect> rs;
        for (const gui::ClippedShape* s : run.h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect)) {
            const gui::Rect r = std::get<gui::RectShape>(s->shape).rect;
            if (r.height() == 4.0f && r.width() < 199.0f) rs.push_back(r);
        }
        ASSERT_EQ(rs.size(), 1u) << disabled;
        EXPECT_NEAR(rs.front().min.x, 70.0f, 0.01f);  // 0.35 of 200
        EXPECT_NEAR(rs.front().width(), 60.0f, 0.01f);
    }
}

TEST(Callout, MetricsDecideInlineActionAndWideLayout) {
    // Text room is the width less 30, and less 30 more for a close button. The action takes the
    // larger of 76 and label + 22, and stays inline when at least 170 remains after it and a gap
    // of 10: 316 - 60 - 76 - 10 = 170. Without an action the inline flag is true.
    const struct {
        float width;
        bool action;
        float label;
        bool dismissible;
        kit::CalloutMetrics m;
    } cases[] = {
        {400, true, 40, true, {76, 30, 340, true, true}},     // short label: action width 76
        {250, true, 40, true, {76, 30, 190, false, true}},    // 104 beside the action: below a line of its own
        {286, true, 40, true, {76, 30, 226, false, true}},    // 140
        {316, true, 40, true, {76, 30, 256, true, true}},     // exactly 170 beside it
        {300, true, 100, false, {122, 0, 270, false, true}},  // label + 22
        {118, false, 0, false, {0, 0, 88, true, true}},       // 88 of text room is wide
        {117, false, 0, false, {0, 0, 87, true, false}},
        {100, false, 0, true, {0, 30, 40, true, false}},
        {-5, false, 0, false, {0, 0, -29, true, false}},      // width read as 1
    };
    for (const auto& c : cases) EXPECT_EQ(Callout::metrics(c.width, c.action, c.label, c.dismissible), c.m) << c.width;
}

TEST(Callout, DefaultIconsFollowTheTone) {
    const vantle::Icon expected[] = {132, 132, 131, 133, 134};
    for (vantle::Tone t = 0; t < 5; ++t) EXPECT_EQ(Callout::default_icon(t), expected[t]) << int{t};
    const Theme theme = Theme::light_palette();
    // Tone 1 is accent_strong in a callout but accent in a bar, so the two lookups must not be
    // merged.
    EXPECT_EQ(Callout::tone_colour(theme, 1), theme.accent_strong);
    EXPECT_EQ(ProgressBar::tone_colour(theme, 1), theme.accent);
    EXPECT_EQ(Callout::tone_colour(theme, 0), theme.muted_text);
}

TEST(Callout, CloseSetsDismissedOnlyAndTheActionSetsActionOnly) {
    for (const bool wide : {true, false}) {
        Harness h;
        use_exact_text(h.ctx());
        kit::CalloutResponse out;
        Scene scene;
        scene.body = [&](gui::Ui& ui) {
            gui::Ui col = ui.child_at_cursor("c", gui::Layout::top_down());
            // Beside a close button, 200 leaves 140 of text room and 100 leaves 40, which puts the
            // two passes on either side of the 88 that counts as wide.
            col.set_fixed_width(wide ? 200.0f : 100.0f);
            // The callout is built and shown again in each frame, even after it reported
            // dismissed, so Retry is still there for the second click.
            Callout c;
            c.title = "Disk full";
            c.message = "Free some space";
            c.action_label = "Retry";
            c.tone = 4;
            c.dismissible = true;
            out = c.show(col);
            ui.commit_child(col);
        };
        h.frame(std::ref(scene));
        const gui::AccessNode* close = h.find(gui::AccessRole::Button, "Close");
        const gui::AccessNode* action = h.find(gui::AccessRole::Button, "Retry");
        ASSERT_NE(close, nullptr);
        ASSERT_NE(action, nullptr);
        // The rectangles are copied out here so that the later frames do not depend on the node
        // pointers.
        const gui::Rect close_rect = close->rect;
        const gui::Rect action_rect = action->rect;
        // Narrow: the action sits on its own line under the texts.
        if (!wide) {
            EXPECT_GT(action_rect.min.y, close_rect.max.y);
        }
        h.click(close_rect.center()).frame(std::ref(scene));
        EXPECT_TRUE(out.dismissed);
        EXPECT_FALSE(out.action);
        // A frame without a click runs the body again and overwrites out before the second click.
        h.frame(std::ref(scene));
        h.click(action_rect.center()).frame(std::ref(scene));
        EXPECT_TRUE(out.action);
        EXPECT_FALSE(out.dismissed);
    }
}

}  // namespace
