/*
 * Draws a one-row strip for changing the single selected note and turns what the user did there
 * into workspace commands. edit_note copies the note with its times in seconds, lets the widgets
 * of note_dialog change that copy, then has command_for compare the copy with the project's note.
 * The project is only read here; changes leave as commands in the caller's list. The copy is made
 * afresh on each call, so the drag remainder that pitch_field keeps in the gui memory is what
 * carries over between frames.
 */
#include "velmora/app/views/workspace/note_inspector.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "velmora/app/command_line.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/drag_value.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/select.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/text.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::app {
namespace {

using gui::Rect;
using gui::Vec2;

constexpr float kRowHeight = 28.0f;
// Lower limit of the length field, in seconds. command_for has its own limit of one tick, which
// holds whatever the field returns.
constexpr double kShortestSeconds = 0.01;
// Semitones per point dragged.
constexpr double kPitchSpeed = 0.1;

// The pitch as a note name, dragged sideways; the part of a semitone not yet used is kept
// under the field's id while the drag lasts, so a slow drag still moves it.
gui::Response pitch_field(gui::Ui& ui, std::uint8_t& pitch, gui::WidgetId id, std::string_view hover) {
    gui::Context& ctx = ui.ctx();
    const std::string shown = pitch_label(pitch);
    const gui::Style& style = ui.style();
    gui::Fonts& fonts = gui::fonts(ctx);
    const auto galley = fonts.layout_no_wrap(shown, style.font(gui::TextStyle::button));
    const Vec2 pad = style.spacing.button_padding;
    // The field grows with the note name but keeps at least 44 points of width, so a short name
    // still leaves something to grab.
    const Vec2 size{std::max(galley->size().x + 2.0f * pad.x, 44.0f),
                    std::max(galley->size().y + 2.0f * pad.y, style.spacing.interact_size.y)};
    gui::Response r = ui.allocate_exact_size(size, gui::Sense::click_and_drag(), id);
    r.on_hover_cursor(gui::CursorIcon::ResizeHorizontal);
    double carried = ctx.memory().get_or_default<double>(id);
    if (r.dragged && r.drag_delta.x != 0.0f) {
        // Three frames of 4 points each carry 0.4, 0.8 and 1.2 semitones; the third moves the
        // pitch by 1 and leaves 0.2. Truncation goes towards zero, so a drag to the left behaves
        // the same way, with -1.2 giving -1 and -0.2.
        carried += static_cast<double>(r.drag_delta.x) * kPitchSpeed;
        const double whole = std::trunc(carried);
        // The whole part is used up even when the clamp below discards it. A drag past either end
        // of the range therefore builds up nothing that must be undone before the pitch moves
        // back.
        carried -= whole;
        // The sum is made in int because a std::uint8_t would wrap when a drag to the left goes
        // below zero.
        const int next = std::clamp(static_cast<int>(pitch) + static_cast<int>(whole), int{project::lowest_pitch},
                                    int{project::highest_pitch});
        if (next != pitch) {
            pitch = static_cast<std::uint8_t>(next);
            r.mark_changed();
        }
    }
    // A leftover fraction must not leak into the next drag, so it is dropped as soon as the field
    // is not being dragged.
    if (!r.dragged) carried = 0.0;
    ctx.memory().insert(id, carried);
    if (ui.painter().is_visible()) {
        const gui::WidgetVisuals& v = ui.widget_visuals(r);
        ui.painter().rect(r.rect, v.corner_radius, v.weak_bg_fill, v.bg_stroke);
        gui::paint_galley(ui.painter(), r.rect.center() - galley->size() * 0.5f, *galley, v.text_colour());
    }
    gui::hover_tooltip(r, hover);
    gui::AccessNode& n = ctx.accessibility().add(id, gui::AccessRole::Slider, hover);
    n.rect = r.rect;
    // Formatted again after the drag, so the accessible value is the new pitch, while the painted
    // name was laid out before it.
    n.value = pitch_label(pitch);
    return r;
}

// Changes value in place. note_dialog can ignore the response, because command_for finds changes
// by comparing values.
gui::Response seconds_field(gui::Ui& ui, double& value, double lo, double hi, gui::WidgetId id,
                            std::string_view name) {
    gui::DragValueOptions o;
    o.min = lo;
    o.max = hi;
    o.speed = 0.01;
    o.decimals = 3;
    o.suffix = " s";
    gui::label(ui, name);
    return gui::drag_value(ui, value, o, id);
}

void action_button(gui::Ui& row, vantle::Icon icon, std::string_view tooltip, const WorkspaceCommand& command,
                   std::vector<WorkspaceCommand>& commands) {
    const kit::IconButton b{tooltip, icon, kit::kNoTone, 2, 0, false};
    if (b.ui(row).clicked) commands.push_back(command);
}

}  // namespace

