#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velmora/gui/color.hpp"
#include "velmora/gui/response.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::kit {

namespace widgets {
// A field's width: `desired` held between `minimum` and the available width; a region
// narrower than the minimum gives its own width, and non-finite values fall back in turn.
float field_width(const gui::Ui& ui, float desired, float minimum);
}  // namespace widgets

struct SearchResponse {
    gui::Response response;
    // Emptied by the clear button or by Escape in this frame (the response is changed too).
    bool cleared = false;
};

struct SearchFieldMetrics {
    float height;
    float text_size;
};
SearchFieldMetrics search_field_metrics(ButtonSize size, bool comfortable);

struct SearchField {
    std::optional<float> width;  // 280 when unset
    std::string_view id_salt;
    // The caller's buffer; without one the field keeps its own text (`own_text_id`).
    std::string* text = nullptr;
    std::string_view placeholder;
    std::string_view clear_label;
    std::optional<std::string_view> accessible_label;
    std::optional<std::string_view> key_hint;
    ButtonSize size = 0;

    static gui::WidgetId field_id(const gui::Ui& ui, std::string_view id_salt) { return ui.id().with(id_salt); }
    static gui::WidgetId input_id(gui::WidgetId field) { return field.with("input"); }
    // Where a field without a caller's buffer keeps its text (temporary memory).
    static gui::WidgetId own_text_id(gui::WidgetId input) { return input.with("text"); }

    SearchResponse show(gui::Ui& ui) const;

    // What the field hands its editor for one frame.
    struct EditorLook {
        float text_size = 13.0f;
        gui::Color32 text_colour;
        std::string_view placeholder;
        gui::Color32 placeholder_colour;
        // The editor's accessible label; the placeholder when empty.
        std::string_view accessible_label;
    };

    // The edit body inside the field's frame: the GUI's single-line editor on `text` under
    // `input_id`, in a child region over `text_rect`, frameless, as wide as the rectangle.
    // It takes input only while `ui` is enabled and shows the placeholder only while the
    // text is empty. The field handles focus, clearing and composition with the response.
    static gui::Response text_editor(gui::Ui& ui, gui::Rect text_rect, std::string& text, gui::WidgetId input_id,
                                     const EditorLook& look);

    // Empties `text` as an undoable edit with the cursor at the start.
    static void clear_text(gui::Context& ctx, gui::WidgetId input_id, std::string& text);
    static void paint_keycap(gui::Painter& painter, gui::Rect key, const vantle::Theme& theme);
    // The hint keycap with its right edge at `right`, centred on `centre_y`.
    static void paint_key_hint(gui::Ui& ui, float right, float centre_y, std::string_view hint,
                               const vantle::Theme& theme);
};

}  // namespace velmora::kit
