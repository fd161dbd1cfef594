#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "velmora/gui/color.hpp"
#include "velmora/gui/ui.hpp"

namespace velmora::kit {

struct SettingsRow {
    // Text size of a row's description.
    static constexpr float kDescriptionSize = 11.0f;

    // The label column of a row, run in its own child region: the width fixed to
    // `column_width`, vertical item spacing 2, the title as a label, then the description
    // (when not empty) as a wrapping label at 11 points in `description_colour`.
    static void label_column(gui::Ui& ui, std::string_view title, std::string_view description,
                             gui::Color32 description_colour, float column_width);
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
