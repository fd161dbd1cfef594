/*
 * Decides when a view should follow a new target, and turns paging keys into scrolling.
 * FollowState keeps the last target and rounded width between calls. keyboard_paging checks modal
 * layer and focus before it reads keys, because reading consumes them.
 */
#include "velmora/kit/scroll_paging.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/gui/area.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/scroll_area.hpp"

namespace velmora::kit {

// Returns true once per new target, and again after a width change. Widths 300.2 and 300.4 both
// round to 300; 300.6 triggers again. The width is recorded even while disabled.
bool FollowState::retarget(FollowState& s, bool enabled, std::uint64_t target, float width) {
    const auto w = static_cast<std::int32_t>(std::isfinite(width) ? std::lround(width) : 0);
    if (!s.has_width || w != s.width) {
        s.width = w;
        s.has_width = true;
        s.has_target = false;
    }
    if (!enabled || (s.has_target && s.target == target)) return false;
    s.target = target;
    s.has_target = true;
    return true;
}

namespace scroll {

PagingPresses read_paging_presses(gui::Context& ctx) {
    gui::InputState& input = ctx.input();
    const auto take = [&](gui::Key key) { return input.consume_key(gui::Modifiers::none(), key) > 0; };
    PagingPresses p;
    p.page_down = take(gui::Key::PageDown);
    p.page_up = take(gui::Key::PageUp);
    p.home = take(gui::Key::Home);
    p.end = take(gui::Key::End);
    return p;
}

bool above_modal(gui::Context& ctx, const gui::Ui& ui) { return gui::areas(ctx).at_or_above_topmost_modal(ui.layer()); }

void keyboard_paging(gui::Ui& ui) {
    gui::Context& ctx = ui.ctx();
    if (!above_modal(ctx, ui) || !gui::interaction(ctx).focused().is_none()) return;
    const gui::WidgetId* area = ui.tag<gui::WidgetId>(gui::kScrollAreaTag);
    // Moves 90% of the visible height, so a view 400 high scrolls 360 and keeps some context. Home
    // and End use the whole content height, enough from any position.
    const float page = std::max(ui.clip_rect().height() * 0.9f, 1.0f);
    const gui::ScrollState state = area ? ctx.memory().get_or_default<gui::ScrollState>(*area) : gui::ScrollState{};
    const float content = std::max(state.content_size.y, page);
    const PagingPresses p = read_paging_presses(ctx);
    float delta = 0.0f;  // positive moves the content down, towards its top
    if (p.page_down) delta = -page;
    else if (p.page_up) delta = page;
    else if (p.home) delta = content;
    else if (p.end) delta = -content;
    if (delta != 0.0f && area != nullptr) gui::scroll_by(ctx, *area, {0.0f, -delta});
}

}  // namespace scroll
}  // namespace velmora::kit
