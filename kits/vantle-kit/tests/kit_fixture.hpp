#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <optional>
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

// As use_exact_text, with the kit's emphasis family set twice as large: a text drawn in
// the 600-weight face shows at double width, so a strong text that changed its face is
// caught by its size.
inline void use_exact_text_with_wide_emphasis(gui::Context& ctx) {
    gui::FontDefinitions d;
    d.font_data["fixed"] = gui::FontData::fixed_advance();
    d.font_data["fixed-wide"] = gui::FontData::fixed_advance().with_tweak({2.0f, 0.0f, 0.0f});
    d.families[std::string(gui::kProportional)] = {"fixed"};
    d.families[std::string(gui::kMonospace)] = {"fixed"};
    d.families["vantle-emphasis"] = {"fixed-wide"};
    gui::install_default_fonts(ctx, std::move(d));
    gui::Style s = *gui::Style::light();
    for (auto& [kind, font] : s.text_styles) font.size = 10.0f;
    s.spacing.item_spacing = {6.0f, 6.0f};
    gui::set_style(ctx, std::make_shared<const gui::Style>(s));
}

// The first text the presented pass painted on layers of `order` whose origin lies in
// `rect`: its glyph colour and its bounds on screen.
struct PaintedText {
    gui::Color32 colour;
    gui::Rect bounds;
};
inline std::optional<PaintedText> text_in(gui::testing::Harness& h, std::uint32_t order, gui::Rect rect) {
    for (const gui::ClippedShape* s : h.shapes_on(order, gui::ShapeKind::text)) {
        const auto& t = std::get<gui::TextShape>(s->shape);
        if (!t.glyphs || t.glyphs->quads.empty() || !rect.expand(0.5f).contains(t.origin)) continue;
        return PaintedText{t.glyphs->quads.front().colour,
                           gui::Rect{t.origin + t.glyphs->bounds.min, t.origin + t.glyphs->bounds.max}};
    }
    return std::nullopt;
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
