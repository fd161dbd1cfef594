#include "kit_scenes.hpp"

#include <string>

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/enabled_or_greyed.hpp"
#include "velmora/kit/components/inset_group.hpp"
#include "velmora/kit/components/status_bar.hpp"
#include "velmora/kit/menu.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/kit/components/search_field.hpp"
#include "velmora/kit/components/segmented.hpp"
#include "velmora/kit/components/settings_row.hpp"
#include "velmora/kit/dialogs/surface.hpp"
#include "velmora/kit/fonts.hpp"
#include "velmora/vantle/icon_canvas.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/text.hpp"
#include "velmora/vantle/theme.hpp"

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

// One row per accent and density: the roles as swatches, a gradient, the three
// elevations, a scrim, a focus ring, badges of every tone and a tile, with a few of the
// GUI's own widgets under the themed style.
void theme_row(gui::Ui& ui, const vantle::Theme& t, const char* name) {
    namespace th = vantle::theme;
    gui::Style styled = ui.style();
    th::apply_to_visuals(t, styled);
    gui::Ui row = ui.child_at_cursor(name, gui::Layout::left_to_right());
    row.set_style(std::make_shared<const gui::Style>(styled));
    th::with_scoped_theme(row, t, [&](gui::Ui& r) {
        const gui::Rect band = r.allocate_exact_space({1060.0f, t.comfortable ? 82.0f : 72.0f});
        gui::Painter& p = r.painter();
        p.rect_filled(band, gui::CornerRadii::same(10), t.window_background);
        const float x = band.min.x + 10.0f;
        const float y = band.min.y + 8.0f;
        gui::Ui caption = r.child_in_rect("caption", gui::Rect::from_min_size({x, y - 2.0f}, {100.0f, 16.0f}),
                                          gui::Layout::top_down());
        kit::label(caption, name, gui::FontId{10.0f, std::string(gui::kMonospace)}, t.muted_text);
        const vantle::Color32 roles[] = {t.window_background, t.panel_surface, t.raised_surface, t.text,
                                         t.muted_text, t.border, t.accent, t.accent_strong, t.text_on_accent,
                                         t.accent_wash, t.subtle_fill, t.danger, t.success, t.warning};
        for (int i = 0; i < 14; ++i) {
            const gui::Vec2 at{x + 14.0f * static_cast<float>(i % 7), y + 18.0f + 14.0f * static_cast<float>(i / 7)};
            const gui::Rect sw = gui::Rect::from_min_size(at, {12.0f, 12.0f});
            p.rect(sw, gui::CornerRadii::same(3), roles[i], {1.0f, t.border});
        }
        const gui::Rect grad = gui::Rect::from_min_size({x + 110.0f, y}, {110.0f, 46.0f});
        th::paint_gradient_rect(p, grad, gui::CornerRadii::same(12), {t.raised_surface, t.accent_wash});
        th::paint_top_highlight(p, grad, gui::CornerRadii::same(12),
                                vantle::Color32::from_white_alpha(t.dark ? 26 : 120));
        p.rect_stroke(grad, gui::CornerRadii::same(12), {1.0f, t.border});
        for (std::uint8_t level = 0; level < 3; ++level) {
            const gui::Rect card = gui::Rect::from_min_size({x + 240.0f + 70.0f * level, y}, {56.0f, 46.0f});
            th::paint_shadow(p, card, gui::CornerRadii::same(8), th::elevation_shadow(t.dark, level));
            p.rect(card, gui::CornerRadii::same(8), t.raised_surface, {1.0f, t.border});
        }
        const gui::Rect scrim = gui::Rect::from_min_size({x + 460.0f, y}, {60.0f, 46.0f});
        p.rect_filled(scrim, gui::CornerRadii::same(8), t.accent);
        th::paint_scrim(p, scrim, 8, t.dark, 0.8f);
        const gui::Rect ring = gui::Rect::from_min_size({x + 540.0f, y + 8.0f}, {70.0f, 28.0f});
        p.rect_filled(ring, gui::CornerRadii::same(6), t.panel_surface);
        th::paint_focus_ring(p, ring, gui::CornerRadii::same(6), t.accent);
        vantle::widgets::paint_tile(p, gui::Rect::from_min_size({x + 630.0f, y}, {46.0f, 46.0f}), t);
        gui::Ui badges = r.child_in_rect("badges", gui::Rect::from_min_size({x + 690.0f, y}, {360.0f, 60.0f}),
                                         gui::Layout::wrapping_row());
        const char* tones[] = {"Neutral", "Accent", "Done", "Check", "Error"};
        for (std::uint8_t tone = 0; tone < 5; ++tone) vantle::widgets::badge(badges, tones[tone], tone);
        badges.add_space(0.0f);
        gui::button(badges, "Button");
        vantle::widgets::vertical_divider(badges);
        bool on = true;
        gui::checkbox(badges, on, "Check");
    });
    ui.commit_child(row);
}

