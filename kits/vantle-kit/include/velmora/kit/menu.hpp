#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/gui/context.hpp"
#include "velmora/gui/geometry.hpp"
#include "velmora/gui/keys.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/theme.hpp"

// Menus driven by pointer and keyboard: the per-menu navigation record, the menu bar that
// ties root menus together, the menu button and the command row.
namespace velmora::kit {

using gui::WidgetId;

struct NavEntry {
    WidgetId id;
    bool enabled = true;
    friend bool operator==(const NavEntry&, const NavEntry&) = default;
};

enum class SelectionMove : std::uint8_t { First = 0, Last = 1, Step = 2 };

inline constexpr float kMinMenuWidth = 232.0f;

struct MenuNavigation {
    std::vector<NavEntry> items;
    std::uint64_t pass = 0;
    WidgetId bar;
    float measured_width = 0.0f;
    float width = 0.0f;
    bool keyboard_active = false;
    bool closed_by_keyboard = false;
    // 0 focus the first row, 1 the last, 2 nothing pending.
    std::uint8_t initial_selection = 2;
    friend bool operator==(const MenuNavigation&, const MenuNavigation&) = default;

    static std::optional<MenuNavigation> load(const gui::Context& ctx, WidgetId popup);
    static std::optional<MenuNavigation> load_for_popup(const gui::Context& ctx, WidgetId popup) { return load(ctx, popup); }
    static std::optional<MenuNavigation> load_for_root(const gui::Context& ctx, const gui::MenuRegion& root);
    static std::optional<MenuNavigation> load_by_key(const gui::Context& ctx, WidgetId key);
    static void store(gui::Context& ctx, MenuNavigation record, WidgetId key);
    static void set_width(gui::Context& ctx, WidgetId key, float width);
    static void set_initial_selection(gui::Context& ctx, WidgetId key, std::uint8_t value);
    static void mark_keyboard_active(gui::Context& ctx, WidgetId key);
    static void arm(gui::Context& ctx, WidgetId key, std::uint8_t value);
    static void mark_closed(gui::Context& ctx, WidgetId popup);
    // Only while a record of `pass` exists.
    static void register_item(gui::Context& ctx, WidgetId key, std::uint64_t pass, NavEntry entry);
    static void note_width(gui::Context& ctx, WidgetId key, std::uint64_t pass, float width);
    static float menu_width(const gui::Context& ctx, WidgetId popup);
};

// What a menu button hands to the body of its popup.
struct MenuBodyContext {
    WidgetId button;
    WidgetId popup;
    WidgetId parent;  // the menu holding the button; none for a root or standalone menu
    WidgetId bar;
};

struct MenuBarNavigation {
    std::vector<NavEntry> roots;
    WidgetId hover_target;
    // 2 no switch, 1 switched before the content, 0 to switch after it.
    std::uint8_t hover_switch = 2;
    std::uint64_t last_pass = 0;
    WidgetId open_next;
    WidgetId restore_root;
    WidgetId restore_focus;
    std::optional<gui::Vec2> last_pointer;
    friend bool operator==(const MenuBarNavigation&, const MenuBarNavigation&) = default;

