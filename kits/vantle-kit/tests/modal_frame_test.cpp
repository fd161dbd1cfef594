// Scripted frames over the kit's modal dialog.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "kit_fixture.hpp"
#include "velmora/gui/area.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/kit/components/modal.hpp"
#include "velmora/vantle/theme.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using kit::Modal;
using kit::ModalChrome;
using kit_test::repaint_asked;
using kit_test::use_exact_text;
namespace modal = kit::modal;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ModalGeometry, WidthHeightAndBodyLimits) {
    Modal m = Modal::create(gui::WidgetId::from_key("m"), "T", "Close");
    EXPECT_EQ(m.width(150).width_points, 200.0f);
    // Values that are not finite are ignored and leave the width as it was: 200 from the call
    // above, or the default 480 on a new modal. A finite 150 is raised to 200.
    EXPECT_EQ(m.width(kNaN).width_points, 200.0f);
    EXPECT_EQ(m.width(std::numeric_limits<float>::infinity()).width_points, 200.0f);
    EXPECT_EQ(Modal::create(gui::WidgetId::from_key("m"), "T", "Close").width(kNaN).width_points, 480.0f);

    const auto area = [](float w, float h) { return gui::Rect::from_min_size({10, 10}, {w, h}); };
    // The space available wins over the floors, as in the 100 wide and 100 high areas. A NaN width
    // or height limit counts as no limit, so the 1000 by 400 area is used whole.
    const struct {
        gui::Rect available;
        float width;
        std::optional<float> max_height;
        // Expected width, height limit and content width. The content is 40 narrower than the
        // modal, as with 480 and 440, but does not fall below 40, which is why a width of 30 still
        // gives 40.
        float W, H, C;
    } cases[] = {
        {area(100, 400), 480, std::nullopt, 100, 400, 60},
        {area(300, 400), 480, std::nullopt, 300, 400, 260},
        {area(1000, 400), 480, 50.0f, 480, 120, 440},  // the height floor is 120
        {area(1000, 100), 480, 50.0f, 480, 100, 440},  // unless less is available
        {area(1000, 400), kNaN, kNaN, 1000, 400, 960},
        {area(1000, 400), 10, 300.0f, 180, 300, 140},  // narrow widths rise to 180 where there is room
        {area(30, 40), 480, std::nullopt, 30, 40, 40},
    };
    for (const auto& c : cases) {
        const modal::Geometry g = modal::geometry(c.available, c.width, c.max_height);
        EXPECT_EQ(g.width, c.W) << c.available.width() << " " << c.width;
        EXPECT_EQ(g.height_limit, c.H) << c.available.height();
        EXPECT_EQ(g.content_width, c.C);
    }
    // 41 is raised to the floor of 54, while 71 is above it and kept.
    EXPECT_EQ(modal::stored_footer_height(41), 54.0f);
    EXPECT_EQ(modal::stored_footer_height(71), 71.0f);
    EXPECT_EQ(modal::body_height_limit(400, 60, false, 0), 301.0f);  // H − header − 36 − 3
    EXPECT_EQ(modal::body_height_limit(400, 60, true, 54), 253.0f);  // H − header − 30 − F − 3
    // The sum would be 50 − 60 − 30 − 54 − 3 = −97, so the limit is held at zero instead of going
    // negative.
    EXPECT_EQ(modal::body_height_limit(50, 60, true, 54), 0.0f);
    // Without a tile the titles column takes the tile's 2s + 44 as well.
    EXPECT_EQ(modal::titles_width(480, 6, true, kit::kNoHeaderTile), 408.0f);
    // With s = 6 the tile takes 2 × 6 + 44 = 56, and 408 − 56 = 352.
    EXPECT_EQ(modal::titles_width(480, 6, true, 1), 352.0f);
    // The same deductions would leave 100 − 128 = −28, so the column stops at its minimum of 32.
    EXPECT_EQ(modal::titles_width(100, 6, true, 1), 32.0f);
}

TEST(ModalGeometry, AvailableRectKeepsAMarginAndAMinimum) {
    Harness h;
    h.viewport({.content_rect = gui::Rect::from_min_size({0, 0}, {1000, 700})});
    gui::Rect big;
    gui::Rect tiny;
    h.frame([&](gui::Context& ctx) { big = modal::available_rect(ctx); });
    h.viewport({.content_rect = gui::Rect::from_min_size({0, 0}, {20, 20})});
    h.frame([&](gui::Context& ctx) { tiny = modal::available_rect(ctx); });
    EXPECT_EQ(big, (gui::Rect{{12, 8}, {988, 692}}));
    // The result is 32 by 32 in a 20 by 20 viewport: the minimum size wins over staying inside the
    // content rectangle.
    EXPECT_EQ(tiny, (gui::Rect{{2, 2}, {34, 34}}));  // x0 + mx + 32
}

