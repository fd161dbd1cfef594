#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/app/state/app.hpp"
#include "velmora/gui/geometry.hpp"
#include "velmora/gui/keys.hpp"

namespace velmora::gui {
class Ui;
}

// The strip of controls at the top of the workspace (transport, clock readout, speed, sound
// and the tool group), the status strip, the score panel's header and the workspace keys.
// Like every view they read the frame's context and write only the view copy and commands.
namespace velmora::app {

using CommandList = std::vector<WorkspaceCommand>;

namespace transport_bar {

// The top row switches to its compact form below this available width.
inline constexpr float kFullWidth = 1160.0f;
constexpr bool compact_at(float available_width) { return !(available_width >= kFullWidth); }

// The eight playback speeds and their labels ("0.65×").
std::span<const double> speeds();
std::string speed_label(double speed);
// The speed select's index for a rate: the first equal speed, else 1.0.
std::size_t speed_index(double rate);

// The framed row: panel fill, 8 × 5 margins, a 28 px row with `row` in it.
void frame(gui::Ui& ui, const ViewContext& vc, ViewState& view, CommandList& commands);
void row(gui::Ui& ui, const ViewContext& vc, ViewState& view, CommandList& commands);

}  // namespace transport_bar

namespace clock_readout {

// What the readout shows at the playhead.
struct Values {
    std::uint64_t tick = 0;
    std::uint64_t bar = 1;
    float bpm = 120.0f;
    std::uint8_t beats = 4;
    std::uint8_t unit = 4;
    friend bool operator==(const Values&, const Values&) = default;
};
Values values(const engine::Session& session, double playhead);

// "Bar 03"; "120 BPM · 4/4" (compact "120 BPM"); "01:07.4 / 03:15.0" (compact the first).
std::string bar_text(kit::i18n::Language language, std::uint64_t bar);
std::string tempo_text(const Values& v, bool compact);
std::string time_text(double playhead, double end, bool compact);

}  // namespace clock_readout

namespace toolbar {

// "1/8", "1/16", "1/32" or "1/16T".
std::string_view grid_label(project::Grid grid);

// The tool group, drawn into a right-to-left area: settings first, at the right edge.
void show(gui::Ui& ui, const ViewContext& vc, ViewState& view, bool compact, CommandList& commands);

}  // namespace toolbar

namespace status_bar {

struct Texts {
    std::string main;
    std::string detail;
    friend bool operator==(const Texts&, const Texts&) = default;
};

// The project key ("E♭ major"), or none without a key or when its template cannot be filled.
std::optional<std::string> key_text(const project::Project& project, kit::i18n::Language language);
// The stage of a job's progress ("Recognizing keyboard notes · 46%").
std::string stage_text(const JobView& job, kit::i18n::Language language);
// Main text: stage, else the sound render, else status line, else key (or ready); detail:
// grid · speed · zoom.
Texts texts(const ViewContext& vc, const ViewState& view);

// The strip along the window's bottom edge, taken from the screen before the central panel.
void show(gui::Context& ctx, const ViewContext& vc, const ViewState& view);

}  // namespace status_bar

namespace score_panel {

struct HeaderInput;

// Where a chord edit at the playhead lands: the playhead's tick, kept before the end.
std::uint64_t chord_edit_tick(const project::Project& project, std::uint64_t playhead_tick);

// The score panel's header row: chord at the playhead, key, the split badge unless compact,
// then the view strip in a right-to-left area over the rest of the row.
void header(gui::Ui& row, const HeaderInput& input);

// The score zoom after a zoom gesture of `factor`, per mille in 550..2400.
std::uint16_t zoom_after(std::uint16_t zoom, float factor);
// Takes this frame's zoom gesture while the pointer is over `pane`; true when the zoom changed
// (a repaint is then requested).
bool take_staff_zoom(gui::Ui& ui, gui::Rect pane, ViewState& view);
// Whether the staff view follows the playhead.
bool staff_follows(bool follow_flag, bool note_selected, bool playing);

}  // namespace score_panel

namespace workspace {

// The keyboard shortcuts of the workspace, tested in this order each frame.
enum class Shortcut : std::uint8_t {
    Settings, KeyboardStrip, ScoreChords, CancelAnalysis, Open, New, SaveAs, Save, Redo, Undo, PlayPause,
    ToggleLoop, LoopStart, LoopEnd,
};
struct ShortcutRow {
    Shortcut shortcut;
    gui::KeyboardShortcut keys;
};
std::span<const ShortcutRow> shortcut_table();

// Whether the shortcuts are off this frame: the start screen, a dialog, a held action, or any
// modal that was on the screen in the previous pass (the update dialog and every other kit
// modal, whoever shows it), so no dialog can be left off a list.
bool shortcuts_blocked(gui::Context& ctx, const ViewContext& vc, const ViewState& view);
// True while a text field has the keyboard focus.
bool text_field_focused(gui::Context& ctx);

// Takes the shortcut presses out of this frame's input and carries them out.
void shortcuts(gui::Context& ctx, const ViewContext& vc, ViewState& view, CommandList& commands);
// Space before the page is laid out: it plays or pauses whenever the shortcuts are on, no
// text field has keyboard focus and no popup is open, so that a focused control (the
// waveform, the roll, a button reached by Tab) never takes it as an activation.
void transport_space(gui::Context& ctx, const ViewContext& vc, ViewState& view, CommandList& commands);

}  // namespace workspace
}  // namespace velmora::app
