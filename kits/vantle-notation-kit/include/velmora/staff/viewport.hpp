#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "velmora/gui/geometry.hpp"
#include "velmora/gui/widget_id.hpp"
#include "velmora/staff/staff_layout.hpp"

namespace velmora::gui {
class Context;
}  // namespace velmora::gui
namespace velmora::kit {
struct FollowState;
}  // namespace velmora::kit

// Keeping the user's place in the staff view: the zoom anchor and the playback follow.
namespace velmora::staff {

inline constexpr const char* zoom_anchor_memory_key = "staff-zoom-anchor";
inline constexpr const char* follow_cursor_memory_key = "staff-follow-cursor";

// The scroll area the staff view shows in, as these operations move it.
class StaffScroll {
public:
    virtual ~StaffScroll() = default;
    // The visible area (the content's clip rect) on screen.
    virtual gui::Rect visible() const = 0;
    // Moves the content by `delta` at once.
    virtual void scroll_by(gui::Vec2 delta) = 0;
    // Scrolls so that `target` is centred in the view, animated or at once.
    virtual void centre_on(gui::Rect target, bool animated) = 0;
};

// The GUI scroll area `area` seen through `visible`; animated requests take the GUI's
// scroll animation.
class GuiStaffScroll final : public StaffScroll {
public:
    GuiStaffScroll(gui::Context& ctx, gui::WidgetId area, gui::Rect visible) : ctx_(&ctx), area_(area), visible_(visible) {}
    gui::Rect visible() const override { return visible_; }
    void scroll_by(gui::Vec2 delta) override;
    void centre_on(gui::Rect target, bool animated) override;

private:
    gui::Context* ctx_;
    gui::WidgetId area_;
    gui::Rect visible_;
};

struct ZoomAnchor {
    gui::Vec2 probe;
    std::uint64_t view_measure = 0;
    gui::Vec2 fraction;
    gui::Vec2 anchor;
    friend bool operator==(const ZoomAnchor&, const ZoomAnchor&) = default;
};

struct CursorMark {
    std::uint64_t view_measure = 0;
    float fraction = 0.0f;
    friend bool operator==(const CursorMark&, const CursorMark&) = default;
};

// A layout's systems placed on screen.
struct PlacedSystems {
    std::span<const StaffSystem> systems;
    gui::Vec2 origin;
};

// After a re-engraving for a zoom change (`previous` present), scrolls so that the score
// point under the pointer (or the view's centre) stays under it. `id` is the staff widget's.
void zoom_anchor(gui::Context& ctx, gui::WidgetId id, StaffScroll& scroll, std::optional<PlacedSystems> previous,
                 PlacedSystems current);

// Keeps the playback cursor (a view measure and a fraction of its time) in view.
void follow_cursor(gui::Context& ctx, gui::WidgetId id, StaffScroll& scroll, kit::FollowState& state,
                   std::uint64_t cursor_measure, float cursor_fraction, const StaffLayout& layout, gui::Vec2 origin,
                   bool re_engraved);

}  // namespace velmora::staff
