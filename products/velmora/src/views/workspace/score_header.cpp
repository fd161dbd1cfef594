#include <algorithm>
#include <cmath>

#include "velmora/app/command_line.hpp"
#include "velmora/app/views/workspace/toolbar.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::app::score_panel {
namespace {

constexpr std::uint16_t kZoomMin = 550;
constexpr std::uint16_t kZoomMax = 2400;

}  // namespace

std::uint64_t chord_edit_tick(const project::Project& project, double playhead) {
    const std::uint64_t tick = project.clock.tick_at_seconds(playhead);
    if (project.end_tick == 0) return 0;
    return std::min(project.end_tick - 1, tick);
}

void header(gui::Ui& ui, const ViewContext& vc, ViewState& view, float panel_width,
            const std::function<void(gui::Ui&)>& view_strip) {
    if (vc.session == nullptr) return;
    const project::Project& project = vc.session->project();
    const kit::i18n::Language language = view.language;
    ui.set_item_spacing({6.0f, ui.item_spacing().y});

    const std::uint64_t tick = project.clock.tick_at_seconds(vc.playhead);
    const project::Chord* chord = project.chord_at(tick);
    const std::string chord_text = chord != nullptr ? chord->label : shell_text(language, "score.chord_empty");
    kit::Button chord_button = kit::Button::ghost(chord_text);
    chord_button.size = 1;
    chord_button.leading_icon = 115;
    chord_button.selected = chord != nullptr;
    const gui::Response c = chord_button.ui(ui);
    gui::hover_tooltip(c, shell_text(language, "harmony.edit_at_playhead"));
    if (c.clicked && !vc.job)
        view.chord_edit = ChordEditRequest{chord_edit_tick(project, vc.playhead), chord != nullptr ? chord->label : ""};

    if (const std::optional<std::string> key = status_bar::key_text(project, language)) {
        const vantle::Theme t = vantle::theme::current(ui);
        kit::label(ui, *key, gui::FontId::proportional(11.5f), t.muted_text);
    }

    if (panel_width >= kSplitBadgeWidth) {
        const std::string pitch = pitch_label(project.split);
        const kit::i18n::PlaceholderArg arg{"pitch", pitch};
        const std::string text = kit::i18n::format_text(shell_text(language, "score.split_badge"), std::span(&arg, 1));
        kit::Button badge = kit::Button::ghost(text);
        badge.size = 1;
        const gui::Response b = badge.ui(ui);
        gui::hover_tooltip(b, shell_text(language, "analysis.split_hint"));
        if (b.clicked) view.settings_open = true;
    }

    gui::Ui rest = ui.child_at_cursor("velm-score-strip", gui::Layout::right_to_left().with_cross(gui::Align::center));
    if (view_strip) view_strip(rest);
    ui.commit_child(rest);
}

std::uint16_t zoom_after(std::uint16_t zoom, float factor) {
    const double base = std::clamp<double>(zoom, kZoomMin, kZoomMax);
    const double next = std::round(static_cast<double>(factor) * base);
    if (!(next >= kZoomMin)) return kZoomMin;
    return static_cast<std::uint16_t>(std::min<double>(next, kZoomMax));
}

bool take_staff_zoom(gui::Ui& ui, gui::Rect pane, ViewState& view) {
    gui::Context& ctx = ui.ctx();
    const std::optional<gui::Vec2> pointer = ctx.pointer().latest_position;
    if (!pointer || !pane.contains(*pointer)) return false;
    const float factor = ctx.input().zoom_delta();
    if (!(std::abs(factor - 1.0f) > 0.0001f)) return false;
    ctx.input().consume_if([](const gui::Event& e) { return std::holds_alternative<gui::ZoomEvent>(e); });
    view.score_zoom = zoom_after(view.score_zoom, factor);
    ctx.request_repaint();
    return true;
}

bool staff_follows(bool follow_flag, bool note_selected, bool playing) {
    return follow_flag || (note_selected && !playing);
}

}  // namespace velmora::app::score_panel
