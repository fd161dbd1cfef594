#pragma once

#include <gtest/gtest.h>

#include "pane_fixture.hpp"
#include "velmora/app/views/workspace/toolbar.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/app/state/theme_sync.hpp"

namespace velmora::app::test {

using gui::Rect;
using kit::i18n::Language;

inline pcm::RecordingSet one_second_recording() {
    pcm::AudioBuffer audio;
    audio.sample_rate = 48000;
    audio.samples.assign(48000, 0.25f);
    pcm::RecordingSet set;
    set.original = pcm::WaveformOverview::from_audio(std::move(audio));
    return set;
}

// One region of a given size in a harness frame, for the views that draw into a region.
struct Region {
    Region() {
        use_fixed_fonts(h.ctx());
        gui::ViewportInfo info;
        info.content_rect = Rect::from_min_size({}, {2400.0f, 600.0f});
        h.viewport(info);
        vc.session = &session;
    }
    // Runs `body` in a region `width` wide: a left-to-right row 28 high, or a top-down area
    // `height` high when one is given.
    template <class Body>
    const gui::FrameOutput& frame(float width, Body&& body, std::optional<float> height = std::nullopt) {
        return h.frame([&](gui::Context& ctx) {
            theme::sync_frame(view.appearance, ctx);
            const Rect r = Rect::from_min_size({0.0f, 40.0f}, {width, height.value_or(28.0f)});
            gui::Ui ui(ctx, gui::WidgetId::from_key("region"), r);
            const gui::Layout layout =
                height ? gui::Layout::top_down() : gui::Layout::left_to_right().with_cross(gui::Align::center);
            gui::Ui row = ui.child_in_rect("row", r, layout);
            ViewState copy = view;
            CommandList pass;
            body(row, copy, pass);
            if (ctx.will_discard()) return;
            view = std::move(copy);
            commands = std::move(pass);
        });
    }
    bool shows(std::string_view label) const { return h.find(label) != nullptr; }
    // Draws the top row, clicks the control labelled `label` and draws the row again; false
    // when no such control was shown.
    bool click_in_row(std::string_view label, float width = 1400.0f) {
        const auto draw = [&](gui::Ui& row, ViewState& v, CommandList& c) { transport_bar::row(row, vc, v, c); };
        frame(width, draw);
        const gui::AccessNode* node = h.find(label);
        if (node == nullptr) return false;
        h.click(node->rect.center());
        frame(width, draw);
        return true;
    }

    gui::testing::Harness h;
    engine::Session session{project::Project::create("Study"), {}};
    ViewState view = ViewState::create(Appearance::Dark, Language::English);
    ViewContext vc;
    CommandList commands;
};

}  // namespace velmora::app::test
