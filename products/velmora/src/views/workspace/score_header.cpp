/*
 * Draws the row above the score and holds the small rules for zooming and following the staff. The
 * row shows the chord at the playhead, the key if there is one and, when not compact, the split
 * badge; the space left over goes to a strip drawn by the caller's callback. Clicks change nothing
 * in the project: they leave a chord edit request or an open flag in the view state.
 */
#include <algorithm>
#include <cmath>

#include "velmora/app/command_line.hpp"
#include "velmora/app/views/score/score_panel.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/app/views/workspace/toolbar.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::app::score_panel {
namespace {

// Zoom is kept in tenths of a percent, as the status strip divides it by 10: 550 reads as 55 % and
// 2400 as 240 %. The status strip repeats both limits as plain numbers, so change them together.
constexpr std::uint16_t kZoomMin = 550;
constexpr std::uint16_t kZoomMax = 2400;

}  // namespace

// Keeps the edit inside the project. With an end at 1920, a playhead resting on 1920 gives 1919.
// An empty project returns early because 0 - 1 would wrap to a huge tick.
std::uint64_t chord_edit_tick(const project::Project& project, std::uint64_t playhead_tick) {
    if (project.end_tick == 0) return 0;
    return std::min(project.end_tick - 1, playhead_tick);
}

void header(gui::Ui& row, const HeaderInput& input) {
    const project::Project& project = input.project;
    ViewState& view = input.view;
    const kit::i18n::Language language = view.language;
    row.set_item_spacing({6.0f, row.item_spacing().y});

    const project::Chord* chord = project.chord_at(input.playhead_tick);
    const std::string chord_text = chord != nullptr ? chord->label : std::string(product_text(language, "score.chord_empty"));
    kit::Button chord_button = kit::Button::ghost(chord_text);
    chord_button.id_source = "velm-chord-at-playhead";
    chord_button.size = 1;
    chord_button.leading_icon = vantle::icons::kBeamedNotes;
    chord_button.selected = chord != nullptr;
    const gui::Response c = chord_button.ui(row);
    gui::hover_tooltip(c, product_text(language, "harmony.edit_at_playhead"));
    // A click during a job is ignored. Without a chord at the playhead the request starts with an
    // empty label.
    if (c.clicked && !input.vc.job)
        view.chord_edit = ChordEditRequest{chord_edit_tick(project, input.playhead_tick), chord != nullptr ? chord->label : ""};

    if (const std::optional<std::string> key = status_bar::key_text(project, language))
        kit::label(row, *key, gui::FontId::proportional(11.5f), input.theme.muted_text);

    if (!input.compact) {
        const std::string pitch = pitch_label(project.split);
        const kit::i18n::PlaceholderArg arg{"pitch", pitch};
        const std::string text = kit::i18n::format_text(product_text(language, "score.split_badge"), std::span(&arg, 1));
        kit::Button badge = kit::Button::ghost(text);
        badge.id_source = "velm-split-badge";
        badge.size = 1;
        const gui::Response b = badge.ui(row);
        gui::hover_tooltip(b, product_text(language, "analysis.split_hint"));
        if (b.clicked) view.settings_open = true;
    }

    // The strip is laid out from the right edge inwards in whatever width the items before it
    // left. It is committed after the callback has drawn, and the callback may be unset.
    gui::Ui rest = row.child_at_cursor("velm-score-strip", gui::Layout::right_to_left().with_cross(gui::Align::center));
    if (input.view_strip) input.view_strip(rest);
    row.commit_child(rest);
}

std::uint16_t zoom_after(std::uint16_t zoom, float factor) {
    const double base = std::clamp<double>(zoom, kZoomMin, kZoomMax);
    const double next = std::round(static_cast<double>(factor) * base);
    if (!(next >= kZoomMin)) return kZoomMin;
    return static_cast<std::uint16_t>(std::min<double>(next, kZoomMax));
}

// Returns true if a zoom gesture over the pane was applied, and leaves the input untouched
// otherwise.
bool take_staff_zoom(gui::Ui& ui, gui::Rect pane, ViewState& view) {
    gui::Context& ctx = ui.ctx();
    const std::optional<gui::Vec2> pointer = ctx.pointer().latest_position;
    if (!pointer || !pane.contains(*pointer)) return false;
    const float factor = ctx.input().zoom_delta();
    // Written as a negation so that a NaN factor counts as no zoom, like one within 0.0001 of 1.
    if (!(std::abs(factor - 1.0f) > 0.0001f)) return false;
    // Takes the zoom events out of the input so that code reading it later does not apply the same
    // gesture again.
    ctx.input().consume_if([](const gui::Event& e) { return std::holds_alternative<gui::ZoomEvent>(e); });
    view.score_zoom = zoom_after(view.score_zoom, factor);
    ctx.request_repaint();
    return true;
}

// A selected note makes the staff follow while playback is stopped; during playback the flag alone
// decides.
bool staff_follows(bool follow_flag, bool note_selected, bool playing) {
    return follow_flag || (note_selected && !playing);
}

}  // namespace velmora::app::score_panel