void theme_scene(gui::Ui& ui) {
    gui::label(ui, "Kit theme", gui::LabelFit::single_line, gui::TextStyle::heading);
    const bool dark = ui.visuals().dark;
    const char* accents[] = {"indigo", "teal", "orange", "graphite"};
    for (std::uint8_t accent = 0; accent < 4; ++accent) {
        for (const bool comfortable : {true, false}) {
            vantle::Theme t = vantle::theme::apply_accent(dark ? vantle::Theme::dark_palette()
                                                               : vantle::Theme::light_palette(),
                                                          accent);
            t.comfortable = comfortable;
            const std::string name = std::string(accents[accent]) + (comfortable ? " comfortable" : " compact");
            theme_row(ui, t, name.c_str());
        }
    }
}

// Names fitted into shrinking widths, shortcuts with arrow glyphs, and figures drawn on
// icon canvases of three sizes.
void text_and_canvas_scene(gui::Ui& ui) {
    gui::label(ui, "Kit text fitting and icon canvas", gui::LabelFit::single_line, gui::TextStyle::heading);
    gui::Fonts& f = gui::fonts(ui.ctx());
    const gui::FontId font = gui::FontId::proportional(13.0f);
    const gui::Color32 text = ui.style().text_colour();
    const gui::Color32 weak = muted(ui);
    const char* names[] = {"Etude in E minor, take 7 (left hand)", "\u7df4\u7fd2\u66f2 \u30db\u77ed\u8abf \u7b2c\u4e09\u756a"};
    for (const char* name : names) {
        const gui::Rect row = ui.allocate_exact_space({900.0f, 20.0f});
        float x = row.min.x;
        for (const float w : {260.0f, 180.0f, 120.0f, 60.0f, 8.0f}) {
            const gui::Rect cell{{x, row.min.y}, {x + w, row.max.y}};
            ui.painter().rect_stroke(cell, gui::CornerRadii::same(3), {1.0f, ui.visuals().widgets.noninteractive.bg_stroke.colour});
            const auto fitted = vantle::text::fit_with_ellipsis(f, name, font, w - 6.0f);
            vantle::text::paint_fitted(ui.painter(), {cell.min.x + 3.0f, cell.min.y + 2.0f}, *fitted.galley,
                                       fitted.shortened ? weak : text);
            x += w + 12.0f;
        }
    }
    ui.horizontal([&](gui::Ui& row) {
        const gui::Modifiers ctrl = gui::Modifiers::with_ctrl();
        for (const gui::Key k : {gui::Key::ArrowUp, gui::Key::ArrowDown, gui::Key::ArrowLeft, gui::Key::ArrowRight,
                                 gui::Key::Minus, gui::Key::S})
            gui::label(row, vantle::text::format_shortcut(row.ctx(), {ctrl, k}));
    });
    ui.horizontal([&](gui::Ui& row) {
        for (const float side : {16.0f, 24.0f, 48.0f}) {
            const gui::Rect r = row.allocate_exact_space({side * 5.0f, side});
            const auto cell = [&](int i) { return gui::Rect::from_min_size({r.min.x + side * static_cast<float>(i), r.min.y}, {side, side}); };
            if (auto c = vantle::IconCanvas::create(row.painter(), cell(0), text)) {
                const gui::Vec2 folder[] = {{2.8f, 4.2f}, {8.0f, 4.2f}, {9.8f, 6.2f}, {17.2f, 6.2f}, {17.2f, 16.2f}, {2.8f, 16.2f}};
                c->stroke_closed(folder, 1.4f);
                c->line(10, 8.8f, 10, 13.6f, 1.42f);
                c->line(7.6f, 11.2f, 12.4f, 11.2f, 1.42f);
            }
            if (auto c = vantle::IconCanvas::create(row.painter(), cell(1), text)) {
                c->ring(10, 10, 7);
                c->arc(10, 10, 4, 0.0f, 3.1415927f, 8);
                c->dot(7, 8, 1.1f);
                c->dot(13, 8, 1.1f);
            }
            if (auto c = vantle::IconCanvas::create(row.painter(), cell(2), text)) {
                c->bezier({3, 15}, {6, 2}, {14, 18}, {17, 5}, 16);
                c->ellipse(10, 10, 8, 4, 24);
            }
            if (auto c = vantle::IconCanvas::create(row.painter(), cell(3), text)) {
                c->fill_rect(3, 3, 17, 17, 3);
            }
            if (auto c = vantle::IconCanvas::create(row.painter(), cell(4), text)) {
                const gui::Vec2 check[] = {{4.5f, 10.5f}, {8.5f, 14.5f}, {15.5f, 6.0f}};
                c->stroke_rect_inside(2, 2, 18, 18, 3);
                c->stroke_points(check, 0.6f);
            }
        }
    });
}