namespace inspector {

// Start and length are derived from the ticks through the clock. command_for calls this again on
// the unedited note to get its reference values, so both sides of its comparison must come from
// this function.
EditedNote edited_copy(const project::Note& note, const project::ClockData& clock) {
    EditedNote copy{note, clock.seconds_at_tick(note.start), 0.0};
    copy.length_seconds = clock.seconds_at_tick(note.end) - copy.start_seconds;
    return copy;
}

// Returns an edit only when the copy differs from the stored note in something the project keeps,
// and nullopt otherwise, so an idle strip adds no command.
std::optional<WorkspaceCommand> command_for(const EditedNote& shown, const project::Note& note,
                                            const project::ClockData& clock) {
    const EditedNote derived = edited_copy(note, clock);
    project::Note next = shown.note;
    // The id and the ticks come from the stored note; the ticks are replaced below only if a time
    // was edited.
    next.id = note.id;
    next.start = note.start;
    next.end = note.end;
    // Exact comparison works because an untouched field still holds the very double that
    // edited_copy computes from the same note and clock. Skipping the conversion also means that a
    // change of pitch or velocity cannot shift the note through rounding from seconds back to
    // ticks.
    if (shown.start_seconds != derived.start_seconds || shown.length_seconds != derived.length_seconds) {
        // Times that are negative or not finite become 0 before they reach the clock.
        const auto tick = [&](double s) { return clock.tick_at_seconds(std::isfinite(s) ? std::max(s, 0.0) : 0.0); };
        next.start = tick(shown.start_seconds);
        // The end follows from start plus length, so moving the start moves the whole note: start
        // 2.0 and length 0.5 end at the tick for 2.5 s. A length too short to reach the next tick
        // still gives one tick.
        next.end = std::max(tick(shown.start_seconds + shown.length_seconds), next.start + 1);
    }
    // A time edit can land on the same ticks as before, and then there is nothing to send.
    if (next.start == note.start && next.end == note.end && next.pitch == note.pitch &&
        next.velocity == note.velocity && next.hand == note.hand && next.confidence == note.confidence)
        return std::nullopt;
    return cmd::Edit{engine::edit::UpdateNote{next}};
}

void note_dialog(gui::Ui& row, EditedNote& copy, double end_seconds, kit::i18n::Language language,
                 std::vector<WorkspaceCommand>& commands) {
    const gui::WidgetId base = gui::WidgetId::from_key("velm-note");
    gui::Fonts& fonts = gui::fonts(row.ctx());
    gui::label(row, product_text(language, "note.title"), gui::LabelFit::single_line, gui::TextStyle::button);
    pitch_field(row, copy.note.pitch, base.with("pitch"), product_text(language, "note.pitch"));

    const std::array<kit::SelectOption, 2> hands{
        kit::SelectOption{std::nullopt, product_text(language, "note.left")},
        kit::SelectOption{std::nullopt, product_text(language, "note.right")},
    };
    const gui::FontId select_font{13.0f, std::string(gui::kProportional)};
    // The select is as wide as the longer of the two translated labels, so switching hands does
    // not change its width and push the fields after it sideways.
    const float widest = std::max(vantle::text::measure_width(fonts, hands[0].label, select_font),
                                  vantle::text::measure_width(fonts, hands[1].label, select_font));
    std::size_t hand = copy.note.hand == project::Hand::Left ? 0 : 1;
    kit::Select::create("velm-note-staff").width(widest + 38.0f).show_index(row, hand, hands);
    copy.note.hand = hand == 0 ? project::Hand::Left : project::Hand::Right;

    gui::label(row, product_text(language, "note.velocity"));
    double velocity = copy.note.velocity;
    gui::DragValueOptions vo;
    vo.min = 1.0;
    vo.max = 127.0;
    gui::drag_value(row, velocity, vo, base.with("velocity"));
    // The field works on a double; rounding and clamping come before the narrowing cast, so the
    // stored value stays within 1 to 127.
    copy.note.velocity = static_cast<std::uint8_t>(std::clamp(std::lround(velocity), 1L, 127L));

    seconds_field(row, copy.start_seconds, 0.0, std::max(end_seconds, 0.0), base.with("start"),
                  product_text(language, "note.start"));
    // The upper limit is raised to the shortest length, which keeps the range from turning inside
    // out in a project that ends before 0.01 s.
    seconds_field(row, copy.length_seconds, kShortestSeconds, std::max(end_seconds, kShortestSeconds),
                  base.with("length"), product_text(language, "note.length"));

    if (copy.note.confidence) {
        // The finite check comes first because std::clamp passes a NaN through and std::lround has
        // no defined result for it. A confidence of 0.873 is shown as 87 percent.
        const float c = std::isfinite(*copy.note.confidence) ? std::clamp(*copy.note.confidence, 0.0f, 1.0f) : 0.0f;
        const std::string percent =
            kit::i18n::format_percent(language, static_cast<std::uint32_t>(std::lround(100.0f * c)));
        const gui::Response r = gui::label(row, percent);
        gui::hover_tooltip(r, product_text(language, "note.confidence"));
        gui::AccessNode& n = row.ctx().accessibility().add(base.with("confidence"), gui::AccessRole::Label,
                                                           product_text(language, "note.confidence"));
        n.rect = r.rect;
        n.value = percent;
    }
    // Passes the pitch and velocity as edited in this frame, so the audition button plays what the
    // fields now hold.
    note_menu::show(row, language, copy.note.id, copy.note.pitch, copy.note.velocity, commands);
}

}  // namespace inspector