TEST(ModalChromeTest, EntranceCurveAndRepaintWindow) {
    const ModalChrome at13 = ModalChrome::at(0.13f);
    EXPECT_FLOAT_EQ(at13.content_amount, 1.0f);
    // The scrim eases out cubically over 0.17 s. At 0.13 s the remainder is about 0.235, its cube
    // about 0.013, and the scrim about 0.987, while the content has already finished.
    const float s = 1.0f - 0.13f / 0.17f;
    EXPECT_NEAR(at13.scrim_amount, 1.0f - s * s * s, 1e-6f);
    EXPECT_LT(at13.shadow_amount, 1.0f);
    const ModalChrome at22 = ModalChrome::at(0.22f);
    EXPECT_FLOAT_EQ(at22.shadow_amount, 1.0f);
    EXPECT_FLOAT_EQ(at22.slide_offset, 0.0f);
    EXPECT_EQ(ModalChrome::at(0.0f), (ModalChrome{0, 0, 0, 12}));

    Harness h;
    const gui::WidgetId id = gui::WidgetId::from_key("m");
    ModalChrome c;
    // Advances the clock and then runs one frame with the modal present, so the steps add up: 0,
    // 0.13 and then 0.22 s since the entrance began.
    const auto run = [&](double dt) {
        h.step(dt).frame([&](gui::Context& ctx) { c = ModalChrome::enter_progress(ctx, id, false); });
    };
    run(0.0);
    EXPECT_EQ(c, (ModalChrome{0, 0, 0, 12}));
    EXPECT_TRUE(repaint_asked(h));
    run(0.13);
    EXPECT_NEAR(c.scrim_amount, at13.scrim_amount, 1e-4f);
    EXPECT_TRUE(repaint_asked(h));
    run(0.09);
    EXPECT_NEAR(c.shadow_amount, 1.0f, 1e-4f);
    // At 0.22 s the last part of the entrance is done, so no more repaints are requested and an
    // idle dialog stops costing frames.
    EXPECT_FALSE(repaint_asked(h));
    run(0.5);
    EXPECT_EQ(c, ModalChrome{});
    EXPECT_FALSE(repaint_asked(h));
    // A frame without the modal: the entrance plays again.
    h.frame([](gui::Context&) {});
    run(0.1);
    // The clock has moved on, yet the chrome is back at its start values, because the entrance is
    // timed from the modal's return and not from its first showing.
    EXPECT_EQ(c, (ModalChrome{0, 0, 0, 12}));

    // Reduced motion: settled from the first frame, and so is a modal presented at once.
    Harness r;
    r.frame([&](gui::Context& ctx) {
        vantle::Theme t = vantle::Theme::light_palette();
        t.reduce_motion = true;
        vantle::theme::apply(t, ctx);
        c = ModalChrome::enter_progress(ctx, id, false);
    });
    EXPECT_EQ(c, ModalChrome{});
    r.frame([&](gui::Context& ctx) { c = ModalChrome::enter_progress(ctx, gui::WidgetId::from_key("n"), true); });
    EXPECT_EQ(c, ModalChrome{});
}

TEST(ModalChromeTest, EnterTimeRestartsAfterASkippedPass) {
    Harness h;
    const gui::WidgetId key = gui::WidgetId::from_key("enter");
    h.frame([&](gui::Context& ctx) {
        // The third argument is the pass number and the fourth the time. The stored time is kept
        // when the pass is the same as the last one or directly follows it, so several calls in
        // one pass do not restart the entrance.
        EXPECT_EQ(modal::store_enter_time(ctx, key, 5, 1.0), 1.0);
        EXPECT_EQ(modal::store_enter_time(ctx, key, 6, 2.0), 1.0);
        EXPECT_EQ(modal::store_enter_time(ctx, key, 6, 3.0), 1.0);
        EXPECT_EQ(modal::store_enter_time(ctx, key, 8, 4.0), 4.0);  // pass 7 skipped
        // Puts the record at the largest pass number, where adding one would wrap to zero. The
        // same pass must still count as continuous and return the stored 1.0.
        ctx.memory().insert(key, modal::EnterRecord{1.0, std::numeric_limits<std::uint64_t>::max()});
        EXPECT_EQ(modal::store_enter_time(ctx, key, std::numeric_limits<std::uint64_t>::max(), 9.0), 1.0);
    });
}

