// Scripted frames over the update dialog's bodies and the icon tile row.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "kit_fixture.hpp"
#include "velmora/kit/components/icon_tile_row.hpp"
#include "velmora/kit/dialogs/update_bodies.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/theme.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using kit::IconTileRow;
using kit::UpdateDialog;
using kit_test::use_exact_text;
using vantle::Theme;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The result stays between 0 and 1. An overrun such as 15 of 10 reads as 1, but an infinite
// download reads as 0 and not as full, because non-finite input is sorted out before clamping. A
// zero or negative total gives 0 as well, so 5 of 0 does not turn into a full bar.
TEST(UpdateBodies, DownloadFractionIsClampedAndNonFiniteReadsZero) {
    const struct {
        double downloaded;
        double total;
        float fraction;
    } cases[] = {{5, 10, 0.5f}, {0, 0, 0}, {5, 0, 0}, {15, 10, 1}, {-1, 10, 0}, {kNaN, 10, 0},
                 {5, kNaN, 0},  {kInf, 10, 0}, {-kInf, 10, 0}, {5, kInf, 0}, {5, -10, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateDialog::download_fraction(c.downloaded, c.total), c.fraction) << c.downloaded << "/" << c.total;
    }
}

// Harness, theme and body in one frame callback. The body has to be set before the first frame.
// The root region is 200 wide, which is the full length the bar widths below are measured against.
struct Bodies {
    Harness h;
    Theme theme = Theme::light_palette();
    std::function<void(gui::Ui&)> body;
    // The exact text measure and the motion flag are set before any frame runs, so the first
    // layout already uses them.
    explicit Bodies(bool reduce_motion) {
        use_exact_text(h.ctx());
        theme.reduce_motion = reduce_motion;
    }
    void operator()(gui::Context& ctx) {
        // Applied each frame, so the accent that fills() looks for is the one the bars are painted
        // with.
        vantle::theme::apply(theme, ctx);
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {200, 300}));
        body(ui);
    }
    // Rectangles in the accent colour: the bars' fills and segments.
    std::vector<gui::Rect> fills() {
        // Matches on the exact colour, so a bar's track and other rectangles drop out. An empty
        // result means that no fill was painted.
        std::vector<gui::Rect> out;
        for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect)) {
            const auto& r = std::get<gui::RectShape>(s->shape);
            if (r.fill == theme.accent) out.push_back(r.rect);
        }
        return out;
    }
    // A finite deadline means that something asked for a repaint. Taking everything due up to
    // infinity then clears the request, so the next call reports only what was asked since this
    // one.
    bool repaint_asked() {
        const auto& signal = h.ctx().repaint_signal();
        const bool asked = signal->deadline() < std::numeric_limits<double>::infinity();
        signal->take_due(std::numeric_limits<double>::infinity());
        return asked;
    }
};

// The same fraction drives the painted width and the spoken value: 5e6 of 10e6 fills 100 of the
// 200 points and reads "50%". An unknown total shows an empty bar at "0%" even after 3e6 bytes,
// and an overrun stops at the full 200.
TEST(UpdateBodies, DownloadBarIsEmptyForZeroTotalAndFullWhenOverrun) {
    const struct {
        double downloaded;
        double total;
        float width;
        const char* value;
    } cases[] = {{3e6, 0, 0, "0%"}, {12e6, 10e6, 200, "100%"}, {kNaN, 10e6, 0, "0%"}, {5e6, 10e6, 100, "50%"}};
    for (const auto& c : cases) {
        Bodies b(true);
        b.body = [&](gui::Ui& ui) { UpdateDialog::download_bar(ui, "Downloading", "5.0 / 10.0 MB", c.downloaded, c.total); };
        b.h.frame(std::ref(b));
        const auto f = b.fills();
        // With a zero fraction the bar may paint no fill at all, which counts here as width 0.
        EXPECT_EQ(f.empty() ? 0.0f : f.front().width(), c.width) << c.downloaded;
        const gui::AccessNode* node = b.h.find(gui::AccessRole::ProgressBar, "Downloading");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->value, c.value);
    }
}

// The first frame's request is taken and ignored, since a new context may ask for a repaint by
// itself. Only the ten frames after it are judged; a single request among them would keep the
// window redrawing for a bar that does not move.
TEST(UpdateBodies, BusyBarsStandStillWithReducedMotionAndAskForNoRepaint) {
    for (const bool installing : {false, true}) {
        Bodies b(true);
        b.body = [&](gui::Ui& ui) {
            if (installing) {
                UpdateDialog::installing_bar(ui, "Starting the installer");
            } else {
                UpdateDialog::checking_bar(ui, "Checking for updates");
            }
        };
        b.h.frame(std::ref(b));
        (void)b.repaint_asked();
        bool asked = false;
        for (int i = 0; i < 10; ++i) {
            b.h.frame(std::ref(b));
            asked = asked || b.repaint_asked();
            const auto f = b.fills();
            // Exactly one segment in a frame, at the same place each time.
            ASSERT_EQ(f.size(), 1u);
            EXPECT_EQ(f.front().min.x, 70.0f);  // the still segment at 0.35 of 200
        }
        EXPECT_FALSE(asked) << installing;
    }
}