namespace note_menu {

// The buttons only queue commands. Closing sends a selection of no note, and once the context has
// no selected note edit_note stops drawing the strip.
void show(gui::Ui& row, kit::i18n::Language language, std::uint64_t id, std::uint8_t pitch, std::uint8_t velocity,
          std::vector<WorkspaceCommand>& commands) {
    action_button(row, vantle::icons::kCross, product_text(language, "action.close"), cmd::SelectNote{std::nullopt}, commands);
    action_button(row, vantle::icons::kTrash, product_text(language, "action.delete"), cmd::Edit{engine::edit::DeleteNote{id}}, commands);
    action_button(row, vantle::icons::kPlay, product_text(language, "note.audition"), cmd::PreviewNote{pitch, velocity}, commands);
}

}  // namespace note_menu

// Returns whether the strip was drawn, not whether anything changed. It is not drawn without a
// session or a selected note, with more than one note selected, or when the selected id is no
// longer in the project.
bool NoteInspector::edit_note(gui::Ui& area, const ViewContext& vc, ViewState& view,
                              std::vector<WorkspaceCommand>& commands) {
    if (vc.session == nullptr || !vc.selected_note) return false;
    if (vc.selection != nullptr && vc.selection->size() > 1) return false;
    const project::Project& project = vc.session->project();
    const project::Note* note = project.note_by_id(*vc.selected_note);
    if (note == nullptr) return false;

    inspector::EditedNote copy = inspector::edited_copy(*note, project.clock);
    const vantle::Theme t = vantle::theme::current(area);
    gui::Frame frame = gui::Frame::none();
    frame.fill = vantle::theme::mix(t.window_background, t.accent, t.dark ? 0.12f : 0.08f);
    frame.inner_margin = gui::Margin{8.0f, 8.0f, 3.0f, 3.0f};
    frame.show(area, [&](gui::Ui& inner) {
        const float width = std::max(inner.available_size().x, 1.0f);
        const Rect rect = inner.allocate_exact_space({width, kRowHeight});
        gui::Ui row = inner.child_in_rect("velm-note-row", rect,
                                          gui::Layout::left_to_right().with_cross(gui::Align::center));
        // The row has a fixed height and may be narrower than its widgets, so what does not fit is
        // cut off at the strip's edge.
        row.set_clip_rect(rect.intersect(inner.clip_rect()));
        inspector::note_dialog(row, copy, project.end_seconds(), view.language, commands);
    });
    // Compared after the widgets have run, so several fields changed in one frame end up in a
    // single edit.
    if (std::optional<WorkspaceCommand> c = inspector::command_for(copy, *note, project.clock))
        commands.push_back(std::move(*c));
    return true;
}

}  // namespace velmora::app
