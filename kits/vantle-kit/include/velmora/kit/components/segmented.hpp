#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::kit {

struct Segment {
    std::string_view label;
    vantle::Icon icon = vantle::icons::kNone;
    bool enabled = true;
};

// Height and text sizes of a size class (0 follows the theme's density).
struct ChoiceMetrics {
    float height;
    float segment_text;
    float switch_text;
};
ChoiceMetrics choice_metrics(std::uint8_t size_class, bool comfortable);

struct SegmentedControl {
    std::optional<float> width_points;
    std::string_view id_source;
    bool focus_on_click = true;
    std::uint8_t size_class = 0;

    static SegmentedControl create(std::string_view id_source) {
        SegmentedControl c;
        c.id_source = id_source;
        return c;
    }
    // A finite width is kept (raised to 0); NaN or an infinite width changes nothing.
    SegmentedControl& width(float w);
    gui::WidgetId id(const gui::Ui& ui) const { return ui.id().with(id_source); }

    // Picks a segment by pointer or, while one holds focus, by Left, Right, Home and End
    // over the enabled segments; changed when `selected` changed.
    gui::Response show(gui::Ui& ui, std::size_t& selected, std::span<const Segment> segments) const;

    // A segment's natural width: its label at `text_size` plus 38 with an icon, 22 without.
    static float natural_width(gui::Ui& ui, const Segment& segment, float text_size);

    // The id every segment's id derives from: the control id joined to "segments".
    static gui::WidgetId segments_id(gui::WidgetId control_id);
    // Segment `index`'s id: ("seg", index) under the segments id.
    static gui::WidgetId segment_id(gui::WidgetId control_id, std::uint32_t index);

    // The hit area of one segment: disables `ui` first when the control is disabled, then
    // senses clicks and focus on `rect` under the segment's id. The control paints it.
    static gui::Response segment(gui::Ui& ui, gui::WidgetId control_id, std::uint32_t index, gui::Rect rect,
                                 bool enabled);

    struct SegmentLook {
        float text_size;
        std::uint8_t thumb_radius;
        std::string_view label;
        vantle::Icon icon;
        bool selected;
    };
    static void paint_segment(gui::Ui& ui, gui::Rect control, gui::Rect segment, const vantle::Theme& theme,
                              const SegmentLook& look, const gui::Response& response);

    // The new position in the enabled list after one unmodified Right, Left, Home or End
    // press (consumed), tried in that order; none without one or with an empty list.
    static std::optional<std::size_t> read_arrow_step(gui::Context& ctx, std::size_t position, std::size_t count);
    static void focus_segment(gui::Context& ctx, gui::WidgetId control_id, std::uint32_t index);
    static void claim_arrows(gui::Context& ctx, gui::WidgetId segment_id);
};

struct Switch {
    std::string_view label;
    bool* value = nullptr;
    std::uint8_t size_class = 0;
    bool show_label = true;
    // The widget id's key under the region; unset, the region's next automatic id, so two
    // switches with one label stay apart.
    std::string_view id_source;

    // 38 wide, or label + 49 when the label is shown; flips the value on activation.
    gui::Response show(gui::Ui& ui) const;
    // The width for a label of `label_width`.
    float width(float label_width) const;
};

}  // namespace velmora::kit
