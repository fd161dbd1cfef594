#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "velmora/gui/color.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::kit {

// One line of a settings page: an optional icon, a title with an optional description,
// and the caller's control. Side by side from 440 points (300 without a description),
// stacked below.
struct SettingsRow {
    // Text size of a row's description.
    static constexpr float kDescriptionSize = 11.0f;
    static constexpr float kTitleSize = 13.0f;

    vantle::Icon icon = vantle::icons::kNone;
    std::string_view title;
    std::optional<std::string_view> description;

    // The body lays out the control and `label_area`: stacked (the flag), the label first
    // at the full width; side by side (a right-to-left region), the control first, then the
    // label in the width left. The response is the row's area, sensing hover.
    using Body = std::function<void(gui::Ui&, bool stacked)>;
    gui::Response show(gui::Ui& ui, const Body& body) const;
    // The same with the label placed by the row around the caller's control. Side by side
    // the control gets a region of its own height centred in the row, and the row grows to
    // a control taller than the label, so the label centres on the control of any kind.
    gui::Response show_control(gui::Ui& ui, const std::function<void(gui::Ui&)>& control) const;

    // The threshold below which the row stacks.
    float threshold() const { return has_description() ? 440.0f : 300.0f; }
    // The label width of the side-by-side layout in a row `available` wide.
    static float label_width(float available);
    // The text column in a label `width` wide: less the 26-point icon slot when there is one.
    float column_width(float width) const;
    float measure_label(gui::Ui& ui, float width) const;
    gui::Response label_area(gui::Ui& ui, const vantle::Theme& theme, float width) const;
    // Label area at the width left in the region.
    gui::Response label_area(gui::Ui& ui) const;

    struct LabelCell {
        vantle::Icon icon;
        gui::Color32 icon_colour;
        std::string_view title;
        std::string_view description;
        gui::Color32 description_colour;
        float column_width;
    };
    static void label_cell(gui::Ui& ui, const LabelCell& cell);

    // The label column of a row, run in its own child region: the width fixed to
    // `column_width`, vertical item spacing 2, the title as a label, then the description
    // (when not empty) as a wrapping label at 11 points in `description_colour`.
    static void label_column(gui::Ui& ui, std::string_view title, std::string_view description,
                             gui::Color32 description_colour, float column_width);
    // The height `label_column` takes with the region's fonts.
    static float column_height(gui::Ui& ui, std::string_view title, std::string_view description,
                               float column_width);

private:
    bool has_description() const { return description && !description->empty(); }
    gui::WidgetId row_id(const gui::Ui& ui) const { return ui.make_id(title).with("settings-row"); }
    void centred_control(gui::Ui& row, const std::function<void(gui::Ui&)>& control) const;
};

// The body a settings card hands its container: it keeps the card's callback and runs it
// on the container's region, returning what the callback returns.
template <class Result>
class SettingsCardBody {
public:
    explicit SettingsCardBody(std::function<Result(gui::Ui&)> callback) : callback_(std::move(callback)) {}
    Result operator()(gui::Ui& ui) const { return callback_(ui); }

private:
    std::function<Result(gui::Ui&)> callback_;
};

}  // namespace velmora::kit