// The whole icon set at 16, 24 and 40 points: each cell shows its id, and the ids with a
// fixed use in the kit or the application sit on a tinted cell with the use below.
struct FixedUse {
    vantle::Icon id;
    const char* use;
};
constexpr FixedUse kFixedUses[] = {
    {1, "search"},    {3, "lane hidden"}, {4, "select open"}, {5, "select / lane"}, {10, "dialog action"},
    {43, "separation"}, {44, "zoom in"},  {45, "zoom out"},   {74, "taller"},       {75, "shorter"},
    {76, "close"},    {79, "copy info"},  {124, "metronome"}, {131, "checked"},     {135, "reveal"},
    {136, "hide"},    {195, "settings"},
};

const char* fixed_use(vantle::Icon id) {
    for (const FixedUse& u : kFixedUses) {
        if (u.id == id) return u.use;
    }
    return nullptr;
}

void icon_sheet(gui::Ui& ui, float side, bool with_uses) {
    constexpr int kColumns = 23;
    const float cell_w = 60.0f;
    const float cell_h = side + (with_uses ? 30.0f : 18.0f);
    const int rows = (vantle::icons::kCount + kColumns - 1) / kColumns;
    const gui::Rect area = ui.allocate_exact_space({cell_w * kColumns, cell_h * static_cast<float>(rows)});
    gui::Painter& p = ui.painter();
    gui::Fonts& f = gui::fonts(ui.ctx());
    const gui::Color32 ink = ui.style().text_colour();
    const gui::Color32 weak = muted(ui);
    const vantle::Theme t = ui.visuals().dark ? vantle::Theme::dark_palette() : vantle::Theme::light_palette();
    const gui::FontId small = gui::FontId{9.0f, std::string(gui::kMonospace)};
    for (int id = 0; id < vantle::icons::kCount; ++id) {
        const gui::Vec2 at{area.min.x + cell_w * static_cast<float>(id % kColumns),
                           area.min.y + cell_h * static_cast<float>(id / kColumns)};
        const gui::Rect cell = gui::Rect::from_min_size(at, {cell_w - 4.0f, cell_h - 4.0f});
        const char* use = fixed_use(static_cast<vantle::Icon>(id));
        p.rect_filled(cell, gui::CornerRadii::same(4), use != nullptr ? t.accent_wash : t.subtle_fill);
        const gui::Rect square = gui::Rect::from_min_size({cell.center().x - side * 0.5f, at.y + 3.0f}, {side, side});
        vantle::icons::paint(static_cast<vantle::Icon>(id), p, square, ink);
        const std::string number = std::to_string(id);
        const auto id_text = f.layout_no_wrap(number, small, weak);
        gui::paint_galley_in(p, {cell.center().x - id_text->size().x * 0.5f, square.max.y + 2.0f}, *id_text, weak);
        if (use != nullptr && with_uses) {
            const auto fitted = vantle::text::fit_with_ellipsis(f, use, small, cell_w - 8.0f);
            vantle::text::paint_fitted(p, {cell.center().x - fitted.galley->size().x * 0.5f, square.max.y + 13.0f},
                                       *fitted.galley, t.accent_strong);
        }
    }
}

