/*
 * Draws the score part of the workspace once per frame: a header row, the staff area and, where
 * the height allows, a keyboard strip. Callbacks in Parts may draw the header and the staff;
 * without them the view strip and a plain panel take their place. The staff callback reports what
 * the user did through a ScoreInteraction, which command_for turns into at most one command for
 * the shared list. The staff is drawn before the keyboard, so the key hovered on the strip goes
 * through the context's memory and reaches the staff one frame later.
 */
#include "velmora/app/views/score/score_panel.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/app/views/score/keyboard.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/app/views/workspace/note_inspector.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/enabled_or_greyed.hpp"
#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/score/written_score.hpp"
#include "velmora/staff/zoom.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::app {
namespace {

using gui::Rect;

// The key the strip hovered in the previous frame, for the staff view to mark.
const gui::WidgetId kMarkedKey = gui::WidgetId::from_key("velm-keyboard").with("marked");

// The caller owns the flag behind the button: this shows the state and hands back the response,
// and the caller flips the flag on a click. The hover text is attached to whichever response comes
// back, enabled or greyed.
gui::Response toggle(gui::Ui& row, std::string_view label, std::string_view hover, bool selected, bool enabled) {
    kit::Button b = kit::Button::ghost(label);
    b.size = 1;
    b.selected = selected;
    const gui::Response r = kit::enabled_or_greyed(row, enabled, [&](gui::Ui& in) { return b.ui(in); });
    gui::hover_tooltip(r, hover);
    return r;
}

// The placeholder for a part another view draws.
void plain_panel(gui::Ui& ui, Rect r) {
    const vantle::Theme t = vantle::theme::current(ui);
    ui.painter().rect(r, gui::CornerRadii::same(6), t.panel_surface, {1.0f, t.border});
}

}  // namespace

namespace score_panel {

// A chord whose start the timeline can't locate is left out, so the result can be shorter than
// project.chords and an index into one doesn't fit the other.
std::vector<ChordMark> chord_marks(const project::Project& project, const score::Timeline& timeline, bool shown) {
    std::vector<ChordMark> marks;
    if (!shown) return marks;
    for (const project::Chord& chord : project.chords)
        if (const std::optional<score::TimelinePlace> place = timeline.locate(chord.start))
            marks.push_back({chord.label, *place});
    // Ordered by index, then by offset within it: index 1 with offset 5 comes before index 2 with
    // offset 0. The stable sort keeps chords at the same place in project order.
    std::stable_sort(marks.begin(), marks.end(), [](const ChordMark& a, const ChordMark& b) {
        return a.place.index != b.place.index ? a.place.index < b.place.index : a.place.offset < b.place.offset;
    });
    return marks;
}

// A score entry is resolved in two steps, entry to note id through the session and id to note in
// the project, and either step can fail. Seeking, playing and stepping then give no command at
// all.
std::optional<WorkspaceCommand> command_for(const ScoreInteraction& interaction, const engine::Session& session) {
    const project::Project& project = session.project();
    const auto note_of = [&](std::uint64_t entry) -> const project::Note* {
        const std::optional<std::uint64_t> id = engine::Session::score_entry(session.score(), entry);
        return id ? project.note_by_id(*id) : nullptr;
    };
    const auto seconds_of = [&](const project::Note& n) { return project.clock.seconds_at_tick(n.start); };
    return std::visit(
        [&](const auto& i) -> std::optional<WorkspaceCommand> {
            using I = std::decay_t<decltype(i)>;
            if constexpr (std::is_same_v<I, interaction::NoteClicked>) {
                const project::Note* n = i.entry ? note_of(*i.entry) : nullptr;
                // Unlike the other note cases, a click that resolves to no note still gives a
                // command: SelectNote without an id, so the workspace hears that nothing is
                // selected.
                return cmd::SelectNote{n != nullptr ? std::optional(n->id) : std::nullopt};
            } else if constexpr (std::is_same_v<I, interaction::StepInKey>) {
                if (const project::Note* n = note_of(i.entry))
                    return cmd::Edit{engine::edit::StepNoteInKey{n->id, i.direction}};
            } else if constexpr (std::is_same_v<I, interaction::SeekTo>) {
                if (const project::Note* n = note_of(i.entry)) return cmd::Seek{seconds_of(*n)};
            } else if constexpr (std::is_same_v<I, interaction::PlayFrom>) {
                if (const project::Note* n = note_of(i.entry)) return cmd::PlayFrom{seconds_of(*n)};
            } else if constexpr (std::is_same_v<I, interaction::SeekToTick>) {
                // The tick cases need no note lookup, so they give a command for whatever tick
                // they carry.
                return cmd::Seek{project.clock.seconds_at_tick(i.tick)};
            } else if constexpr (std::is_same_v<I, interaction::PlayFromTick>) {
                return cmd::PlayFrom{project.clock.seconds_at_tick(i.tick)};
            }
            // Reached by an empty interaction and by the cases above whose note was not found.
            return std::nullopt;
        },
        interaction);
}

// There is room when at least 250 units remain below the header and one gap; exactly 250 passes.
// Whether the keyboard is switched on plays no part, so toggling it doesn't alter the answer.
bool has_room(float available_height, float item_spacing) {
    return available_height - kHeaderHeight - item_spacing >= 250.0f;
}

}  // namespace score_panel