    static std::optional<MenuBarNavigation> load(const gui::Context& ctx, WidgetId key);
    static void store(gui::Context& ctx, MenuBarNavigation record, WidgetId key);
    static void register_root(gui::Context& ctx, WidgetId bar, const gui::Response& button);
    static bool take_open_request(gui::Context& ctx, WidgetId bar, WidgetId button, bool inside_menu);
    struct Hover {
        WidgetId target;
        std::uint8_t state = 2;
    };
    static Hover hover_state(gui::Context& ctx, WidgetId bar);
    static void request_open(gui::Context& ctx, WidgetId key, WidgetId root);
    static void set_restore(gui::Context& ctx, WidgetId key, WidgetId root, WidgetId focus);
};

namespace menu {

WidgetId navigation_id(WidgetId popup);
void store_root_heading(gui::Context& ctx, WidgetId key, WidgetId heading);
std::optional<WidgetId> load_root_heading(const gui::Context& ctx, WidgetId popup);
inline std::optional<WidgetId> load_root_heading_for(const gui::Context& ctx, WidgetId popup) {
    return load_root_heading(ctx, popup);
}

std::optional<WidgetId> step_selection(const std::vector<NavEntry>& entries, std::optional<WidgetId> current,
                                       SelectionMove move, bool backward);
// Removes every press of `key` made without Ctrl or Command; true when there was one.
bool consume_key(gui::Context& ctx, gui::Key key);
void take_focus(gui::Context& ctx, WidgetId id);
void cancel_focus_move(gui::Context& ctx);
void focus_item(gui::Context& ctx, WidgetId id);

// Whether the region lies inside a popup menu (not directly in a bar).
bool inside_popup_menu(const gui::Ui& ui);
void note_item_width(const gui::Ui& ui, float width);
void register_item(const gui::Ui& ui, const gui::Response& row);

void open_submenu_in_parent(gui::Ui& ui, WidgetId popup);
void paint_focus_ring(gui::Ui& ui, const gui::Response& button, const vantle::Theme& theme, bool was_open);

std::optional<bool> keyboard_menu_body_dyn(gui::Ui& ui, const MenuBodyContext& c, const std::function<bool(gui::Ui&)>& content);
// Runs `content` as a menu body: rebuilds the record, aligns row widths, handles keys.
template <class Body>
void keyboard_menu_body(gui::Ui& ui, const MenuBodyContext& c, Body&& content) {
    keyboard_menu_body_dyn(ui, c, [&](gui::Ui& inner) {
        content(inner);
        return true;
    });
}
void close_by_keyboard(gui::Ui& ui, const MenuBodyContext& c);

// Menu metrics and the minimum width, then `body` with the menu's context.
void popup_content(gui::Ui& ui, const MenuBodyContext& c, const std::function<void(gui::Ui&, const MenuBodyContext&)>& body);

}  // namespace menu

namespace menu_bar {

WidgetId navigation_id(WidgetId bar);
void store_complete(gui::Context& ctx, WidgetId key, const std::vector<NavEntry>& list);
void finish_pass(gui::Context& ctx, std::vector<NavEntry> list, WidgetId key);
std::optional<std::vector<NavEntry>> load_complete(const gui::Context& ctx, WidgetId key);
void keyboard_navigation(gui::Ui& ui, const MenuBodyContext& c, bool backward);
void raise_menu_chain(gui::Context& ctx, WidgetId popup);
// The look of the application's bar: menu look, 7 × 3 button padding, 1-point gaps, 26 high.
void bar_style(gui::Style& style, const vantle::Theme& theme);

}  // namespace menu_bar

struct MenuBar {
    static gui::Response show(gui::Ui& ui, const gui::StyleAdjustment& style, const std::function<void(gui::Ui&)>& content);
};

struct PopupMenu {
    using Content = std::function<void(gui::Ui&, const MenuBodyContext&)>;
    struct Shown {
        gui::Response response;
        bool content_ran = false;
    };
    // A labelled button whose menu runs `content` while open; a row ending in "⏵" that
    // opens a submenu inside another menu.
    static Shown show_menu(gui::Ui& ui, std::string_view label, const Content& content);

    static std::uint8_t keyboard_open_request(gui::Ui& ui, const gui::Response& button, bool inside_menu, bool& request);
    static void arm_navigation(gui::Context& ctx, WidgetId popup, std::uint8_t initial);
    static void open_by_keyboard(gui::Ui& ui, const gui::Response& button, bool inside_menu, WidgetId popup, bool request);
    static void keep_armed_submenu_open(gui::Ui& ui, WidgetId popup, bool keyboard_activated, bool was_open);
};

struct MenuItem {
    std::string label;
    std::optional<gui::KeyboardShortcut> shortcut;
    bool enabled = true;
    bool checked = false;
    bool danger = false;
    bool attention = false;
    vantle::Icon icon = vantle::icons::kNone;

    static MenuItem make(std::string_view label) { return MenuItem{std::string(label)}; }
    gui::Response ui(gui::Ui& region) const;
    gui::Response paint(gui::Ui& region) const;
    static gui::Response show(gui::Ui& region, bool enabled, const MenuItem& item);

    static constexpr float kHeight = 28.0f;
    static constexpr float kMinWidth = 200.0f;
};

}  // namespace velmora::kit
