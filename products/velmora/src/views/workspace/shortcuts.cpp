/*
 * Maps key presses to actions through one table. Both entry points, shortcuts and transport_space,
 * first make sure that no dialog or text field should have the keys, then consume matching presses
 * and hand them to carry_out. That function either changes a flag in the view state or queues a
 * command. Since the rows are tried in table order, the order is part of the behaviour.
 */
#include <array>

#include "velmora/app/views/workspace/toolbar.hpp"
#include "velmora/gui/area.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/text_edit.hpp"

namespace velmora::app::workspace {
namespace {

using gui::Key;
using gui::Modifiers;

constexpr Modifiers kCtrl = Modifiers::with_ctrl();
constexpr Modifiers kCtrlShift = Modifiers::with_ctrl() | Modifiers::with_shift();
constexpr Modifiers kNone = Modifiers::none();

// Command+Shift+S before Command+S and Command+Shift+Z before Command+Z: Shift is ignored
// where a row does not list it, so the plain row would take the shifted press too.
constexpr std::array<ShortcutRow, 14> kTable{{
    {Shortcut::Settings, {kCtrl, Key::Comma}},
    {Shortcut::KeyboardStrip, {kNone, Key::K}},
    {Shortcut::ScoreChords, {kNone, Key::C}},
    {Shortcut::CancelAnalysis, {kNone, Key::Escape}},
    {Shortcut::Open, {kCtrl, Key::O}},
    {Shortcut::New, {kCtrl, Key::N}},
    {Shortcut::SaveAs, {kCtrlShift, Key::S}},
    {Shortcut::Save, {kCtrl, Key::S}},
    {Shortcut::Redo, {kCtrlShift, Key::Z}},
    {Shortcut::Undo, {kCtrl, Key::Z}},
    {Shortcut::PlayPause, {kNone, Key::Space}},
    {Shortcut::ToggleLoop, {kNone, Key::L}},
    {Shortcut::LoopStart, {kNone, Key::A}},
    {Shortcut::LoopEnd, {kNone, Key::B}},
}};

// Settings, the keyboard strip and the score chords are view state and change at once; the other
// shortcuts queue a command.
void carry_out(Shortcut s, const ViewContext& vc, ViewState& view, CommandList& commands) {
    switch (s) {
        case Shortcut::Settings: view.settings_open = true; break;
        case Shortcut::KeyboardStrip: view.live_keyboard_shown = !view.live_keyboard_shown; break;
        case Shortcut::ScoreChords: view.score_chords_shown = !view.score_chords_shown; break;
        case Shortcut::CancelAnalysis: commands.emplace_back(cmd::CancelJob{}); break;
        case Shortcut::Open: commands.emplace_back(cmd::OpenFileDialog{OpenKind::Any}); break;
        case Shortcut::New: commands.emplace_back(cmd::RequestAction{action::New{}}); break;
        case Shortcut::SaveAs: commands.emplace_back(cmd::Save{true}); break;
        case Shortcut::Save: commands.emplace_back(cmd::Save{false}); break;
        case Shortcut::Redo: commands.emplace_back(cmd::Redo{}); break;
        case Shortcut::Undo: commands.emplace_back(cmd::Undo{}); break;
        case Shortcut::PlayPause:
            // Without a transport nothing counts as playing, so the key asks for Play.
            if (vc.transport != nullptr && vc.transport->playing())
                commands.emplace_back(cmd::Pause{});
            else
                commands.emplace_back(cmd::Play{});
            break;
        case Shortcut::ToggleLoop: commands.emplace_back(cmd::ToggleLoop{}); break;
        case Shortcut::LoopStart: commands.emplace_back(cmd::SetLoopStart{vc.playhead}); break;
        case Shortcut::LoopEnd: commands.emplace_back(cmd::SetLoopEnd{vc.playhead}); break;
    }
}

}  // namespace

// Hands out the same table that the key handling walks, so a list of shortcuts made from it agrees
// with what the keys do. The table is static, so the span stays valid.
std::span<const ShortcutRow> shortcut_table() { return kTable; }

bool shortcuts_blocked(gui::Context& ctx, const ViewContext& vc, const ViewState& view) {
    // The flags cover the frame in which a dialog opens, before its modal was ever shown.
    const bool dialog = view.settings_open || view.about_open || view.shortcuts_open || view.error_details_open ||
                        view.chord_edit.has_value() || view.clock_dialog.open;
    // Catches modals that have no flag above, and those still on top after their flag was cleared.
    const bool modal = gui::areas(ctx).topmost_modal().has_value();
    // A pending or replace entry blocks the keys only while no job runs. During a job these two do
    // not stand in the way of Escape, which can cancel an analysis.
    return view.start_screen_open || dialog || modal || (vc.pending != nullptr && !vc.job) ||
           (vc.replace != nullptr && !vc.job);
}

// Focus alone is not enough, since other controls can hold it too. The focused widget must also
// have text editing state in memory; otherwise letters such as K or L stay shortcuts.
bool text_field_focused(gui::Context& ctx) {
    const gui::WidgetId focused = gui::interaction(ctx).focused();
    return !focused.is_none() && ctx.memory().contains<gui::TextEditState>(focused);
}

// Consuming a press takes it from the input, so the first row that matches wins. The loop does not
// stop there: different keys pressed in the same frame are each carried out.
void shortcuts(gui::Context& ctx, const ViewContext& vc, ViewState& view, CommandList& commands) {
    if (shortcuts_blocked(ctx, vc, view) || text_field_focused(ctx)) return;
    gui::InputState& input = ctx.input();
    // A job of another kind does not count, so Escape is left alone while it runs.
    const bool analysing = vc.job.has_value() && vc.job->analysis;
    for (const ShortcutRow& row : kTable) {
        // Escape stays with whoever else wants it unless an analysis can be cancelled.
        if (row.shortcut == Shortcut::CancelAnalysis && !analysing) continue;
        if (input.consume_shortcut(row.keys)) carry_out(row.shortcut, vc, view, commands);
    }
}

// Handles the play and pause row alone, and is stricter than shortcuts: an open popup also holds
// it back. A press that one of the two has consumed is gone for the other, so playback does not
// toggle twice.
void transport_space(gui::Context& ctx, const ViewContext& vc, ViewState& view, CommandList& commands) {
    if (shortcuts_blocked(ctx, vc, view) || text_field_focused(ctx) || gui::popups(ctx).any_open()) return;
    for (const ShortcutRow& row : kTable)
        if (row.shortcut == Shortcut::PlayPause && ctx.input().consume_shortcut(row.keys))
            carry_out(row.shortcut, vc, view, commands);
}

}  // namespace velmora::app::workspace