// A settled modal (reduced motion) 200 wide in a 600 × 400 viewport, with a menu-like
// floating layer at the top left when `menu` is set.
struct Dialog {
    Harness h;
    gui::WidgetId id = gui::WidgetId::from_key("dialog-under-test");
    kit::ModalOutcome out;
    // Adds up over passes, while out is overwritten by each one, so a request made in an earlier
    // pass or frame is still seen and a repeated one is counted twice.
    int closes = 0;
    bool menu = false;
    bool footer = false;
    float footer_height = 30.0f;

    Dialog() {
        use_exact_text(h.ctx());
        h.viewport({.content_rect = gui::Rect::from_min_size({0, 0}, {600, 400})});
    }
    void operator()(gui::Context& ctx) {
        vantle::Theme t = vantle::Theme::light_palette();
        t.reduce_motion = true;
        vantle::theme::apply(t, ctx);
        Modal m = Modal::create(id, "Settings", "Close");
        m.width(200);
        const auto body = [](gui::Ui& ui) {
            ui.allocate_exact_space({100, 40});
            return true;
        };
        const auto foot = [this](gui::Ui& ui) { ui.allocate_exact_space({50, footer_height}); };
        out = footer ? m.show(ctx, body, foot) : m.show(ctx, body);
        if (out.close_requested) ++closes;
        // Shown after the modal and on the same layer order. It covers 0 to 60 both ways, clear of
        // the centred dialog, so a press there is outside the dialog yet not on the backdrop.
        if (menu) {
            gui::Area(gui::WidgetId::from_key("menu"), gui::layer_order::kModal)
                .fixed_pos({0, 0})
                .show(ctx, [](gui::Ui& ui) { ui.allocate_exact_space({60, 60}); });
        }
    }
    // Lets sizes and layers from earlier frames take effect before a script starts to send input.
    void settle() { h.frames(3, std::ref(*this)); }
};

TEST(ModalDialog, OutsideClickNeedsPressAndReleaseOutside) {
    const gui::Vec2 outside{580, 380};
    struct Case {
        const char* name;
        std::function<void(Dialog&, gui::Vec2 inside)> script;
        int closes;
    };
    const Case cases[] = {
        {"press and release outside",
         [&](Dialog& d, gui::Vec2) { d.h.click(outside).frame(std::ref(d)); }, 1},
        {"press inside, release outside",
         [&](Dialog& d, gui::Vec2 in) {
             // Press, move and release go into separate frames, so the dialog has to remember
             // where the press began.
             d.h.move_to(in).press().frame(std::ref(d));
             d.h.move_to(outside).frame(std::ref(d));
             d.h.release().frame(std::ref(d));
         },
         0},
        {"press outside, release inside",
         [&](Dialog& d, gui::Vec2 in) {
             d.h.move_to(outside).press().frame(std::ref(d));
             d.h.move_to(in).frame(std::ref(d));
             d.h.release().frame(std::ref(d));
         },
         0},
        {"press on a menu layer",
         [&](Dialog& d, gui::Vec2) {
             d.menu = true;
             // The menu needs to have been laid out before the press, or the press would land on
             // the backdrop behind it.
             d.settle();
             d.h.move_to({20, 20}).press().frame(std::ref(d));
             d.h.move_to(outside).frame(std::ref(d));
             d.h.release().frame(std::ref(d));
         },
         0},
        {"click inside", [&](Dialog& d, gui::Vec2 in) { d.h.click(in).frame(std::ref(d)); }, 0},
    };
    for (const Case& c : cases) {
        // A new dialog for each case keeps an armed press or a close count from leaking into the
        // next.
        Dialog d;
        d.settle();
        ASSERT_EQ(d.closes, 0);
        const gui::Vec2 inside = d.out.rect.min + gui::Vec2{4, d.out.rect.height() - 4};
        c.script(d, inside);
        // The extra frames catch a close that arrives late, as well as a second one that should
        // not come.
        d.h.frames(2, std::ref(d));
        EXPECT_EQ(d.closes, c.closes) << c.name;
    }
}

TEST(ModalDialog, SynthesisedBackdropClickWithoutPositionCloses) {
    Dialog d;
    d.settle();
    // Without a pointer position there is nothing to compare with the dialog's rectangle, so the
    // backdrop's clicked flag alone decides.
    d.h.pointer_gone();
    bool closed = false;
    bool inside_click = true;
    d.h.frame([&](gui::Context& ctx) {
        gui::Response backdrop;
        backdrop.clicked = true;
        closed = modal::scrim_dismiss(ctx, d.id, backdrop, d.out.rect);
        backdrop.clicked = false;
        inside_click = modal::scrim_dismiss(ctx, d.id, backdrop, d.out.rect);
    });
    EXPECT_TRUE(closed);
    EXPECT_FALSE(inside_click);
    // The stored arming flag must end up false, so that this click cannot help a later release to
    // close the dialog.
    EXPECT_TRUE(d.h.memory_is(d.id.with("scrim-armed"), false));
}

