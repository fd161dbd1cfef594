/*
 * Runs the workspace's modal dialogs. In each frame modals::show picks the open ones from the
 * pending action and replace request in the view context and from the view state. A dialog wraps a
 * body function in a kit modal; its answer leaves as a command on the shared list or as a change
 * to the view state, and carrying out the command is left to its reader. Dialogs opened through
 * the view state are closed here, while the pending and replace dialogs are drawn for as long as
 * the context carries their request.
 */
#include "velmora/app/views/workspace/dialogs.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/app/views/workspace/settings_dialog.hpp"
#include "velmora/gui/drag_value.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/text_edit.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/harmony/chord_symbol.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/input_field.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/kit/components/modal.hpp"
#include "velmora/kit/dialogs/texts.hpp"
#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::app {
namespace {

using kit::i18n::Language;
using workspace::Commands;

constexpr kit::ButtonSize kDialogButtonSize = 2;
constexpr float kFieldHeight = 32.0f;
constexpr float kRowHeight = 30.0f;

// The id text also names the modal for its own stored state, as chord_edit does with its error, so
// each dialog passes a different one.
kit::Modal product_modal(std::string_view id, std::string_view title, std::string_view close_label, float width) {
    kit::Modal m = kit::Modal::create(gui::WidgetId::from_key(id), title, close_label);
    m.width(width);
    return m;
}

// The selected flag lets a row of these act as a choice, as the meter units do; ordinary dialog
// buttons leave it off.
bool secondary_button(gui::Ui& ui, std::string_view text, bool selected = false, kit::ButtonVariant variant = 1) {
    kit::Button b = kit::Button::secondary(text);
    b.variant = variant;
    b.size = kDialogButtonSize;
    b.selected = selected;
    return b.show(ui).clicked;
}

// Returns a view into the argument, so it is valid only as long as the caller's text. A text of
// nothing but blanks comes back empty.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Needs a pending action, which modals::show checks before the call. There is no open flag to
// reset: the buttons and the close request only append commands.
void unsaved_or_retry(gui::Context& ctx, const ViewContext& vc, workspace::Shared shared) {
    // One dialog serves two questions: a pending Analyse asks about analysing again, and other
    // pending actions ask about unsaved changes. The flag picks the texts, while the commands stay
    // the same.
    const bool retry = std::holds_alternative<action::Analyse>(*vc.pending);
    const Language language = shared.view.language;
    const kit::Modal m =
        product_modal("velm-replace", product_text(language, unsaved_dialog::keys(retry).title), "Close", 406.0f);
    const kit::ModalOutcome out = m.show(ctx, [&](gui::Ui& ui) {
        unsaved_dialog::body(ui, language, retry, shared.commands);
        return false;
    });
    if (out.close_requested) shared.commands.emplace_back(cmd::CancelPending{});
}

// A save or export whose rewritten name names an existing file: Replace writes over it,
// Cancel and closing write nothing.
void replace_file(gui::Context& ctx, const ViewContext& vc, workspace::Shared shared) {
    const kit::dialogs::DialogTexts& texts = kit::dialogs::texts_for(shared.view.language);
    const kit::Modal m = product_modal("velm-replace-file", texts.replace_title, texts.close, 420.0f);
    const kit::ModalOutcome out = m.show(ctx, [&](gui::Ui& ui) {
        replace_dialog::body(ui, texts, vc.replace->written, shared.commands);
        return false;
    });
    // Closing counts as a refusal and sends the same answer as the Cancel button.
    if (out.close_requested) shared.commands.emplace_back(cmd::AnswerReplace{false});
}

void error_details(gui::Context& ctx, const ViewContext& vc, ViewState& view) {
    // The detail text is read from the status below, so a missing status or one of another kind
    // has to end the dialog first.
    if (vc.status == nullptr || vc.status->kind != StatusLine::Kind::Error) {
        // The status was cleared meanwhile: nothing left to show.
        view.error_details_open = false;
        return;
    }
    const Language language = view.language;
    const kit::Modal m = product_modal("velm-error-details", product_text(language, "action.details"),
                                       product_text(language, "action.close"), 480.0f);
    const kit::ModalOutcome out =
        m.show(ctx, [&](gui::Ui& ui) { return error_dialog::body(ui, language, vc.status->detail); });
    // The body returns true for its own close button, so that and the modal's close request end
    // the dialog alike.
    if (out.body_result || out.close_requested) view.error_details_open = false;
}

void settings_modal(gui::Context& ctx, const ViewContext& vc, workspace::Shared shared) {
    ViewState& view = shared.view;
    const kit::Modal m = product_modal("velm-settings", kit::i18n::kit_lookup(view.language, "settings.title"),
                                       product_text(view.language, "action.close"), 464.0f);
    const kit::ModalOutcome out = m.show(ctx, [&](gui::Ui& ui) {
        settings_dialog::rows(ui, vc, view, shared.commands);
        return false;
    });
    if (out.close_requested) view.settings_open = false;
}

// Needs view.chord_edit to hold a request. The dialog closes on an accepted symbol or a close
// request; a refused symbol keeps it open with the reason shown.
void chord_edit(gui::Context& ctx, workspace::Shared shared) {
    ViewState& view = shared.view;
    const Language language = view.language;
    const kit::Modal m = product_modal("velm-chord-edit", product_text(language, "harmony.edit"),
                                       product_text(language, "action.close"), 330.0f);
    // The reason the last apply was refused, kept until the text changes or the dialog closes.
    const gui::WidgetId error_key = m.id.with("error");
    std::string error = ctx.memory().get_or_default<std::string>(error_key);
    const kit::ModalOutcome out = m.show(ctx, [&](gui::Ui& ui) {
        // Refers into view.chord_edit, which is why the request is reset only after the modal has
        // returned.
        ChordEditRequest& request = *view.chord_edit;
        if (!chord_dialog::body(ui, language, request, error)) return false;
        // The body has already drawn this frame, so a new reason needs another frame to appear.
        // Applying the same refused text again leaves the reason unchanged and asks for no extra
        // repaint. The comparison has to come before the move, which empties refused.
        if (auto refused = chord_dialog::symbol_error(request.label)) {
            // The line is drawn from the next frame on.
            if (error != *refused) ctx.request_repaint();
            error = std::move(*refused);
            return false;
        }
        // The label can be moved out because returning true resets the request before another
        // frame could read it.
        dialog::push_edit(shared.commands, engine::edit::SetChordLabel{request.tick, std::move(request.label)});
        return true;
    });
    // The stored reason is removed along with the request, so the next chord edited doesn't open
    // with an old error.
    if (out.body_result || out.close_requested) {
        view.chord_edit.reset();
        ctx.memory().remove<std::string>(error_key);
    } else {
        ctx.memory().insert(error_key, std::move(error));
    }
}

// The values being edited live in view.clock_dialog and are written by the rows as the user
// changes them, but the project hears of them only through the edit sent on Apply. Closing sends
// nothing.
void clock_edit(gui::Context& ctx, workspace::Shared shared) {
    ViewState& view = shared.view;
    const Language language = view.language;
    const kit::Modal m = product_modal("velm-clock-edit", product_text(language, "clock.settings"),
                                       product_text(language, "action.close"), 334.0f);
    const kit::ModalOutcome out = m.show(ctx, [&](gui::Ui& ui) {
        if (!clock_dialog::body(ui, language, view.clock_dialog)) return false;
        const std::optional<engine::edit::SetTempoMeter> edit = clock_dialog::command(view.clock_dialog);
        // Without a valid command the dialog stays open, so a click is never taken as applied when
        // no edit was sent.
        if (!edit) return false;
        dialog::push_edit(shared.commands, *edit);
        return true;
    });
    if (out.body_result || out.close_requested) view.clock_dialog.open = false;
}

}  // namespace