void icons_scene(gui::Ui& ui) {
    gui::label(ui, "Kit icons", gui::LabelFit::single_line, gui::TextStyle::heading);
    for (const float side : {16.0f, 24.0f, 40.0f}) {
        gui::label(ui, std::to_string(static_cast<int>(side)) + " points");
        icon_sheet(ui, side, side == 40.0f);
    }
}

// Every button variant in every size, plain, with icons, dot and shortcut, selected and
// disabled; then icon buttons, chips, an inset group and status bars of every kind.
void buttons_scene(gui::Ui& ui) {
    gui::label(ui, "Kit buttons", gui::LabelFit::single_line, gui::TextStyle::heading);
    const char* variants[] = {"Primary", "Secondary", "Ghost", "Danger soft", "Danger"};
    for (kit::ButtonVariant v = 0; v < 5; ++v) {
        ui.horizontal([&](gui::Ui& row) {
            for (kit::ButtonSize size = 0; size < 4; ++size) {
                kit::Button b = kit::Button::secondary(variants[v]);
                b.variant = v;
                b.size = size;
                b.show(row);
            }
            kit::Button icons = kit::Button::secondary("Export");
            icons.variant = v;
            icons.leading_icon = 61;
            icons.trailing_icon = 5;
            icons.dot = 2;
            icons.show(row);
            kit::Button keyed = kit::Button::secondary("Save");
            keyed.variant = v;
            keyed.shortcut = gui::KeyboardShortcut{gui::Modifiers::with_ctrl(), gui::Key::S};
            keyed.min_width(120);
            keyed.show(row);
            kit::Button chosen = kit::Button::secondary("Selected");
            chosen.variant = v;
            chosen.selected = true;
            chosen.show(row);
            gui::Ui off = row.child_at_cursor("disabled", gui::Layout::left_to_right());
            off.disable();
            kit::Button disabled = kit::Button::secondary("Disabled");
            disabled.variant = v;
            disabled.show(off);
            row.commit_child(off);
        });
    }
    ui.horizontal([&](gui::Ui& row) {
        for (kit::ButtonVariant v = 0; v < 5; ++v) {
            for (kit::IconButtonSize size = 0; size < 5; ++size)
                kit::IconButton{"Settings", 195, size == 4 ? vantle::Tone{4} : kit::kNoTone, v, size, false}.show(row);
            kit::IconButton{"Settings", 195, kit::kNoTone, v, 2, true}.show(row);
        }
        kit::IconButton::close(row, true, "Close");
    });
    ui.horizontal([&](gui::Ui& row) {
        kit::Chip{std::nullopt, "Piano", "Remove Piano", false, true, false, 0, vantle::icons::kNone}.show(row);
        kit::Chip{std::nullopt, "Strings", "Remove Strings", true, true, false, 0, vantle::icons::kNone}.show(row);
        kit::Chip{gui::Color32::from_rgb(220, 60, 60), "Recording", "", false, false, true, 0, vantle::icons::kNone}.show(row);
        kit::Chip{std::nullopt, "Metronome", "", false, false, false, 3, 124}.show(row);
        kit::InsetGroup::show(row, kit::InsetGroup{6, 7, 6, 2}, [](gui::Ui& group) {
            kit::Button::ghost("Bars").show(group);
            kit::Button::ghost("Time").show(group);
            kit::IconButton{"Zoom in", 44, kit::kNoTone, 2, 1, false}.show(group);
        });
    });
    const char* messages[] = {"Ready", "Analysing the recording", "Saved to etude.velmora", "The disk is nearly full",
                              "Could not open the audio device"};
    for (kit::StatusKind kind = 0; kind < 5; ++kind) {
        kit::StatusBar bar;
        bar.message = messages[kind];
        bar.kind = kind;
        bar.items = {"48 kHz", "256 frames", "5.3 ms"};
        bar.id = ui.make_id("status").with(std::uint64_t{kind});
        gui::Ui holder = ui.child_at_cursor(std::to_string(kind), gui::Layout::top_down());
        holder.set_max_width(760.0f);
        kit::StatusBar::show(bar, holder);
        ui.commit_child(holder);
    }
}


