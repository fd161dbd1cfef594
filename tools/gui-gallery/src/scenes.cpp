#include "velmora/gallery/scenes.hpp"

#include <memory>

#include "kit_scenes.hpp"
#include "velmora/fonts/gui_fonts.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/kit/fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/gui/widgets.hpp"

namespace velmora::gallery {

namespace {

std::vector<Scene>& registry() {
    static std::vector<Scene> list;
    return list;
}

void shapes_scene(gui::Ui& ui) {
    gui::label(ui, "Shapes");
    const gui::Rect r = ui.allocate_exact_space({360.0f, 120.0f});
    const auto& v = gui::style(ui.ctx())->visuals;
    gui::Painter& p = ui.painter();
    p.shadow(gui::Rect::from_min_size(r.min + gui::Vec2{10.0f, 10.0f}, {100.0f, 70.0f}), gui::CornerRadii::same(8),
             {0.0f, 4.0f}, 12.0f, 0.0f, gui::Color32::from_premultiplied(0, 0, 0, 80));
    p.rect(gui::Rect::from_min_size(r.min + gui::Vec2{10.0f, 10.0f}, {100.0f, 70.0f}), gui::CornerRadii::same(8),
           gui::Color32::from_rgb(70, 130, 220), {2.0f, v.panel_fill});
    p.circle(r.min + gui::Vec2{170.0f, 45.0f}, 32.0f, gui::Color32::from_rgb(230, 120, 60),
             {2.0f, gui::Color32::from_rgb(120, 60, 20)});
    const gui::Vec2 tri[] = {r.min + gui::Vec2{230.0f, 80.0f}, r.min + gui::Vec2{280.0f, 10.0f},
                             r.min + gui::Vec2{330.0f, 80.0f}};
    p.path(tri, true, gui::Color32::from_rgb(90, 180, 110), {1.5f, gui::Color32::from_rgb(30, 90, 40)});
    p.line(r.min + gui::Vec2{10.0f, 105.0f}, r.min + gui::Vec2{350.0f, 105.0f},
           {2.0f, gui::Color32::from_rgb(160, 160, 160)});
}

void text_scene(gui::Ui& ui) {
    gui::label(ui, "Text");
    gui::label(ui, "The quick brown fox jumps over the lazy dog.");
    gui::label(ui, "Ünïcödé — ‹quotes› and “marks”: 1 234,56 €");
    gui::label(ui, "日本語のテキスト · 한국어 · 中文");
}

struct WidgetsState {
    bool checked = true;
    int clicks = 0;
};

void widgets_scene(gui::Ui& ui) {
    gui::label(ui, "Widgets");
    const gui::WidgetId id = gui::WidgetId::from_key("gallery-widgets");
    auto state = ui.ctx().memory().get_or_default<WidgetsState>(id);
    ui.horizontal([&](gui::Ui& row) {
        if (gui::button(row, "Press me").clicked) ++state.clicks;
        gui::button(row, "Another");
        gui::label(row, "clicks: " + std::to_string(state.clicks));
    });
    gui::checkbox(ui, state.checked, "A checkbox");
    gui::separator(ui);
    auto tip = gui::button(ui, "Hover for a tooltip");
    gui::hover_tooltip(tip, "A tooltip");
    ui.ctx().memory().insert(id, state);
}

bool register_core_scenes() {
    registry().push_back({"shapes", shapes_scene});
    registry().push_back({"text", text_scene});
    registry().push_back({"widgets", widgets_scene});
    for (Scene& s : kit_scenes()) registry().push_back(std::move(s));
    return true;
}

}  // namespace

const std::vector<Scene>& scenes() {
    static const bool registered = register_core_scenes();
    (void)registered;
    return registry();
}

void add_scene(Scene scene) {
    (void)scenes();
    registry().push_back(std::move(scene));
}

bool install_gallery_fonts(gui::Context& ctx) {
    gui::install_default_fonts(ctx, fonts::default_gui_fonts());
    if (!fonts::has_variation_axis(fonts::embedded_ui_font(), "wght")) return false;
    kit::fonts::register_text_style_fonts(gui::fonts(ctx));
    return true;
}

void apply_gallery_style(gui::Context& ctx, bool dark) {
    gui::Style s = dark ? *gui::Style::dark() : *gui::Style::light();
    kit::fonts::assign_role_families(s);
    gui::set_style(ctx, std::make_shared<const gui::Style>(std::move(s)));
}

void gallery_frame(gui::Context& ctx, std::string_view scene) {
    // The window has no decorations: this bar is its title bar. Dragging it hands the move
    // to the window manager; a double click maximizes or restores.
    gui::top_panel(ctx, "gallery-title", [&](gui::Ui& bar) {
        const gui::Response r = bar.allocate_response({bar.available_size().x, 28.0f}, gui::Sense::click_and_drag(),
                                                      gui::WidgetId::from_key("gallery-title-drag"));
        bar.painter().rect_filled(r.rect, gui::CornerRadii::same(0), gui::style(ctx)->visuals.faint_bg);
        if (r.double_clicked) {
            const bool maximized = ctx.viewport().maximized.value_or(false);
            ctx.send_viewport_command({gui::ViewportCommand::Maximize{!maximized}});
        } else if (r.drag_started) {
            ctx.send_viewport_command({gui::ViewportCommand::StartMove{}});
        }
    });
    gui::central_panel(ctx, [&](gui::Ui& ui) {
        for (const Scene& s : scenes()) {
            if (scene != "all" && scene != s.name) continue;
            s.body(ui);
            ui.add_space(12.0f);
        }
    });
}

}  // namespace velmora::gallery