TEST(UpdateBodies, NoBarShowsAPercentage) {
    // Only the download bar has a value text, and it is the dialog's own progress text.
    Bodies b(true);
    // The body appends its responses on every run, so the count of 3 below holds for a single
    // frame only.
    std::vector<gui::Response> bars;
    b.body = [&](gui::Ui& ui) {
        bars.push_back(UpdateDialog::checking_bar(ui, "Checking"));
        bars.push_back(UpdateDialog::download_bar(ui, "Downloading", "1.0 / 2.0 MB", 1, 2));
        bars.push_back(UpdateDialog::installing_bar(ui, "Installing"));
    };
    b.h.frame(std::ref(b));
    ASSERT_EQ(bars.size(), 3u);
    // A percentage or other text line inside a bar's own rectangle would make it taller than the
    // common thickness.
    for (const gui::Response& r : bars) EXPECT_EQ(r.rect.height(), UpdateDialog::kBarThickness);
}

TEST(UpdateBodies, VersionArrowIsCentredOnTheBadges) {
    // Badges 20 px high that paint nothing: every shape is the arrow's.
    Bodies b(true);
    b.body = [](gui::Ui& ui) {
        UpdateDialog::version_change_row(ui, "v0.1.0", "v0.2.0", gui::Color32::from_rgb(1, 2, 3),
                                         [](gui::Ui& row, std::string_view, std::uint8_t) {
                                             row.allocate_exact_size({40.0f, 20.0f}, gui::Sense::hover());
                                         });
    };
    b.h.frame(std::ref(b));
    // Starts from the empty rectangle so that the union holds only what was painted; starting from
    // a zero rectangle would pull the origin in and shift the centre.
    gui::Rect arrow = gui::Rect::nothing();
    for (const gui::ClippedShape* s : b.h.shapes_on(gui::layer_order::kMiddle)) {
        arrow = arrow.union_with(gui::visual_bounds(s->shape));
    }
    // Makes sure that something was painted, because the checks below mean nothing on an empty
    // union.
    ASSERT_TRUE(arrow.is_positive());
    // The row starts at the top of the region, so the middle of a 20-point badge is at 10.
    EXPECT_NEAR(arrow.center().y, 10.0f, 0.5f);
    EXPECT_LE(arrow.height(), 14.0f);  // 13 px and the anti-aliasing fringe
}

// strong raises the tint's share from 9% to 14% and lowers the white highlight from alpha 95 to
// 16. With these colours the strong fill is (172, 186, 200) and the weaker one (182, 191, 200).
// The glyph takes 28% of the second icon colour, so its grey goes from 10 toward 250 and lands on
// 77.
TEST(IconTileRow, TileTintHighlightAndGap) {
    IconTileRow row;
    row.tile_colour = gui::Color32::from_rgb(200, 200, 200);
    row.tint_colour = gui::Color32::from_rgb(0, 100, 200);
    row.icon_colour = gui::Color32::from_rgb(10, 10, 10);
    row.second_icon_colour = gui::Color32::from_rgb(250, 250, 250);
    row.strong = true;
    EXPECT_EQ(row.tile_fill(), vantle::theme::mix(row.tile_colour, row.tint_colour, 0.14f));
    EXPECT_EQ(row.highlight(), gui::Color32::from_white_alpha(16));
    row.strong = false;
    EXPECT_EQ(row.tile_fill(), vantle::theme::mix(row.tile_colour, row.tint_colour, 0.09f));
    EXPECT_NE(row.tile_fill(), vantle::theme::mix(row.tile_colour, row.tint_colour, 0.14f));
    EXPECT_EQ(row.highlight(), gui::Color32::from_white_alpha(95));
    EXPECT_EQ(row.glyph_colour(), vantle::theme::mix(row.icon_colour, row.second_icon_colour, 0.28f));

    // Icon 230 gives a row without a tile, whose title starts at the left edge; 61 stands for the
    // ordinary case with one.
    for (const vantle::Icon icon : {vantle::Icon{230}, vantle::Icon{61}}) {
        Bodies b(true);
        int trailing_runs = 0;
        row.icon = icon;
        row.title = "Theme";
        // Set again in each pass, because it captures trailing_runs by reference and that counter
        // lives only as long as the pass.
        row.trailing = [&](gui::Ui& ui) {
            ++trailing_runs;
            ui.allocate_exact_space({20, 10});
        };
        float spacing = 0.0f;
        b.body = [&](gui::Ui& ui) {
            // Taken from the live region, since the applied theme's density decides it. The
            // comfortable spacing of 8 puts the title at 28 + 5 + 8 = 41.
            spacing = ui.item_spacing().x;
            IconTileRow::show(ui, row);
        };
        b.h.frame(std::ref(b));
        // The trailing callback runs once per frame. A layout that called it a second time just to
        // measure it would repeat its side effects and fail here.
        EXPECT_EQ(trailing_runs, 1) << int{icon};
        const gui::AccessNode* title = b.h.find(gui::AccessRole::Label, "Theme");
        ASSERT_NE(title, nullptr);
        // Tile, the 5 point gap, then the row's item spacing.
        EXPECT_EQ(title->rect.min.x, icon == 230 ? 0.0f : 28.0f + 5 + spacing) << int{icon};
        const auto tiles = b.h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect);
        bool tile = false;
        // Recognises the tile by its blended fill, so other rectangles in the row do not count as
        // one.
        for (const gui::ClippedShape* s : tiles) tile = tile || std::get<gui::RectShape>(s->shape).fill == row.tile_fill();
        EXPECT_EQ(tile, icon != 230);
    }
}

}  // namespace
