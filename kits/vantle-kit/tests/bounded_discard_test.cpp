// The extra layout passes a settings row and a dialog shown at once ask for are bounded: at
// most one discard a frame for each reason, and none in two frames running for one size, so
// a size that never settles cannot throw every frame's passes away.
#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

#include "kit_fixture.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/kit/components/modal.hpp"
#include "velmora/kit/components/settings_row.hpp"
#include "velmora/kit/discard.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using gui::Vec2;

constexpr std::string_view kRow = "settings row follows its control's height";

std::size_t discards(const gui::FrameOutput& out, std::string_view reason) {
    std::size_t n = 0;
    for (const gui::DiscardRequest& d : out.discard_reasons) n += d.reason == reason;
    return n;
}

TEST(BoundedDiscard, OncePerFramePerReasonAndNotTwoFramesRunningForOneSize) {
    Harness h;
    const gui::WidgetId a = gui::WidgetId::from_key("a");
    const gui::WidgetId b = gui::WidgetId::from_key("b");
    // Per pass: what each call gave.
    std::vector<std::vector<bool>> asked;
    Vec2 size{0, 10};
    const auto scene = [&](gui::Context& ctx) {
        asked.push_back({kit::bounded_discard(ctx, a, "grow", size), kit::bounded_discard(ctx, b, "grow", size),
                         kit::bounded_discard(ctx, b, "other", size)});
    };
    h.frame(scene);
    // Pass 0 asks once for "grow" (not again for b) and once for "other"; pass 1 asks for
    // neither again, so it is shown.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], (std::vector<bool>{true, false, true}));
    EXPECT_EQ(asked[1], (std::vector<bool>{false, false, false}));
    asked.clear();
    // The next frame, same size under a: not again; the frame after, it may.
    h.frame(scene);
    EXPECT_FALSE(asked.front()[0]);
    asked.clear();
    h.frame(scene);
    EXPECT_TRUE(asked.front()[0]);
    asked.clear();
    // A new size right after a discard may discard again.
    size = {0, 12};
    h.frame(scene);
    EXPECT_TRUE(asked.front()[0]);
}

// A control that grows every frame: the row discards at most once a frame, and each frame
// ends in a shown pass.
TEST(BoundedDiscard, ASettingsRowWhoseControlNeverSettles) {
    Harness h;
    kit_test::use_exact_text(h.ctx());
    kit::SettingsRow row;
    row.title = "Zoom";
    float height = 30.0f;
    for (int frame = 0; frame < 8; ++frame) {
        height += 1.0f;
        const gui::FrameOutput& out = h.frame([&](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {600, 400}));
            row.show_control(ui, [&](gui::Ui& r) { r.allocate_exact_space({40.0f, height}); });
        });
        EXPECT_LE(discards(out, kRow), 1u) << frame;
        EXPECT_LE(out.passes, 2u) << frame;
    }
    // A control that flips between two heights every pass never discards for one height in
    // two frames running.
    bool tall = false;
    std::vector<std::size_t> per_frame;
    for (int frame = 0; frame < 6; ++frame) {
        const gui::FrameOutput& out = h.frame([&](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {600, 400}));
            row.show_control(ui, [&](gui::Ui& r) {
                tall = !tall;
                r.allocate_exact_space({40.0f, tall ? 50.0f : 40.0f});
            });
        });
        per_frame.push_back(discards(out, kRow));
    }
    for (std::size_t i = 0; i < per_frame.size(); ++i) EXPECT_LE(per_frame[i], 1u) << i;
    // A steady control discards once, then never.
    for (int frame = 0; frame < 2; ++frame) {
        h.frame([&](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {600, 400}));
            row.show_control(ui, [&](gui::Ui& r) { r.allocate_exact_space({40.0f, 33.0f}); });
        });
    }
    const gui::FrameOutput& steady = h.frame([&](gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {600, 400}));
        row.show_control(ui, [&](gui::Ui& r) { r.allocate_exact_space({40.0f, 33.0f}); });
    });
    EXPECT_EQ(discards(steady, kRow), 0u);
}

// A dialog shown at once whose body grows every frame: besides its sizing pass, at most one
// discard a frame to place it at its new size.
TEST(BoundedDiscard, ADialogShownAtOnceWhoseSizeKeepsChanging) {
    Harness h;
    kit_test::use_exact_text(h.ctx());
    h.viewport({.content_rect = gui::Rect::from_min_size({0, 0}, {600, 500})});
    float body = 40.0f;
    for (int frame = 0; frame < 8; ++frame) {
        body += 3.0f;
        const gui::FrameOutput& out = h.frame([&](gui::Context& ctx) {
            kit::Modal m = kit::Modal::create(gui::WidgetId::from_key("dialog"), "Growing", "Close");
            m.present_immediately = true;
            m.show(ctx, [&](gui::Ui& ui) {
                ui.allocate_exact_space({100.0f, body});
                return false;
            });
        });
        EXPECT_LE(discards(out, kit::modal::kSettleReason), 1u) << frame;
        EXPECT_LE(discards(out, kit::modal::kPresentReason), 1u) << frame;
    }
}

}  // namespace