namespace dialog {

bool primary_button(gui::Ui& ui, std::string_view text) {
    kit::Button b = kit::Button::primary(text);
    b.size = kDialogButtonSize;
    return b.show(ui).clicked;
}

// Takes the full width at a fixed height and centres the contents vertically, so labels, number
// fields and buttons line up. The key names the child area, and rows in one dialog use different
// keys.
void centred_row(gui::Ui& ui, std::string_view key, const std::function<void(gui::Ui&)>& body) {
    const gui::Rect rect = ui.allocate_exact_space({ui.available_size().x, kRowHeight});
    gui::Ui row = ui.child_in_rect(key, rect, gui::Layout::left_to_right().with_cross(gui::Align::center));
    body(row);
}

// Kept out of line: built in place from one known edit, the command's variant copy trips
// g++ 12's uninitialised-use analysis.
[[gnu::noinline]] void push_edit(Commands& commands, engine::EditCommand edit) {
    commands.emplace_back(cmd::Edit{std::move(edit)});
}

}  // namespace dialog

namespace modals {

// The dialogs are drawn in this order, and the caller's own body comes after them. Several can be
// open in the same frame, as the conditions don't exclude each other.
void show(gui::Context& ctx, const ViewContext& vc, workspace::Shared shared, const workspace::Slots::WindowBody& last) {
    ViewState& view = shared.view;
    // Held back while a job is present, as is the replace question below. The request stays in the
    // context, so the question can be asked once the job is gone.
    if (vc.pending != nullptr && !vc.job) unsaved_or_retry(ctx, vc, shared);
    if (vc.replace != nullptr && !vc.job) replace_file(ctx, vc, shared);
    if (view.error_details_open) error_details(ctx, vc, view);
    if (view.settings_open) settings_modal(ctx, vc, shared);
    if (view.chord_edit) chord_edit(ctx, shared);
    if (view.clock_dialog.open) clock_edit(ctx, shared);
    if (last) last(ctx, vc, shared);
}

}  // namespace modals

