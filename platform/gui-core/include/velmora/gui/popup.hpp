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

// Shows the popup below `anchor` while it is open, on the foreground layer in a popup
// frame. It closes on a primary click outside both popup and anchor, and on Escape when
// no widget inside consumed it. Returns the area while open.
std::optional<AreaResponse> popup_below(const Response& anchor, WidgetId popup, const std::function<void(Ui&)>& body);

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

// The style menus take: buttons without frames, the menu margins and corner radius.
std::shared_ptr<const Style> standard_menu_style(const Style& base);

}  // namespace velmora::gui
