#include "kit_scenes.hpp"

#include <string>

#include "velmora/gui/context.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/enabled_or_greyed.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/kit/components/search_field.hpp"
#include "velmora/kit/components/segmented.hpp"
#include "velmora/kit/components/settings_row.hpp"
#include "velmora/kit/dialogs/surface.hpp"
#include "velmora/kit/fonts.hpp"

namespace velmora::gallery {

namespace {

gui::Color32 muted(const gui::Ui& ui) { return ui.style().weak_text_colour(); }

// The three weights of the UI font and the CJK fallback behind them, at a few sizes.
void text_styles_scene(gui::Ui& ui) {
    gui::label(ui, "Kit text styles", gui::LabelFit::single_line, gui::TextStyle::heading);
    const gui::Color32 text = ui.style().text_colour();
    const struct {
        const char* name;
        std::string_view family;
    } rows[] = {
        {"Regular 400", gui::kProportional},
        {"Button 500", kit::fonts::kButtonFamily},
        {"Emphasis 600", kit::fonts::kEmphasisFamily},
    };
    for (const auto& row : rows) {
        ui.horizontal([&](gui::Ui& line) {
            kit::label(line, row.name, gui::FontId{12.0f, std::string(gui::kMonospace)}, muted(line));
            for (const float size : {12.0f, 15.0f, 20.0f})
                kit::label(line, "Velmora keys 0123", gui::FontId{size, std::string(row.family)}, text);
            kit::label(line, "中文 日本語 한국어", gui::FontId{15.0f, std::string(row.family)}, text);
        });
    }
    ui.horizontal([&](gui::Ui& line) {
        gui::button(line, "Start Blank");
        gui::button(line, "Try Demo");
        gui::label(line, "Body text beside the buttons");
    });
}

struct BodiesState {
    std::string query;
    std::string filled = "tempo";
    std::uint32_t segment = 1;
    int saves = 0;
};

void search_box(gui::Ui& ui, std::string& text, gui::WidgetId id, bool enabled) {
    const gui::Rect r = ui.allocate_exact_space({220.0f, 26.0f});
    const auto& v = ui.visuals();
    ui.painter().rect(r, gui::CornerRadii::same(6), v.text_edit_bg, v.widgets.noninteractive.bg_stroke);
    const gui::Rect text_rect{{r.min.x + 10.0f, r.min.y + 5.0f}, {r.max.x - 10.0f, r.max.y - 5.0f}};
    gui::Ui field = ui.child_in_rect({}, r, ui.layout());
    if (!enabled) field.disable();
    kit::SearchField::text_editor(field, text_rect, text, id,
                                  {13.0f, ui.style().text_colour(), "Search shortcuts", muted(ui)});
}

void segments(gui::Ui& ui, BodiesState& s, bool enabled) {
    const gui::WidgetId control = ui.make_id(enabled ? "segments-on" : "segments-off");
    const gui::Rect box = ui.allocate_exact_space({240.0f, 26.0f});
    const auto& v = ui.visuals();
    ui.painter().rect(box, gui::CornerRadii::same(7), v.faint_bg, v.widgets.noninteractive.bg_stroke);
    gui::Ui row = ui.child_in_rect({}, box, gui::Layout::left_to_right());
    const char* names[] = {"System", "Light", "Dark"};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const float w = box.width() / 3.0f;
        const gui::Rect r{{box.min.x + w * static_cast<float>(i) + 2.0f, box.min.y + 2.0f},
                          {box.min.x + w * static_cast<float>(i + 1) - 2.0f, box.max.y - 2.0f}};
        const gui::Response hit = kit::SegmentedControl::segment(row, control, i, r, enabled);
        if (hit.clicked) s.segment = i;
        if (s.segment == i) row.painter().rect_filled(r, gui::CornerRadii::same(5), v.selection.bg_fill);
        gui::Ui cell = row.child_in_rect({}, r, gui::Layout::centered_across(gui::Direction::top_down));
        cell.add_space(4.0f);
        gui::label(cell, names[i]);
    }
}

void control_bodies_scene(gui::Ui& ui) {
    gui::label(ui, "Kit control bodies", gui::LabelFit::single_line, gui::TextStyle::heading);
    const gui::WidgetId id = gui::WidgetId::from_key("gallery-kit-bodies");
    auto s = ui.ctx().memory().get_or_default<BodiesState>(id);
    ui.horizontal([&](gui::Ui& row) {
        search_box(row, s.query, id.with("query"), true);
        search_box(row, s.filled, id.with("filled"), true);
        search_box(row, s.query, id.with("disabled"), false);
    });
    ui.horizontal([&](gui::Ui& row) {
        segments(row, s, true);
        segments(row, s, false);
    });
    ui.horizontal([&](gui::Ui& row) {
        kit::enabled_or_greyed(row, false, [](gui::Ui& inner) { return gui::button(inner, "Export (greyed)"); });
        if (gui::button(row, "Save").clicked) ++s.saves;
        kit::enabled_or_greyed(row, true, [](gui::Ui& inner) { return gui::button(inner, "Export"); });
    });
    ui.horizontal([&](gui::Ui& row) {
        gui::Ui column = row.child_at_cursor("label-column", gui::Layout::top_down());
        kit::SettingsRow::label_column(column, "Appearance", "Follows the system unless you pick a theme", muted(row),
                                       200.0f);
        row.commit_child(column);
        gui::Ui cells = row.child_at_cursor("detail-cells", gui::Layout::top_down());
        cells.set_fixed_width(220.0f);
        const std::string path = "/home/player/Music/Velmora/Recordings/etude-in-e-minor.velmora";
        kit::SheetDetailCell{"Location", cells.style().text_colour(), path, muted(cells), path}.show(cells);
        cells.add_space(6.0f);
        kit::SheetDetailCell{"Empty detail", cells.style().text_colour(), "", muted(cells), ""}.show(cells);
        cells.add_space(6.0f);
        kit::SheetDetailCell{"Short", cells.style().text_colour(), "v1.4.2", muted(cells), "v1.4.2"}.show(cells);
        row.commit_child(cells);
    });
    ui.ctx().memory().insert(id, s);
}

}  // namespace

std::vector<Scene> kit_scenes() {
    return {{"kit-text-styles", text_styles_scene}, {"kit-control-bodies", control_bodies_scene}};
}

}  // namespace velmora::gallery
