/*
 * Lays out the workspace page through a test harness, so that a test can feed input and read back
 * what the page did. Page owns the session, view state and slots; a test queues input on the
 * harness, calls frame(), then reads the view, the pane rectangles and the commands. The commands
 * are those of the last kept layout pass, so they must be read before the next frame replaces
 * them.
 */
#pragma once

#include <cmath>

#include <gtest/gtest.h>

#include "pane_fixture.hpp"
#include "velmora/app/state/theme_sync.hpp"
#include "velmora/app/views/workspace/page.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/kit/components/status.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/kit/window_chrome.hpp"
#include "velmora/window/frame_driver.hpp"

namespace velmora::app::workspace::test {

using gui::Rect;
using gui::Vec2;
using kit::i18n::Language;

inline constexpr double kTicksPerSecond = 1920.0;  // 960 per quarter at 120 BPM

// Cuts down to a whole tick: tick(2.0) is 3840. Negative seconds do not fit the unsigned result.
inline std::uint64_t tick(double seconds) { return static_cast<std::uint64_t>(seconds * kTicksPerSecond); }

// One fixed-advance font for every family, so text sizes are known.
inline void install_fixed_fonts(gui::Context& ctx) { app::test::use_fixed_fonts(ctx); }

// The commands of one kind, in order.
template <class C>
std::vector<C> commands_of(const Commands& commands) {
    return app::test::pushed<C>(commands);
}

// The page at 1440 × 900 over a 16 s project, with the pane slots recording their rectangles.
struct Page {
    Page() {
        install_fixed_fonts(h.ctx());
        resize({1440.0f, 900.0f});
        // The context points into this object, and the slot lambdas below capture this, so a Page
        // must stay where it was built.
        vc.session = &session;
        slots.score_panel = [this](gui::Ui& ui, const ViewContext&, Shared) { score = ui.max_rect(); };
        slots.piano_roll = [this](gui::Ui& ui, const ViewContext&, Shared) { roll = ui.max_rect(); };
        slots.mixer = [this](gui::Ui& ui, const ViewContext&, Shared) { mixer = ui.max_rect(); };
    }
    void resize(Vec2 size, bool maximized = false) {
        gui::ViewportInfo info;
        info.content_rect = Rect::from_min_size({}, size);
        info.maximized = maximized;
        h.viewport(info);
    }
    const gui::FrameOutput& frame() {
        return h.frame([&](gui::Context& ctx) {
            theme::sync_frame(view.appearance, ctx);
            ViewState copy = view;
            Commands pass = root_layout_with(ctx, vc, copy, slots);
            // A discarded pass leaves view and commands as they were; working on a copy keeps its
            // changes out of the next pass.
            if (ctx.will_discard()) return;
            view = std::move(copy);
            commands = std::move(pass);
        });
    }
    Rect node_rect(std::string_view label) const {
        const gui::AccessNode* n = h.find(label);
        // A missing label gives a rectangle that is not positive, which tests can check before
        // clicking its centre.
        return n != nullptr ? n->rect : Rect::nothing();
    }
    // Press at `from`, move to `to` over a few frames, release there.
    void drag(Vec2 from, Vec2 to, gui::PointerButton button = gui::PointerButton::Primary) {
        h.move_to(from);
        frame();
        h.press(button);
        frame();
        for (int i = 1; i <= 4; ++i) {
            // Goes a quarter of the way per frame, so a drag of 100 px is seen at 25, 50, 75 and
            // 100.
            h.move_to(from + (to - from) * (static_cast<float>(i) / 4.0f));
            frame();
        }
        h.release(button);
        frame();
    }
    template <class C>
    std::vector<C> pushed() const {
        return commands_of<C>(commands);
    }

    gui::testing::Harness h;
    engine::Session session{project::Project::create("Study"), {}};
    ViewState view = ViewState::create(Appearance::Dark, Language::English);
    ViewContext vc;
    Slots slots;
    Commands commands;
    Rect score = Rect::nothing();
    Rect roll = Rect::nothing();
    Rect mixer = Rect::nothing();
};

inline engine::Session session_with_chords() {
    project::Project p = project::Project::create("Chords");
    p.chords.push_back({tick(2.0), tick(4.0), "Am", 0.9f});
    p.chords.push_back({tick(6.0), tick(8.0), "F", 0.9f});
    return engine::Session(std::move(p), {});
}

}  // namespace velmora::app::workspace::test