TEST(ModalDialog, EscapeClosesOnlyTheTopmostAndLeavesAnOpenPopupItsKey) {
    Harness h;
    use_exact_text(h.ctx());
    bool popup = false;
    bool first_closed = false;
    bool second_closed = false;
    std::size_t escapes_left = 0;
    const auto scene = [&](gui::Context& ctx) {
        vantle::Theme t = vantle::Theme::light_palette();
        t.reduce_motion = true;
        vantle::theme::apply(t, ctx);
        // Set again in each pass, so the popup is open or closed for certain when the modals look
        // at the key.
        if (popup) {
            gui::popups(ctx).open(gui::WidgetId::from_key("select-list"), gui::Rect::from_min_size({}, {10, 10}));
        } else {
            gui::popups(ctx).close();
        }
        const auto body = [](gui::Ui& ui) {
            ui.allocate_exact_space({50, 20});
            return false;
        };
        // First is shown before Second and so runs ahead of it in the pass, yet it must leave
        // Escape to Second, which lies on top.
        first_closed = Modal::create(gui::WidgetId::from_key("first"), "First", "Close").show(ctx, body).close_requested;
        second_closed = Modal::create(gui::WidgetId::from_key("second"), "Second", "Close").show(ctx, body).close_requested;
        // Counted after both modals have run: 0 means that one of them consumed the press, 1 that
        // it is left for the popup.
        escapes_left = ctx.input().count_presses(gui::Key::Escape, gui::Modifiers::none());
    };
    h.frames(3, scene);
    h.key(gui::Key::Escape).frame(scene);
    EXPECT_FALSE(first_closed);
    EXPECT_TRUE(second_closed);
    EXPECT_EQ(escapes_left, 0u);

    popup = true;
    // One frame with the popup open and no key, so it is already there when Escape arrives.
    h.frame(scene);
    h.key(gui::Key::Escape).frame(scene);
    EXPECT_FALSE(first_closed);
    EXPECT_FALSE(second_closed);
    EXPECT_EQ(escapes_left, 1u);
}

TEST(ModalDialog, PresentImmediatelyDiscardsItsSizingPassAndShowsAtFinalSize) {
    Harness h;
    use_exact_text(h.ctx());
    h.viewport({.content_rect = gui::Rect::from_min_size({0, 0}, {600, 400})});
    kit::ModalOutcome out;
    std::vector<float> content_opacity;
    const auto scene = [&](gui::Context& ctx) {
        Modal m = Modal::create(gui::WidgetId::from_key("startup"), "Welcome", "Close");
        m.present_immediately = true;
        m.width(300);
        out = m.show(ctx, [&](gui::Ui& ui) {
            ui.allocate_exact_space({120, 80});
            // Gathers one value per pass. The sizing pass adds an entry as well, so the check
            // below reads the last one, from the pass that was presented.
            content_opacity.push_back(ui.painter().opacity());
            return false;
        });
    };
    h.frame(scene);
    EXPECT_TRUE(h.discarded_with(modal::kPresentReason));
    const gui::Rect first = out.rect;
    // At least two passes within the first frame: one to measure, then one to present.
    EXPECT_GE(h.ctx().cumulative_pass(), 2u);
    EXPECT_EQ(first.width(), 300.0f);
    EXPECT_EQ(first.center(), (gui::Vec2{300, 200}));
    ASSERT_FALSE(content_opacity.empty());
    EXPECT_EQ(content_opacity.back(), 1.0f);
    h.frame(scene);
    EXPECT_TRUE(h.no_discard());
    // An unchanged rectangle in the next frame proves that the first one presented was already the
    // final size, with no visible jump.
    EXPECT_EQ(out.rect, first);
}

TEST(ModalDialog, FooterHeightConvergesOneFrameLater) {
    Dialog d;
    d.footer = true;
    d.footer_height = 10.0f;  // band 10 + 24 high: stored as the floor of 54
    d.settle();
    // While the footer stays at the floor no height is stored, so the absent entry is the expected
    // state here.
    EXPECT_TRUE(d.h.memory_absent<float>(d.id.with("footer-height")));
    // The band adds 24 to the 46 of content, and one more point makes the 71 that is stored.
    d.footer_height = 46.0f;  // band 70, M = 71
    d.h.frame(std::ref(d));
    EXPECT_TRUE(d.h.memory_is(d.id.with("footer-height"), 71.0f));
    // The new height is learned while the frame is being laid out, so another frame has to be
    // requested to make use of it.
    EXPECT_TRUE(repaint_asked(d.h));
    d.h.frame(std::ref(d));
    EXPECT_TRUE(d.out.body_result);
}

}  // namespace
