#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/app/state/app.hpp"
#include "velmora/gui/keys.hpp"
#include "velmora/vantle/icons.hpp"

namespace velmora::gui {
class Ui;
class Fonts;
struct FontId;
}

namespace velmora::kit {
struct MenuItem;
}

namespace velmora::app::menu {

// The width of the widest label laid out in `font`, at least `start_width`.
float max_label_width(gui::Fonts& fonts, std::span<const std::string_view> labels, const gui::FontId& font,
                      float start_width);

}  // namespace velmora::app::menu

// The application's menu bar: File, Edit, Playback, View and Help. Rows never change the
// application directly: they append commands or write the frame's view-state copy.
namespace velmora::app::menu_bar {

// What enablement reads, derived once per frame.
struct Inputs {
    bool idle = true;
    bool has_notes = false;
    bool has_content = false;
    bool can_undo = false;
    bool can_redo = false;
    bool playing = false;
    double playhead = 0.0;
    std::vector<RecentEntry> recent;
    // Whether songs can be separated here; none counts as available.
    const SeparationModel* separation = nullptr;
};
Inputs inputs_of(const ViewContext& context);

// What a row does besides (or instead of) a command.
enum class Effect : std::uint8_t {
    Command,
    OpenSettings,
    OpenAbout,
    OpenShortcuts,
    ChordAtPlayhead,
    ToggleScoreChords,
    ToggleKeyboardStrip,
    ToggleFollow,
    SetAppearance,
    SetLanguage,
};

enum class Submenu : std::uint8_t { Recent, Appearance, Language };

struct Row {
    enum class Kind : std::uint8_t { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string key;  // catalog key; empty for a recent row and a language name
    std::string label;
    vantle::Icon icon = vantle::icons::kNone;
    bool enabled = true;
    bool checked = false;
    std::optional<gui::KeyboardShortcut> shortcut;
    Effect effect = Effect::Command;
    std::optional<WorkspaceCommand> command;
    std::uint8_t value = 0;  // appearance or language code
    Submenu submenu = Submenu::Recent;
    // Why the row is disabled, shown on hover and to readers of the tree; empty for none.
    std::string disabled_hint;
};

struct Menu {
    std::string key;
    std::string label;
    std::vector<Row> rows;
};

// The root menus in order, with every row's label, enablement and checked state.
std::vector<Menu> root_menus(const Inputs& inputs, const ViewState& view);
std::vector<Row> submenu_rows(Submenu submenu, const Inputs& inputs, const ViewState& view);

// The row's label for a recent path: its file name, invalid UTF-8 replaced.
std::string recent_label(const std::filesystem::path& path);

// Carries out an activated row.
void activate(const Row& row, const ViewContext& context, ViewState& view, std::vector<WorkspaceCommand>& commands);

// Shows one row; true when it was activated in this pass (a synthetic click or a primary
// click). An activated row asks for its menu to close. A disabled row with a hint shows it.
bool row(gui::Ui& area, const kit::MenuItem& item, std::string_view disabled_hint = {});
// A disabled control senses nothing, so its hint hangs on the rectangle it takes: a tooltip
// on hover and a disabled label for readers of the tree.
void hint_over_disabled(gui::Ui& ui, gui::Rect rect, gui::WidgetId id, std::string_view hint);
bool command_row(gui::Ui& area, std::string_view label, vantle::Icon icon, bool enabled, WorkspaceCommand command,
                 std::vector<WorkspaceCommand>& commands);

// Optional extra Help row of the update checker; absent when not set.
using HelpEntry = std::function<void(gui::Ui&)>;

// Draws the bar into `area` (the title bar's menu area). Alt or F10 opens File with its
// first row focused; again closes the open menu.
void show(gui::Ui& area, const ViewContext& context, ViewState& view, std::vector<WorkspaceCommand>& commands,
          const HelpEntry& update_entry = nullptr);

}  // namespace velmora::app::menu_bar