namespace view_strip {

void show(gui::Ui& area, ViewState& view, bool room) {
    const kit::i18n::Language language = view.language;
    // Only the horizontal gap is tightened; the vertical one keeps the area's value.
    area.set_item_spacing({4.0f, area.item_spacing().y});
    const auto text = [&](std::string_view key) { return product_text(language, key); };
    // Drawn from the right: the chords toggle, the keyboard toggle, then the zoom row.
    if (toggle(area, text("harmony.on_score"), text("help.toggle_chords"), view.score_chords_shown, true).clicked)
        view.score_chords_shown = !view.score_chords_shown;
    // Without room the toggle is greyed and drawn as off, yet live_keyboard_shown keeps its value,
    // so the strip comes back by itself once the panel is tall enough again.
    if (toggle(area, text("view.keyboard"), text("help.toggle_keyboard"), room && view.live_keyboard_shown, room)
            .clicked &&
        room)
        view.live_keyboard_shown = !view.live_keyboard_shown;

    // The kit's zoom row: zoom out, the percentage (resets to 100 %), zoom in, in that order on
    // screen although this area runs from the right.
    staff::zoom_controls(area, view.score_zoom, text("score.zoom_reset"));
}

}  // namespace view_strip

namespace workspace {

void score_panel(gui::Ui& area, const ViewContext& vc, ViewState& view, std::vector<WorkspaceCommand>& commands,
                 const score_panel::Parts& parts) {
    if (vc.session == nullptr) return;
    const project::Project& project = vc.session->project();
    const score::WrittenScore& written = vc.session->score();
    gui::Context& ctx = area.ctx();
    const vantle::Theme t = vantle::theme::current(area);

    // Runs before the sizes below are read, so any height it takes from the area is already
    // missing from the room test and the staff height.
    NoteInspector::edit_note(area, vc, view, commands);

    const float spacing = area.item_spacing().y;
    // Measured before the header takes its space, because has_room subtracts the header itself;
    // measured later, the header would count twice.
    const bool room = score_panel::has_room(area.available_size().y, spacing);
    const bool compact = area.available_size().x < score_panel::kCompactBelow;
    // A playhead before zero is treated as zero before it is converted to a tick.
    const std::uint64_t playhead_tick = project.clock.tick_at_seconds(std::max(vc.playhead, 0.0));
    const std::vector<score_panel::ChordMark> chords =
        score_panel::chord_marks(project, written.timeline, view.score_chords_shown);

    // The header row.
    const float width = std::max(area.available_size().x, 1.0f);
    const Rect header_rect = area.allocate_exact_space({width, score_panel::kHeaderHeight});
    {
        gui::Ui row = area.child_in_rect("velm-score-header", header_rect,
                                         gui::Layout::left_to_right().with_cross(gui::Align::center));
        // Intersected with the area's own clip, so a narrow or partly hidden panel doesn't let the
        // row paint outside it.
        row.set_clip_rect(header_rect.intersect(area.clip_rect()));
        // A custom header gets the view strip as a callable and decides where it goes. The
        // callable refers to view, so it is meant for use within this call.
        const auto strip = [&view, room](gui::Ui& ui) { view_strip::show(ui, view, room); };
        if (parts.header) {
            parts.header(row, score_panel::HeaderInput{project, playhead_tick, chords, view, vc, t, compact, room,
                                                       strip});
        } else {
            gui::Ui right = row.child_in_rect("velm-view-strip", header_rect,
                                              gui::Layout::right_to_left().with_cross(gui::Align::center));
            strip(right);
        }
    }

    // The staff area.
    const bool keyboard = room && view.live_keyboard_shown;
    float h = area.available_size().y;
    // The strip and the gap before it come off first. With 400 units left and a gap of 8, the
    // staff gets 392 less the strip's height.
    if (keyboard) h -= spacing + score_keyboard::kStripHeight;
    // The staff never gets less than 120 units, so in a very short panel it asks for more height
    // than the area has left.
    const Rect staff_rect = area.allocate_exact_space({width, std::max(h, 120.0f)});
    score_panel::ScoreInteraction interaction;
    if (parts.staff_area) {
        gui::Ui pane = area.child_in_rect("velm-staff-area", staff_rect, gui::Layout::top_down());
        pane.set_clip_rect(staff_rect.intersect(area.clip_rect()));
        const std::optional<std::uint8_t> marked = ctx.memory().get_or_default<std::optional<std::uint8_t>>(kMarkedKey);
        // The callback answers through interaction, the local that command_for reads once the
        // callback has returned.
        score_panel::ScoreViewModel model{view.score_follows_playback, commands, view, project, *vc.session,
                                          chords, vc, t.panel_surface, t.dark, written.timeline.locate(playhead_tick),
                                          keyboard ? marked : std::nullopt, interaction};
        parts.staff_area(pane, model);
    } else {
        plain_panel(area, staff_rect);
    }
    if (std::optional<WorkspaceCommand> c = score_panel::command_for(interaction, *vc.session))
        commands.push_back(std::move(*c));

    std::optional<std::uint8_t> hovered;
    if (keyboard) hovered = score_keyboard::show(area, vc, view, commands);
    // Stored even when no strip was drawn, which clears the mark; otherwise the old key would be
    // marked again for a frame when the keyboard returns.
    ctx.memory().insert(kMarkedKey, hovered);
}

}  // namespace workspace
}  // namespace velmora::app
