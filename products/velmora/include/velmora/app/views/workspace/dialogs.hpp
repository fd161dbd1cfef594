#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/app/views/workspace/page.hpp"
#include "velmora/kit/dialogs/texts.hpp"

namespace velmora::window {
struct FileDialogRequest;
struct WindowOptions;
}  // namespace velmora::window

namespace velmora::app {

namespace dialog {
// A primary dialog button of the medium size; true when clicked.
bool primary_button(gui::Ui& ui, std::string_view text);
// A row of a dialog's controls, 30 points high, its items centred on the row's middle.
void centred_row(gui::Ui& ui, std::string_view key, const std::function<void(gui::Ui&)>& body);
// Appends the edit as a workspace command.
void push_edit(workspace::Commands& commands, engine::EditCommand edit);
}  // namespace dialog

namespace modals {
// Draws the open dialogs in their order over the page: unsaved changes (or the analysis
// retry), the replace question, error details, settings, chord edit, tempo and meter; then
// `last` (the about and shortcuts dialogs).
void show(gui::Context& ctx, const ViewContext& vc, workspace::Shared shared,
          const workspace::Slots::WindowBody& last = {});
}  // namespace modals

namespace unsaved_dialog {
// Catalog keys of the question: the retry form when the held action is a new analysis.
struct Keys {
    std::string_view title;
    std::string_view hint;
    std::string_view middle;
};
Keys keys(bool retry);
void body(gui::Ui& ui, kit::i18n::Language language, bool retry, workspace::Commands& commands);
// Save (primary), discard or continue, cancel; each appends its command.
void buttons(gui::Ui& ui, kit::i18n::Language language, bool retry, workspace::Commands& commands);
}  // namespace unsaved_dialog

namespace replace_dialog {
// The file that would be replaced, then Replace (primary) and Cancel; each appends
// `AnswerReplace` with its answer.
void body(gui::Ui& ui, const kit::dialogs::DialogTexts& texts, const std::filesystem::path& existing,
          workspace::Commands& commands);
}  // namespace replace_dialog

namespace error_dialog {
// The detail text and a close button; true when the button was clicked.
bool body(gui::Ui& ui, kit::i18n::Language language, std::string_view detail);
}  // namespace error_dialog

namespace chord_dialog {
// Why a typed label cannot be applied; none for a chord symbol or an empty (clearing) text.
std::optional<std::string> symbol_error(std::string_view label);
// The field, the hint, `error` when not empty (cleared once the text changes) and the apply
// button; true when the label is to be applied (Enter in the field or the button).
bool body(gui::Ui& ui, kit::i18n::Language language, ChordEditRequest& request, std::string& error);
}  // namespace chord_dialog

namespace clock_dialog {
inline constexpr float kMinBpm = 24.0f;
inline constexpr float kMaxBpm = 300.0f;
inline constexpr std::uint8_t kMinBeats = 1;
inline constexpr std::uint8_t kMaxBeats = 16;
inline constexpr std::uint8_t kUnits[] = {2, 4, 8, 16};

bool valid_unit(std::uint8_t unit);
// The edit the dialog's values ask for, tempo and beats clamped into their ranges; none for a
// unit outside 2, 4, 8, 16 or a tempo that is not a number.
std::optional<engine::edit::SetTempoMeter> command(const ClockDialog& dialog);

void tempo_row(gui::Ui& ui, ClockDialog& dialog);
void meter_row(gui::Ui& ui, kit::i18n::Language language, ClockDialog& dialog);
// The rows, the note that the whole score is retimed, and the apply button; true on apply.
bool body(gui::Ui& ui, kit::i18n::Language language, ClockDialog& dialog);
}  // namespace clock_dialog

namespace file_dialog {
// The application window a native dialog is made modal to: its X11 window id when known.
struct ParentWindow {
    std::optional<std::uint64_t> x11_window;
};
// Hands the window to the dialog; a window without a known id is left out.
void set_parent(window::FileDialogRequest& request, const ParentWindow& window);
// Desktop services whose file dialogs are modal to `window`; everything else is passed on.
std::unique_ptr<window::DesktopServices> parented(std::unique_ptr<window::DesktopServices> services,
                                                  ParentWindow window);
}  // namespace file_dialog

// The embedded window icon (PNG bytes).
std::span<const std::uint8_t> window_icon_png();
// Title, sizes, application id and icon of the program's window.
window::WindowOptions build_native_options();
inline constexpr std::string_view kApplicationId = "com.corvelsoftware.velmora";

}  // namespace velmora::app