// The menu bar with File open, one row focused from the keyboard.
void menus_scene(gui::Ui& ui) {
    gui::Context& ctx = ui.ctx();
    static gui::WidgetId file_button;
    static gui::WidgetId focus_row;
    gui::label(ui, "Kit menus", gui::LabelFit::single_line, gui::TextStyle::heading);
    if (!file_button.is_none() && !gui::popups(ctx).any_open()) gui::popups(ctx).open(gui::popup_id_for(file_button), {});
    if (!focus_row.is_none()) gui::interaction(ctx).request_focus(focus_row);
    const vantle::Theme t = vantle::theme::current(ui);
    const auto row = [](gui::Ui&, const char* label, std::uint8_t icon) {
        kit::MenuItem item = kit::MenuItem::make(label);
        item.icon = icon;
        return item;
    };
    kit::MenuBar::show(ui, [&](gui::Style& s) { kit::menu_bar::bar_style(s, t); }, [&](gui::Ui& bar) {
        const auto shown = kit::PopupMenu::show_menu(bar, "File", [&](gui::Ui& m, const kit::MenuBodyContext& c) {
            kit::menu::keyboard_menu_body(m, c, [&](gui::Ui& b) {
                kit::MenuItem open = row(b, "Open…", 51);
                open.shortcut = gui::KeyboardShortcut{gui::Modifiers::with_ctrl(), gui::Key::O};
                open.ui(b);
                kit::MenuItem save = row(b, "Save", 65);
                save.shortcut = gui::KeyboardShortcut{gui::Modifiers::with_ctrl(), gui::Key::S};
                focus_row = save.ui(b).id;
                kit::PopupMenu::show_menu(b, "Open Recent", [](gui::Ui&, const kit::MenuBodyContext&) {});
                kit::MenuItem metronome = row(b, "Metronome", 124);
                metronome.checked = true;
                metronome.ui(b);
                kit::MenuItem update = row(b, "Update available", 133);
                update.attention = true;
                update.ui(b);
                kit::MenuItem export_row = row(b, "Export audio", 61);
                export_row.enabled = false;
                export_row.shortcut = gui::KeyboardShortcut{gui::Modifiers::with_ctrl(), gui::Key::E};
                export_row.ui(b);
                kit::MenuItem quit = row(b, "Delete take", 76);
                quit.danger = true;
                quit.ui(b);
            });
        });
        file_button = shown.response.id;
        for (const char* name : {"Edit", "Playback", "View", "Help"})
            kit::PopupMenu::show_menu(bar, name, [](gui::Ui&, const kit::MenuBodyContext&) {});
    });
}

}  // namespace

std::vector<Scene> kit_scenes() {
    return {{"kit-text-styles", text_styles_scene},
            {"kit-control-bodies", control_bodies_scene},
            {"kit-theme", theme_scene},
            {"kit-text-and-canvas", text_and_canvas_scene},
            {"kit-icons", icons_scene},
            {"kit-buttons", buttons_scene},
            {"kit-menus", menus_scene}};
}

}  // namespace velmora::gallery
