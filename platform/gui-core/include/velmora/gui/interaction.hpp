#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "velmora/gui/context_extension.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/response.hpp"

namespace velmora::gui {

// Paint order groups of the GUI's layers, lowest first.
namespace layer_order {
inline constexpr std::uint32_t kBackground = 0;
inline constexpr std::uint32_t kMiddle = 1;
inline constexpr std::uint32_t kForeground = 2;
inline constexpr std::uint32_t kModal = 3;
inline constexpr std::uint32_t kTooltip = 4;
}  // namespace layer_order

enum class FocusDirection : std::uint8_t { next, previous, up, down, left, right };

// Pointer interaction and keyboard focus. Each pass records every sensing area (its id,
// rectangle, layer and sense) in layout order; the next pass decides hover, presses and
// drags against that record and its layer order, so every pass of a frame sees the same
// winner. Focus moves with Tab and Shift+Tab in layout order, left to right along a line of
// areas whatever direction it was laid out in, and with the arrows to the nearest
// focusable area in that direction, unless the focused widget claims the arrows or locks
// focus for this pass.
class Interaction : public ContextExtension {
public:
    // Distance the pointer travels from the press before a drag starts.
    float drag_threshold = 6.0f;

    // Decides the response of an area and records it for the next pass.
    Response interact(Context& ctx, WidgetId id, Rect rect, Rect clip, LayerId layer, Sense sense, bool enabled);

    // Focus by id.
    WidgetId focused() const { return focused_; }
    bool has_focus(WidgetId id) const { return !id.is_none() && focused_ == id; }
    void request_focus(WidgetId id);
    void surrender_focus(WidgetId id);
    // For this pass: arrow presses go to the focused widget instead of moving focus.
    void claim_arrows(WidgetId id);
    // For this pass: arrows and Escape neither move nor drop focus; Tab still moves it.
    void lock_focus(WidgetId id);
    // Moves focus now as a key would, over the previous pass's focusable areas; false
    // when there is nowhere to go.
    bool move_focus(FocusDirection direction);

    // Whether the area was hovered as the previous pass decided.
    bool hovered_previous_pass(WidgetId id) const;
    // The topmost interactive area under the pointer by the previous pass's record: the
    // one this pass reports hovered, known before it is laid out.
    WidgetId hover_winner() const { return hover_winner_; }
    // For this pass: keyboard focus stays on `layer` and the layers painted above it (a
    // modal on top); from the next pass on Tab skips the layers below and their focused
    // widget loses focus.
    void confine_focus_to(LayerId layer) { confine_current_ = layer; }
    // The area held by a pointer press or drag, none when no press is tracked.
    WidgetId active() const { return active_; }
    void stop_tracking(WidgetId id);

    // Tooltips: an area hovered for the delay gets it; one per pass.
    bool tooltip_due(Context& ctx, WidgetId id, double delay_s);

    void begin_pass(Context& ctx) override;
    void end_frame(Context& ctx) override;
    void end_pass(Context& ctx, bool presented) override;

private:
    struct Hit {
        WidgetId id;
        Rect rect;
        LayerId layer;
        Sense sense;
        bool enabled = true;
        std::uint32_t rank = 0;  // layer rank then layout order: higher is on top
    };
    const Hit* previous_hit(WidgetId id);
    const Hit* top_interactive_at(Vec2 p) const;
    void rank_hits(Context& ctx);
    // The pointer of a frame is known from its first pass on.
    void begin_frame_pointer(Context& ctx);
    void handle_focus_keys_first(Context& ctx);
    void handle_arrows(Context& ctx);
    std::optional<WidgetId> spatial_neighbour(FocusDirection direction);

    std::vector<Hit> current_;
    std::vector<Hit> previous_;
    std::unordered_map<WidgetId, std::size_t, WidgetIdHash> previous_index_;
    bool previous_indexed_ = false;
    std::vector<WidgetId> hovered_now_;
    std::vector<WidgetId> hovered_before_;
    // The topmost interactive area under the pointer, by the previous pass.
    WidgetId hover_winner_;
    std::uint32_t hover_winner_rank_ = 0;
    bool pointer_over_any_ = false;

    WidgetId active_;
    PointerButton active_button_ = PointerButton::Primary;
    bool dragging_ = false;
    bool drag_stopped_pending_ = false;
    WidgetId drag_stopped_id_;
    std::uint64_t drag_started_frame_ = 0;
    bool press_this_frame_ = false;
    bool released_this_frame_ = false;

    WidgetId focused_;
    WidgetId focused_at_pass_begin_;
    WidgetId focused_last_pass_;
    WidgetId arrows_claimed_;
    WidgetId focus_locked_;
    bool focus_seen_ = false;

    std::optional<LayerId> confine_current_;
    // Layer rank below which focus may not be, by the previous pass; 0 when unconfined.
    std::uint32_t focus_floor_rank_ = 0;

    WidgetId tooltip_candidate_;
    double tooltip_since_s_ = 0.0;
    bool tooltip_shown_ = false;
    bool tooltip_asked_ = false;
};

Interaction& interaction(Context& ctx);
// Whether `id` was hovered as the previous pass decided.
bool hovered_previous_pass(Context& ctx, WidgetId id);

}  // namespace velmora::gui
