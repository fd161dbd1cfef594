#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/gui/color.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::kit {

// A pill-shaped bar showing a fraction (or an indeterminate sweep) with an optional
// caption and value text above it; the fill glides to each new fraction.
struct ProgressBar {
    static constexpr float kMinThickness = 3.0f;
    static constexpr float kMaxThickness = 14.0f;
    static constexpr float kHeaderHeight = 16.0f;

    std::optional<std::string_view> caption;
    // Shown at the right above the bar; without it, the percentage when show_percent is set.
    std::optional<std::string_view> value_text;
    std::string_view id_salt = "progress";
    float fraction = 0.0f;
    float thickness_points = 6.0f;
    vantle::Tone tone = 1;
    bool indeterminate = false;
    bool show_percent = false;

    // A determinate accent bar of 6 points under `id_text`, no caption or value text; the
    // value is clamped to 0..1 and a non-finite one reads as 0.
    static ProgressBar create(std::string_view id_text, float value);

    // A finite value is kept within 3..14; NaN or an infinite value changes nothing.
    ProgressBar& thickness(float value);

    // The whole percent a fraction shows: clamped to 0..1 first, a non-finite one read as 0.
    static std::uint32_t percent(float fraction);
    // The text at the right of the header: none while indeterminate unless given.
    std::optional<std::string> value_label(i18n::Language language) const;
    // Start of the busy segment, in fractions of the width, for a sweep phase in 0..1.
    static float busy_start(float phase, bool still);
    // Width of the sheen band over a filled span of `span` points.
    static float sheen_width(float span);
    // The colour of a tone: the bar's fill, and a button's status dot.
    static gui::Color32 tone_colour(const vantle::Theme& theme, vantle::Tone tone);

    gui::Response show(gui::Ui& ui) const;
    // The header and the bar in `ui`, with the animated fill value.
    static gui::Response body(gui::Ui& ui, const ProgressBar& bar, float fill, gui::Color32 tone_colour,
                              const vantle::Theme& theme, gui::WidgetId id);
};

struct CalloutResponse {
    gui::Response response;
    bool action = false;
    bool dismissed = false;
};

// How a callout body is laid out for an inner width.
struct CalloutMetrics {
    float action_width = 0.0f;  // b
    float close_space = 0.0f;   // c
    float text_room = 0.0f;     // d
    bool inline_action = true;
    bool wide = true;
    friend bool operator==(const CalloutMetrics&, const CalloutMetrics&) = default;
};

// A framed notice tinted by its tone: icon, title, optional message, optional action and
// close buttons. It does not hide itself; callers act on the response.
struct Callout {
    std::optional<std::string_view> action_label;
    std::optional<std::string_view> tooltip;
    std::string_view title;
    std::optional<std::string_view> message;
    std::string_view close_tooltip = "Close";
    std::string_view id_salt = "callout";
    vantle::Icon icon = vantle::icons::kNone;  // kNone: the tone's own icon
    vantle::Tone tone = 0;
    bool dismissible = false;

    // A status notice under `id_text`: the title alone, dismiss label "Dismiss", the tone's
    // own icon, tone 0, not dismissible. Callers set the tone and the message.
    static Callout create(std::string_view id_text, std::string_view title);

    static vantle::Icon default_icon(vantle::Tone tone);
    static gui::Color32 tone_colour(const vantle::Theme& theme, vantle::Tone tone);
    // `label_width` is the action label's width at 12 points (ignored without a label).
    static CalloutMetrics metrics(float inner_width, bool has_action, float label_width, bool dismissible);

    CalloutResponse show(gui::Ui& ui) const;
};

}  // namespace velmora::kit
