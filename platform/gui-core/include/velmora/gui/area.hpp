#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "velmora/gui/context_extension.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/ui.hpp"

namespace velmora::gui {

// What an area remembers under its id between frames.
struct AreaState {
    Vec2 size;
    // The top left the area took last time it was shown.
    Vec2 min;
    friend bool operator==(const AreaState&, const AreaState&) = default;
};

struct AreaResponse {
    // The area's own rectangle, sensed for hover.
    Response response;
    LayerId layer;
    // The area was laid out invisibly to measure it (its first pass on screen).
    bool sizing_pass = false;
};

// A floating region on a layer: anchored to a point or to the viewport centre with an
// offset, kept inside the viewport, with its size remembered under its id. A newly shown
// area gets one sizing pass: laid out invisibly with its size recorded; the caller decides
// whether to discard that pass.
class Area {
public:
    Area(WidgetId id, std::uint32_t order) : id_(id), order_(order) {}

    // The area's top left at `pos`.
    Area& fixed_pos(Vec2 pos);
    // The area's centre at the viewport's centre plus `offset`.
    Area& centred(Vec2 offset = {});
    Area& constrain(bool on) {
        constrain_ = on;
        return *this;
    }
    Area& max_width(float w) {
        max_width_ = w;
        return *this;
    }
    // The area is a modal (the modal on top blocks the layers below it). A popup on the modal
    // order group is not one.
    Area& modal(bool on) {
        modal_ = on;
        return *this;
    }

    WidgetId id() const { return id_; }
    LayerId layer() const { return {order_, id_}; }
    AreaResponse show(Context& ctx, const std::function<void(Ui&)>& body) const;

private:
    WidgetId id_;
    std::uint32_t order_;
    std::optional<Vec2> pos_;
    std::optional<Vec2> centre_offset_;
    bool constrain_ = true;
    bool modal_ = false;
    float max_width_ = 10000.0f;
};

// The areas of each pass: what was shown where, so the next pass can tell which layer
// lies under a point and which modal is on top.
class Areas : public ContextExtension {
public:
    struct Shown {
        LayerId layer;
        Rect rect;
        bool modal = false;
    };

    void record(Shown shown) { current_.push_back(shown); }
    bool shown_previous_pass(WidgetId area) const;
    // The previous pass's rectangle of an area.
    std::optional<Rect> previous_rect(WidgetId area) const;
    // The topmost layer of the previous pass whose area holds `p`; none over no area.
    std::optional<LayerId> layer_under(Context& ctx, Vec2 p) const;
    // The modal on top of every other modal in the previous pass.
    std::optional<LayerId> topmost_modal() const { return topmost_modal_; }
    // Whether `layer` painted at or above the topmost modal in the previous pass (true
    // when no modal was open).
    bool at_or_above_topmost_modal(LayerId layer) const;

    void end_pass(Context& ctx, bool presented) override;

private:
    std::vector<Shown> current_;
    std::vector<Shown> previous_;
    std::vector<LayerId> previous_order_;
    std::optional<LayerId> topmost_modal_;
};

Areas& areas(Context& ctx);
// Brings an area's layer to the top of its paint order group from this pass on.
void move_to_top(Context& ctx, LayerId layer);
std::optional<LayerId> layer_under_point(Context& ctx, Vec2 p);

struct ModalResponse {
    AreaResponse area;
    // The viewport-wide area behind the modal's content; clicks on it land here.
    Response backdrop;
    // Whether this modal was above every other modal in the previous pass.
    bool topmost = false;
};

// A modal: an area on the modal layer, centred in the viewport, over a backdrop covering
// the viewport that takes every pointer press meant for the layers below. Keyboard focus
// held below is dropped while the modal is on top. Paints nothing itself: the caller
// paints the panel in `body` and a scrim with `paint_backdrop`, under the panel.
ModalResponse show_modal(Context& ctx, WidgetId id, const std::function<void(Ui&)>& body, Vec2 offset = {},
                         const std::function<void(Painter&, Rect viewport)>& paint_backdrop = {});
bool is_topmost_modal(Context& ctx, WidgetId id);

}  // namespace velmora::gui
