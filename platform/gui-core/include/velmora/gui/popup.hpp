#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmora/gui/area.hpp"

namespace velmora::gui {

// The popup of a button: its id derives from the button's.
WidgetId popup_id_for(WidgetId button);

// What the context remembers of the popup open in the viewport (one at a time).
struct OpenPopup {
    WidgetId id;
    Rect anchor;
    // The popup's area and its measured size, known after its first pass.
    std::optional<Rect> rect;
};

class Popups : public ContextExtension {
public:
    // Opening one popup closes any other.
    void open(WidgetId id, Rect anchor) { open_ = OpenPopup{id, anchor, std::nullopt}; }
    void close() { open_.reset(); }
    bool is_open(WidgetId id) const { return open_ && open_->id == id; }
    bool any_open() const { return open_.has_value(); }
    const std::optional<OpenPopup>& open_popup() const { return open_; }
    std::optional<OpenPopup>& open_popup() { return open_; }

private:
    std::optional<OpenPopup> open_;
};

Popups& popups(Context& ctx);
bool is_popup_open(Context& ctx, WidgetId popup);
// Opens the button's popup when it is clicked, closes it when it is clicked again.
void toggle_popup_on_click(const Response& button, WidgetId popup);

// Shows the popup below `anchor` while it is open, on the foreground layer (on the modal
// order group, above the modal, when the anchor lies in a modal) in a popup
// frame. It closes on a primary click outside both popup and anchor, and on Escape when
// no widget inside consumed it. Returns the area while open.
// With `style`, the popup's region takes it (menus opened from a bar).
std::optional<AreaResponse> popup_below(const Response& anchor, WidgetId popup, const std::function<void(Ui&)>& body,
                                        std::shared_ptr<const Style> style = nullptr);

// Region kinds the menu code looks up through the region tags.
enum class RegionKind : std::uint8_t { popup, menu };
struct MenuRegion {
    RegionKind kind = RegionKind::menu;
    // A menu bar rather than a menu opened from one.
    bool bar = false;
    WidgetId id;
};
inline constexpr std::string_view kMenuRegionTag = "velmora.menu-region";
void mark_menu_region(Ui& ui, MenuRegion region);
// The nearest popup, menu or bar region around `ui`.
std::optional<MenuRegion> menu_root(const Ui& ui);

// The open submenu of each menu (a submenu is a menu of its own, under its popup id). A
// menu not shown in the previous pass drops its open submenu, and an open submenu not
// shown in the previous pass is dropped; a submenu opened in a pass counts as shown in it.
class MenuStates : public ContextExtension {
public:
    std::optional<WidgetId> open_submenu(WidgetId menu) const;
    void set_open_submenu(WidgetId menu, WidgetId submenu);
    void clear(WidgetId menu);
    std::optional<WidgetId> take(WidgetId menu);
    // The menu is shown in this pass.
    void mark_shown(Context& ctx, WidgetId menu);
    // The cumulative pass the menu was last shown in.
    std::optional<std::uint64_t> last_shown_pass(WidgetId menu) const;

    void end_pass(Context& ctx, bool presented) override;

private:
    struct State {
        std::optional<WidgetId> submenu;
        std::optional<std::uint64_t> shown_pass;
        bool opened_this_pass = false;
    };
    bool shown_in(const State& s, std::uint64_t pass) const { return s.shown_pass && *s.shown_pass == pass; }
    std::unordered_map<WidgetId, State, WidgetIdHash> states_;
};

MenuStates& menu_states(Context& ctx);

// The style menus take: button padding 2 × 0, no outline on idle, hovered, pressed and
// open widgets, a transparent idle fill.
std::shared_ptr<const Style> standard_menu_style(const Style& base);

using StyleAdjustment = std::function<void(Style&)>;
// A menu bar: a horizontal row in the standard menu style with `bar_style` applied; every
// menu opened from it with `menu_button` takes the region's style with the standard menu
// style and `menu_style` applied.
Response menu_bar(Ui& ui, const StyleAdjustment& bar_style, const StyleAdjustment& menu_style,
                  const std::function<void(Ui&)>& body);
// A button that opens `body` as a popup menu below it, in the style of the bar around it
// (or the standard menu style outside a bar). Returns the button's response.
Response menu_button(Ui& ui, std::string_view text, const std::function<void(Ui&)>& body);

}  // namespace velmora::gui
