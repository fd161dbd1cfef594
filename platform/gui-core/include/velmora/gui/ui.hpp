#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/gui/interaction.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/gui/widget_id.hpp"

namespace velmora::gui {

class Context;

enum class Direction : std::uint8_t { top_down, bottom_up, left_to_right, right_to_left };
enum class Align : std::uint8_t { min, center, max };

// How a region places its items: the main direction, whether a horizontal row wraps at
// the available width, and where items sit across the main direction (or whether they
// are stretched across it).
struct Layout {
    Direction main = Direction::top_down;
    bool wrap = false;
    Align cross = Align::min;
    bool cross_justify = false;

    static constexpr Layout top_down() { return {}; }
    static constexpr Layout bottom_up() { return {Direction::bottom_up}; }
    static constexpr Layout left_to_right() { return {Direction::left_to_right}; }
    static constexpr Layout right_to_left() { return {Direction::right_to_left}; }
    static constexpr Layout wrapping_row() { return {Direction::left_to_right, true}; }
    // Items centred across the main direction.
    static constexpr Layout centered_across(Direction main) { return {main, false, Align::center}; }
    constexpr Layout with_cross(Align a) const { return {main, wrap, a, cross_justify}; }
    constexpr Layout with_justify(bool on) const { return {main, wrap, cross, on}; }
    constexpr bool horizontal() const { return main == Direction::left_to_right || main == Direction::right_to_left; }
    friend constexpr bool operator==(Layout, Layout) = default;
};

// A layout region: a rectangle it may fill, a layout placing items one after another, a
// style, a painter into its layer, an enabled state and tags. Child regions inherit all
// of it; a child placed at the cursor takes room in its parent when its body is done.
// A region lives on the stack for one pass.
class Ui {
public:
    // A top-level region filling `max_rect` on `layer`, with the context's style.
    Ui(Context& ctx, WidgetId id, Rect max_rect, LayerId layer = {layer_order::kMiddle, {}});
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;
    Ui(Ui&&) = default;

    Context& ctx() const { return *ctx_; }
    WidgetId id() const { return id_; }
    // An id for a child widget of this region.
    WidgetId make_id(std::string_view key) const { return id_.with(key); }
    // An id from the region and the running count of its unnamed widgets.
    WidgetId next_auto_id();
    LayerId layer() const { return layer_; }

    const Style& style() const { return *style_; }
    const std::shared_ptr<const Style>& style_ptr() const { return style_; }
    void set_style(std::shared_ptr<const Style> style);
    const Spacing& spacing() const { return style_->spacing; }
    const Visuals& visuals() const { return style_->visuals; }
    // The item spacing of this region (starts as the style's).
    Vec2 item_spacing() const { return item_spacing_; }
    void set_item_spacing(Vec2 spacing) { item_spacing_ = spacing; }

    Painter& painter() { return painter_; }
    const Painter& painter() const { return painter_; }
    Rect clip_rect() const { return painter_.clip(); }
    // Narrows the clip of this region's painting and interaction.
    void set_clip_rect(Rect clip) { painter_.set_clip(clip); }

    bool enabled() const { return enabled_; }
    // Disables the rest of this region (it never re-enables a disabled one).
    void disable();
    // Runs `body` disabled: faded look, no interaction; the enabled state and the painter
    // are as before afterwards.
    void disabled_scope(const std::function<void(Ui&)>& body);

    // Layout.
    const Layout& layout() const { return layout_; }
    Rect max_rect() const { return max_rect_; }
    // What the items take up so far (at least as large as the minimum size).
    Rect min_rect() const { return min_rect_; }
    // The space left for the next item along and across the main direction.
    Vec2 available_size() const;
    // Where the next item goes (its top left for forward layouts).
    Vec2 cursor() const { return cursor_; }
    void add_space(float amount);
    void set_min_width(float w);
    void set_min_height(float h);
    void set_max_width(float w);
    void set_max_height(float h);
    void set_fixed_width(float w) { set_min_width(w); set_max_width(w); }
    void set_fixed_height(float h) { set_min_height(h); set_max_height(h); }

    // Places an item of `size` (no stretching) and returns its rectangle.
    Rect allocate_exact_space(Vec2 size);
    // Places an item that wants `size`; a justified layout stretches it across.
    Rect allocate_space(Vec2 size);
    Response allocate_exact_size(Vec2 size, Sense sense, WidgetId id = {});
    Response allocate_response(Vec2 size, Sense sense, WidgetId id = {});
    // Takes `rect` as used without moving the cursor past it, and senses it.
    Response allocate_rect(Rect rect, Sense sense, WidgetId id = {});
    // Senses `rect` under `id` without taking any room.
    Response interact(Rect rect, WidgetId id, Sense sense);

    // Child regions. `child_at_cursor` takes what the child used from this region when
    // `commit_child` is called; `child_in_rect` takes nothing.
    Ui child_at_cursor(std::string_view key, Layout layout);
    Ui child_in_rect(std::string_view key, Rect max_rect, Layout layout);
    // A child over this region's own rectangle from its cursor on, with its layout: laid
    // out on top of what the parent places there (a drag area under a bar's content).
    Ui child_same_placement(std::string_view key);
    void commit_child(const Ui& child);
    // Takes `used` as the next item's rectangle (what a frame around a child covered).
    void commit_rect(Rect used) { advance(used); }
    // A child at the cursor with `layout` (or this region's), run and then committed;
    // returns its rectangle sensed for hover.
    Response scope(const std::function<void(Ui&)>& body);
    Response with_layout(Layout layout, const std::function<void(Ui&)>& body);
    Response horizontal(const std::function<void(Ui&)>& body);
    Response vertical(const std::function<void(Ui&)>& body);

    // Tags: a value under a key that this region and its descendants read; the nearest
    // region that set the key answers.
    template <class T>
    void set_tag(std::string_view key, T value) {
        for (auto& [k, v] : tags_)
            if (k == key) {
                v = std::move(value);
                return;
            }
        tags_.emplace_back(std::string(key), std::any(std::move(value)));
    }
    template <class T>
    const T* tag(std::string_view key) const {
        for (const Ui* ui = this; ui != nullptr; ui = ui->parent_)
            for (const auto& [k, v] : ui->tags_)
                if (k == key) return std::any_cast<T>(&v);
        return nullptr;
    }
    const Ui* parent() const { return parent_; }

    // The look for a widget in the state `response` reports.
    const WidgetVisuals& widget_visuals(const Response& response) const;

private:
    Ui(const Ui& parent, WidgetId id, Rect max_rect, Layout layout);
    Rect place(Vec2 size, bool justify);
    void advance(Rect item);
    void reset_cursor();

    Context* ctx_;
    const Ui* parent_ = nullptr;
    WidgetId id_;
    std::uint64_t auto_ids_ = 0;
    LayerId layer_;
    std::shared_ptr<const Style> style_;
    Painter painter_;
    bool enabled_ = true;
    Layout layout_;
    Rect max_rect_;
    Rect min_rect_;
    Vec2 cursor_;
    Vec2 item_spacing_;
    float row_extent_ = 0.0f;   // cross size of the current wrapped row
    bool first_item_ = true;
    bool row_first_ = true;
    std::vector<std::pair<std::string, std::any>> tags_;
};

}  // namespace velmora::gui
