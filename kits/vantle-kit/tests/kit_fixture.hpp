#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "velmora/gui/fonts.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/shape.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/vantle/theme.hpp"

namespace kit_test {

namespace gui = velmora::gui;

// The fixed-advance face for both families, every text style at 10 points: a character
// is 0.5 × size wide and a row 1.2 × size high, so sizes are exact.
inline void use_exact_text(gui::Context& ctx) {
    gui::FontDefinitions d;
    d.font_data["fixed"] = gui::FontData::fixed_advance();
    d.families[std::string(gui::kProportional)] = {"fixed"};
    d.families[std::string(gui::kMonospace)] = {"fixed"};
    gui::install_default_fonts(ctx, std::move(d));
    gui::Style s = *gui::Style::light();
    for (auto& [kind, font] : s.text_styles) font.size = 10.0f;
    s.spacing.item_spacing = {6.0f, 6.0f};
    gui::set_style(ctx, std::make_shared<const gui::Style>(s));
}

// The colours of the rectangles and texts the presented pass painted on the middle layer.
struct Painted {
    std::vector<gui::Color32> fills;
    std::vector<gui::Color32> texts;
    std::size_t shadows = 0;
};
inline Painted painted(gui::testing::Harness& h) {
    Painted p;
    for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle)) {
        if (const auto* r = std::get_if<gui::RectShape>(&s->shape); r && r->fill.a != 0) p.fills.push_back(r->fill);
        if (const auto* t = std::get_if<gui::TextShape>(&s->shape); t && t->glyphs && !t->glyphs->quads.empty())
            p.texts.push_back(t->glyphs->quads.front().colour);
        if (std::holds_alternative<gui::ShadowShape>(s->shape)) ++p.shadows;
    }
    return p;
}

// Whether the frames so far asked for a repaint; clears the request.
inline bool repaint_asked(gui::testing::Harness& h) {
    const auto& signal = h.ctx().repaint_signal();
    const bool asked = signal->deadline() < std::numeric_limits<double>::infinity();
    signal->take_due(std::numeric_limits<double>::infinity());
    return asked;
}

inline gui::Rect screen() { return gui::Rect::from_min_size({0.0f, 0.0f}, {300.0f, 200.0f}); }

// A region `available` wide at (0, 0) under the light theme at compact density (fields
// 24 high), running `body`.
struct CompactScene {
    float available = 300.0f;
    velmora::vantle::Theme theme = [] {
        velmora::vantle::Theme t = velmora::vantle::Theme::light_palette();
        t.comfortable = false;
        return t;
    }();
    std::function<void(gui::Ui&)> body;

    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {available, 400}));
        velmora::vantle::theme::with_scoped_theme(ui, theme, [&](gui::Ui& r) { body(r); });
    }
};

}  // namespace kit_test