namespace unsaved_dialog {

// The third key labels the middle button, which continues without saving: "action.continue" when
// analysing again, "file.discard" otherwise.
Keys keys(bool retry) {
    if (retry) return {"analysis.retry_title", "analysis.retry_hint", "action.continue"};
    return {"file.unsaved", "file.unsaved_hint", "file.discard"};
}

void body(gui::Ui& ui, Language language, bool retry, Commands& commands) {
    gui::label(ui, product_text(language, keys(retry).hint), gui::LabelFit::wrap);
    ui.add_space(8.0f);
    buttons(ui, language, retry, commands);
}

// Save asks for a save ahead of the pending action, the middle button goes on without one, and
// Cancel drops the action. The row wraps, so long translations move to a new line.
void buttons(gui::Ui& ui, Language language, bool retry, Commands& commands) {
    ui.with_layout(gui::Layout::wrapping_row(), [&](gui::Ui& row) {
        if (dialog::primary_button(row, product_text(language, "file.save")))
            commands.emplace_back(cmd::SaveBeforePending{});
        if (secondary_button(row, product_text(language, keys(retry).middle)))
            commands.emplace_back(cmd::ContinuePending{});
        if (secondary_button(row, product_text(language, "action.cancel"))) commands.emplace_back(cmd::CancelPending{});
    });
}

}  // namespace unsaved_dialog

namespace replace_dialog {

// Shows the path of the file that would be overwritten, and either button sends an answer; only
// Replace sends true.
void body(gui::Ui& ui, const kit::dialogs::DialogTexts& texts, const std::filesystem::path& existing,
          Commands& commands) {
    gui::label(ui, existing.string(), gui::LabelFit::wrap);
    ui.add_space(8.0f);
    ui.with_layout(gui::Layout::wrapping_row(), [&](gui::Ui& row) {
        if (dialog::primary_button(row, texts.replace_label)) commands.emplace_back(cmd::AnswerReplace{true});
        if (secondary_button(row, texts.cancel)) commands.emplace_back(cmd::AnswerReplace{false});
    });
}

}  // namespace replace_dialog

