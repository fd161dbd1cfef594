// Per-id memory over a long scripted session: the pointer sweeps the whole workspace, the
// wheel scrolls and zooms over every pane, and the entries kept after 10,000 frames are
// those kept after the first 100 (a widget whose id changes each frame would pile up).
#include <cmath>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "velmora/app/views/workspace/page.hpp"
#include "workspace_fixture.hpp"

namespace velmora::app {
namespace {

engine::Session session_with_notes() {
    project::Project p = project::Project::create("Memory");
    for (std::uint64_t i = 0; i < 96; ++i) {
        project::Note n;
        n.start = i * 480;
        n.end = n.start + 600;
        n.pitch = static_cast<std::uint8_t>(48 + (i * 7) % 36);
        n.velocity = 70;
        n.hand = n.pitch < 60 ? project::Hand::Left : project::Hand::Right;
        p.add_note(n);
    }
    p.normalize_notes();
    return engine::Session(std::move(p), {});
}

std::size_t entries(const gui::Context& ctx) {
    return ctx.memory().temporary_count() + ctx.memory().persisted_count();
}

TEST(FrameMemory, EntriesStayFlatOverLongScriptedSessions) {
    test::AppFixture f(workspace::root_layout);
    workspace::test::install_fixed_fonts(f.h.ctx());
    gui::ViewportInfo info;
    info.content_rect = gui::Rect::from_min_size({}, {1440.0f, 900.0f});
    f.h.viewport(info);
    f.app->replace_document(session_with_notes(), project::Patch::Acoustic, std::nullopt, false);
    f.app->view_mut().start_screen_open = false;

    std::size_t after_100 = 0;
    for (int i = 1; i <= 10'000; ++i) {
        // One sweep of the window every 50 frames, so the first 100 go round twice; the wheel
        // turns back halfway so the scroll and zoom swing within the same range.
        const double phase = static_cast<double>(i % 50) / 50.0 * 6.283185307179586;
        f.h.move_to({static_cast<float>(720.0 + 700.0 * std::sin(phase)),
                     static_cast<float>(450.0 + 430.0 * std::sin(2.0 * phase + 0.5))});
        const float sign = (i % 50) < 25 ? 1.0f : -1.0f;
        if (i % 5 == 0) f.h.wheel({0.0f, sign});
        if (i % 25 == 5 || i % 25 == 15) f.h.zoom(sign > 0 ? 1.1f : 1.0f / 1.1f);
        f.h.frame([&](gui::Context& ctx) {
            if (ctx.pass_index() == 0) f.app->logic_step(ctx);
            f.app->ui_step(ctx);
        });
        if (i == 100) after_100 = entries(f.h.ctx());
    }
    EXPECT_GT(after_100, 0u);
    EXPECT_EQ(entries(f.h.ctx()), after_100);
}

}  // namespace
}  // namespace velmora::app
