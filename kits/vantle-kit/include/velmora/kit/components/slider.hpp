#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::kit {

// The bounds of a slider, kept in 64 bits so that a span over the whole 32-bit range stays
// finite; the 32-bit bounds as given are what values beyond the range are written as.
struct SliderRange {
    double min = 0.0;
    double max = 1.0;
    double span = 1.0;
    float min_bound = 0.0f;
    float max_bound = 1.0f;

    // None unless both bounds are finite, min ≤ max and the span is finite.
    static std::optional<SliderRange> create(std::pair<float, float> bounds);

    double clamp(float v) const;
    float fraction(float v) const;
    float origin_fraction() const;
    std::optional<float> value_or_edge(float v) const;
    // `step` is a fraction of the whole range.
    std::optional<float> step_by_keyboard(float current, double step) const;
    std::optional<float> value_at(double t) const;
};

using SliderFormatter = std::function<std::string(double value, std::string_view suffix)>;

std::string format_slider_value(double value, std::size_t precision, std::string_view suffix, bool is_signed,
                                const SliderFormatter& formatter = {});

struct Slider {
    std::optional<float> default_value;
    std::optional<float> fixed_width;
    gui::WidgetId id;
    float* value = nullptr;
    std::string_view label;
    std::string_view suffix;
    std::size_t precision = 2;
    SliderFormatter formatter;
    std::pair<float, float> bounds{0.0f, 1.0f};
    bool is_signed = false;

    // Writes an accepted, finite candidate; true when the slot changed (+0 and −0 differ).
    static bool set_value(float& slot, bool accepted, float candidate);

    gui::Response show(gui::Ui& ui) const;
    // The candidate after this pass's keys while the slider holds focus.
    std::optional<float> keyboard_step(gui::Ui& ui, const gui::Response& r, const SliderRange& range,
                                       std::optional<float> pending) const;
    std::optional<float> pointer_input(gui::Ui& ui, const gui::Response& r, const SliderRange& range, float rail_left,
                                       float rail_width, std::optional<float> pending) const;

    struct PaintInputs {
        gui::Rect rect;
        float width = 0.0f;
        float track_left = 0.0f;
        float track_width = 20.0f;
        std::optional<SliderRange> range;
        float value = 0.0f;
        double display_value = 0.0;
    };
    void paint(gui::Ui& ui, const PaintInputs& in, const vantle::Theme& theme, const gui::Response& r) const;
};

}  // namespace velmora::kit