namespace error_dialog {

bool body(gui::Ui& ui, Language language, std::string_view detail) {
    ui.scope([&](gui::Ui& text) {
        // Claims the full width first, so that a short message doesn't narrow the block.
        text.set_min_width(text.available_size().x);
        gui::label(text, detail, gui::LabelFit::wrap);
    });
    return dialog::primary_button(ui, product_text(language, "action.close"));
}

}  // namespace error_dialog

namespace chord_dialog {

// Gives the parser's message for a text that isn't a chord symbol. An empty result means the text
// is accepted, either because it parses or because it is blank.
std::optional<std::string> symbol_error(std::string_view label) {
    const std::string_view text = trimmed(label);
    // Blank text skips the parser, so clearing the field and applying sends an empty label instead
    // of being refused.
    if (text.empty()) return std::nullopt;
    const auto parsed = harmony::ChordSymbol::parse(text);
    if (parsed) return std::nullopt;
    return harmony::message(parsed.error());
}

// Returns true when the user asks to apply, by Enter or by the button. It doesn't check the
// symbol; the caller does that and passes the reason back in through error on later frames.
bool body(gui::Ui& ui, Language language, ChordEditRequest& request, std::string& error) {
    gui::Context& ctx = ui.ctx();
    const gui::WidgetId field = gui::WidgetId::from_key("velm-chord-symbol");
    // The field takes the focus when the dialog opens, so a symbol can be typed at once.
    const gui::WidgetId shown_key = field.with("shown");
    const std::uint64_t now = ctx.frame_number();
    const std::optional<std::uint64_t> shown = ctx.memory().get<std::uint64_t>(shown_key);
    // The dialog counts as newly opened when it wasn't drawn in the previous frame. Last shown in
    // frame 41, it is still open in 42 but opening again in 50. The frame number therefore has to
    // be stored on each pass.
    const bool opening = !shown || *shown + 1 < now;
    ctx.memory().insert(shown_key, now);
    // Enter ends the edit and takes the focus away; the editor consumes the key itself.
    const bool enter = gui::interaction(ctx).has_focus(field) && ctx.input().key_pressed(gui::Key::Enter);
    // The editor without its own frame inside the kit's field frame.
    const vantle::Theme t = vantle::theme::current(ui);
    kit::FieldFrame frame;
    frame.rect = ui.allocate_exact_space({ui.available_size().x, kFieldHeight});
    // The slots are reserved ahead of the text, while paint_frame runs after it, because the frame
    // needs the response that only the editor can give.
    frame.slots = kit::FieldSlots::reserve(ui.painter());
    const gui::Rect text_rect{{frame.rect.min.x + frame.layout.text_inset, frame.rect.min.y},
                              {frame.rect.max.x - frame.layout.text_inset, frame.rect.max.y}};
    gui::Ui text = ui.child_in_rect("velm-chord-symbol-text", text_rect,
                                    gui::Layout::left_to_right().with_cross(gui::Align::center));
    // Edits request.label in place, so the typed text survives between frames and is what
    // chord_edit checks and sends.
    const gui::Response r = gui::TextEdit(request.label, field)
                                .frame(false)
                                .desired_width(text_rect.width())
                                .text_colour(t.text)
                                .hint_text("Am7")
                                .hint_colour(t.muted_text)
                                .access_label(product_text(language, "harmony.edit"))
                                .show(text);
    frame.response = r;
    frame.field_id = field;
    frame.theme = t;
    kit::InputField::paint_frame(ui, frame);
    // Asked for on the opening frame only; asking every time would pull the focus back whenever
    // the user moved it elsewhere.
    if (opening) r.request_focus();
    // Cleared before the error line below is drawn, so a message about the old text vanishes in
    // the frame where the text changes.
    if (r.changed) error.clear();
    gui::label(ui, product_text(language, "harmony.entry_hint"), gui::LabelFit::wrap);
    if (!error.empty()) {
        kit::label(ui, error, gui::FontId{12.0f, std::string(gui::kProportional)}, t.danger, gui::LabelFit::wrap);
    }
    const bool clicked = dialog::primary_button(ui, product_text(language, "action.apply"));
    return enter || clicked;
}

}  // namespace chord_dialog

