// Per-id memory over a long scripted session: the pointer sweeps the whole workspace, the
// wheel scrolls and zooms over every pane, and the entries kept after 10,000 frames are
// those kept after the first 100 (a widget whose id changes each frame would pile up).
// A second script zooms in more often than out over each pane while the playhead walks
// through the chords, so the zoom readouts and the chord at the playhead show ever new
// texts: widgets keyed by such a text would keep one entry per text.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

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

engine::Session session_with_chords() {
    engine::Session session = session_with_notes();
    project::Project p = session.project();
    static constexpr const char* kLabels[] = {"C", "Dm7", "Em", "F", "G7", "Am", "Bdim", "Cmaj7",
                                              "D7", "E7", "Fm", "Gsus4", "Ab", "Bb", "A7", "F#m"};
    for (std::uint64_t i = 0; i < 48; ++i)
        p.chords.push_back({i * 960, i * 960 + 960, kLabels[i % std::size(kLabels)], 0.9f});
    return engine::Session(std::move(p), {});
}

std::size_t entries(const gui::Context& ctx) {
    return ctx.memory().temporary_count() + ctx.memory().persisted_count();
}

// The workspace at 1440 × 900 with the fixed fonts over a session, the start screen closed.
struct MemoryWorkspace {
    test::AppFixture f{workspace::root_layout};

    explicit MemoryWorkspace(engine::Session session) {
        workspace::test::install_fixed_fonts(f.h.ctx());
        gui::ViewportInfo info;
        info.content_rect = gui::Rect::from_min_size({}, {1440.0f, 900.0f});
        f.h.viewport(info);
        f.app->replace_document(std::move(session), project::Patch::Acoustic, std::nullopt, false);
        f.app->view_mut().start_screen_open = false;
    }
    // Frame `i` of a sweep of the whole window every 50 frames.
    void sweep(int i) {
        const double phase = static_cast<double>(i % 50) / 50.0 * 6.283185307179586;
        f.h.move_to({static_cast<float>(720.0 + 700.0 * std::sin(phase)),
                     static_cast<float>(450.0 + 430.0 * std::sin(2.0 * phase + 0.5))});
    }
    // `before` runs ahead of the logic step on the first pass.
    void frame(const std::function<void(gui::Context&)>& before = {}) {
        f.h.frame([&](gui::Context& ctx) {
            if (ctx.pass_index() == 0) {
                if (before) before(ctx);
                f.app->logic_step(ctx);
            }
            f.app->ui_step(ctx);
        });
    }
    std::size_t entries() { return app::entries(f.h.ctx()); }
};

TEST(FrameMemory, EntriesStayFlatOverLongScriptedSessions) {
    MemoryWorkspace w(session_with_notes());
    std::size_t after_100 = 0;
    for (int i = 1; i <= 10'000; ++i) {
        // The first 100 frames go round twice; the wheel turns back halfway so the scroll and
        // zoom swing within the same range.
        w.sweep(i);
        const float sign = (i % 50) < 25 ? 1.0f : -1.0f;
        if (i % 5 == 0) w.f.h.wheel({0.0f, sign});
        if (i % 25 == 5 || i % 25 == 15) w.f.h.zoom(sign > 0 ? 1.1f : 1.0f / 1.1f);
        w.frame();
        if (i == 100) after_100 = w.entries();
    }
    EXPECT_GT(after_100, 0u);
    EXPECT_EQ(w.entries(), after_100);
}

TEST(FrameMemory, UnbalancedZoomAndAWalkingPlayheadKeepEntriesToWhatIsShown) {
    MemoryWorkspace w(session_with_chords());
    const double length = w.f.app->session().project().end_seconds();

    // Over the score, the roll, the waveform and the score's right half in turn: three
    // zooms in for every zoom out, so the zoom keeps climbing to its limit.
    static constexpr gui::Vec2 kZoomSpots[] = {{700, 380}, {500, 700}, {700, 120}, {1100, 330}};
    std::size_t after_200 = 0;
    std::size_t most = 0;
    for (int i = 1; i <= 3'000; ++i) {
        w.sweep(i);
        if (i % 10 == 3) {
            w.f.h.move_to(kZoomSpots[(i / 10) % 4]);
            w.f.h.zoom((i / 40) % 4 == 3 ? 1.0f / 1.1f : 1.1f);
        }
        w.frame([&](gui::Context& ctx) {
            if (i % 7 == 0) w.f.app->apply_command(cmd::Seek{std::fmod(i * 0.37, length)}, ctx);
        });
        most = std::max(most, w.entries());
        if (i == 200) after_200 = w.entries();
    }
    const std::size_t last = w.entries();
    const ViewState& view = w.f.app->view();
    std::printf("per-id entries: %zu after 200 frames, at most %zu, %zu after 3000; score zoom %u, roll zoom %.2f\n",
                after_200, most, last, static_cast<unsigned>(view.score_zoom), static_cast<double>(view.roll.zoom));
    EXPECT_GT(view.score_zoom, 1000) << "the script zooms the score";
    EXPECT_GT(view.roll.zoom, 1.0f) << "the script zooms the roll";
    EXPECT_EQ(last, after_200);
    EXPECT_LE(most, after_200 + 1) << "only the staff's zoom anchor comes and goes while a zoom settles";
}

}  // namespace
}  // namespace velmora::app
