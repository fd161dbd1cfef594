// The window sleeps until input or a repaint request wakes it, so a frame whose input
// changes what is shown must ask for the frame that shows it. A key pressed and released
// within one frame brings no second frame of its own: a dialog closed by Escape stayed on
// screen (and in the accessibility tree) until the next input.
#include <cmath>
#include <string_view>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "velmora/app/views/workspace/page.hpp"
#include "workspace_fixture.hpp"

namespace velmora::app {
namespace {

struct SleepingWindow {
    test::AppFixture f{workspace::root_layout};

    SleepingWindow() {
        workspace::test::install_fixed_fonts(f.h.ctx());
        gui::ViewportInfo info;
        info.content_rect = gui::Rect::from_min_size({}, {1440.0f, 900.0f});
        f.h.viewport(info);
        f.app->view_mut().start_screen_open = false;
        frame();
        idle();
    }
    void frame() {
        f.h.ctx().repaint_signal()->take_due(f.h.clock().now_seconds());
        f.h.frame([&](gui::Context& ctx) {
            if (ctx.pass_index() == 0) f.app->logic_step(ctx);
            f.app->ui_step(ctx);
        });
    }
    // Frames as the shell runs them without input: only those asked for within a second;
    // the number run.
    int idle() {
        int run = 0;
        for (; run < 600; ++run) {
            const double now = f.h.clock().now_seconds();
            const double due = f.h.ctx().repaint_signal()->deadline();
            if (!(due <= now + 1.0)) break;
            if (due > now) f.h.step(due - now);
            frame();
        }
        return run;
    }
    bool dialog_shown() const {
        for (const gui::AccessNode& n : f.h.tree().nodes())
            if (n.role == gui::AccessRole::Dialog) return true;
        return false;
    }
};

TEST(DialogRepaint, EscapePressedAndReleasedInOneFrameClosesTheDialogOnScreen) {
    struct Case {
        std::string_view name;
        bool ViewState::*open;
    };
    for (const Case c : {Case{"settings", &ViewState::settings_open}, Case{"about", &ViewState::about_open},
                         Case{"shortcuts", &ViewState::shortcuts_open}}) {
        SCOPED_TRACE(c.name);
        SleepingWindow w;
        w.f.app->view_mut().*c.open = true;
        w.frame();
        w.idle();
        ASSERT_TRUE(w.dialog_shown());
        w.f.h.key_press(gui::Key::Escape).key_release(gui::Key::Escape);
        w.frame();
        EXPECT_FALSE(w.f.app->view().*c.open);
        const int after = w.idle();
        EXPECT_FALSE(w.dialog_shown()) << "still drawn after " << after << " frames asked for";
    }
}

}  // namespace
}  // namespace velmora::app