namespace clock_dialog {

bool valid_unit(std::uint8_t unit) { return std::ranges::find(kUnits, unit) != std::end(kUnits); }

// Builds the edit from the dialog's values, or nothing if the tempo isn't finite or the unit isn't
// in kUnits. Beats and tempo outside their ranges are brought to the nearest limit; a unit has no
// nearest value, so it is refused.
std::optional<engine::edit::SetTempoMeter> command(const ClockDialog& dialog) {
    // The finite test has to come before the clamp, because clamping a NaN gives back the NaN.
    if (!std::isfinite(dialog.bpm) || !valid_unit(dialog.unit)) return std::nullopt;
    return engine::edit::SetTempoMeter{std::clamp(dialog.beats, kMinBeats, kMaxBeats), dialog.unit,
                                       std::clamp(dialog.bpm, kMinBpm, kMaxBpm)};
}

void tempo_row(gui::Ui& ui, ClockDialog& dialog) {
    dialog::centred_row(ui, "velm-clock-tempo-row", [&](gui::Ui& row) {
        gui::label(row, "BPM");
        // A tempo that isn't finite starts the field at 120, and the write-back below then
        // replaces it in the dialog.
        double bpm = std::isfinite(dialog.bpm) ? std::clamp(dialog.bpm, kMinBpm, kMaxBpm) : 120.0;
        gui::DragValueOptions options;
        options.min = kMinBpm;
        options.max = kMaxBpm;
        options.speed = 0.25;
        options.decimals = 1;
        gui::drag_value(row, bpm, options, gui::WidgetId::from_key("velm-clock-bpm"));
        // Clamped again as a float, so the stored tempo keeps to the limits after the conversion
        // from double.
        dialog.bpm = std::clamp(static_cast<float>(bpm), kMinBpm, kMaxBpm);
    });
}

void meter_row(gui::Ui& ui, Language language, ClockDialog& dialog) {
    dialog::centred_row(ui, "velm-clock-meter-row", [&](gui::Ui& row) {
        gui::label(row, product_text(language, "clock.meter"));
        // The field edits a double, so a whole number of beats can be dragged in small steps.
        double beats = std::clamp(dialog.beats, kMinBeats, kMaxBeats);
        gui::DragValueOptions options;
        options.min = kMinBeats;
        options.max = kMaxBeats;
        options.speed = 0.05;
        gui::drag_value(row, beats, options, gui::WidgetId::from_key("velm-clock-beats"));
        // Rounded to the nearest whole beat, so 3.6 becomes 4. The clamp is done on the long,
        // before the narrowing to 8 bits, where a larger number would wrap.
        dialog.beats = static_cast<std::uint8_t>(std::clamp(std::lround(beats), long{kMinBeats}, long{kMaxBeats}));
        gui::label(row, "/");
        for (const std::uint8_t unit : kUnits) {
            // Each unit is a button and the current one is drawn selected. A click takes effect on
            // the dialog at once, without waiting for Apply.
            if (secondary_button(row, std::to_string(unit), dialog.unit == unit, 2)) dialog.unit = unit;
        }
    });
}

// The rows run before the command test, so Apply is judged on the values as just edited. Returns
// true in the frame where Apply is clicked.
bool body(gui::Ui& ui, Language language, ClockDialog& dialog) {
    tempo_row(ui, dialog);
    meter_row(ui, language, dialog);
    gui::label(ui, product_text(language, "clock.replace"), gui::LabelFit::wrap);
    bool clicked = false;
    const auto apply = [&](gui::Ui& region) { clicked = dialog::primary_button(region, product_text(language, "action.apply")); };
    // Apply is greyed while the values give no command, for instance with a unit outside kUnits;
    // picking one of the unit buttons makes it valid. The same lambda draws both forms, so the
    // button keeps its place.
    if (command(dialog)) {
        apply(ui);
    } else {
        ui.disabled_scope(apply);
    }
    return clicked;
}

}  // namespace clock_dialog

}  // namespace velmora::app
