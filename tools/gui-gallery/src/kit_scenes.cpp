/*
 * Builds the component kit's gallery scenes: functions that draw into a Ui and are listed with
 * their names by kit_scenes(). The functions run again for every frame, so state that must last is
 * read from the context memory under a fixed key, changed by the widgets through references, and
 * stored back at the end. Columns and disabled groups are child Uis that are filled and then
 * committed to their parent. Scenes that would cover the window or take the keyboard look at the
 * single-scene key first and hold back when other scenes are shown beside them.
 */
#include "kit_scenes.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/text_edit.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/card.hpp"
#include "velmora/kit/components/slider.hpp"
#include "velmora/kit/components/split_pane.hpp"
#include "velmora/staff/zoom.hpp"
#include "velmora/kit/components/enabled_or_greyed.hpp"
#include "velmora/kit/components/input_field.hpp"
#include "velmora/kit/components/inset_group.hpp"
#include "velmora/kit/components/icon_tile_row.hpp"
#include "velmora/kit/components/modal.hpp"
#include "velmora/kit/components/select.hpp"
#include "velmora/kit/dialogs/about.hpp"
#include "velmora/kit/dialogs/shortcuts.hpp"
#include "velmora/kit/dialogs/startup.hpp"
#include "velmora/kit/components/status.hpp"
#include "velmora/kit/components/status_bar.hpp"
#include "velmora/kit/menu.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/kit/components/search_field.hpp"
#include "velmora/kit/components/segmented.hpp"
#include "velmora/kit/components/settings_row.hpp"
#include "velmora/kit/dialogs/pieces.hpp"
#include "velmora/kit/dialogs/surface.hpp"
#include "velmora/kit/dialogs/texts.hpp"
#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/kit/dialogs/update_bodies.hpp"
#include "velmora/kit/fonts.hpp"
#include "velmora/vantle/icon_canvas.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/icons.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/text.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::gallery {

namespace {

// Taken from the style of the Ui passed in, so a row with its own style gets its own weak colour.
gui::Color32 muted(const gui::Ui& ui) { return ui.style().weak_text_colour(); }

// The three weights of the UI font and the CJK fallback behind them, at a few sizes.
void text_styles_scene(gui::Ui& ui) {
    gui::label(ui, "Kit text styles", gui::LabelFit::single_line, gui::TextStyle::heading);
    const gui::Color32 text = ui.style().text_colour();
    // Pairs the caption with the family it describes. The captions are drawn in monospace, so only
    // the samples change their weight.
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
            // Chinese, Japanese and Korean together, since each family needs the fallback for all
            // three scripts.
            kit::label(line, "中文 日本語 한국어", gui::FontId{15.0f, std::string(row.family)}, text);
        });
    }
    // These are the GUI's stock widgets, so the line shows what the style itself gives to buttons
    // and body text.
    ui.horizontal([&](gui::Ui& line) {
        gui::button(line, "Start Blank");
        gui::button(line, "Try Demo");
        gui::label(line, "Body text beside the buttons");
    });
}

// Kept in the context memory between frames; the initial values count only until the first insert.
struct BodiesState {
    // Starts empty, so that the placeholder of the search box can be seen.
    std::string query;
    std::string filled = "tempo";
    // An index into the names in segments(): 1 is "Light".
    std::uint32_t segment = 1;
    int saves = 0;
};

// Draws the box itself and leaves only the text area to the kit's editor. The caller supplies the
// id because two boxes may edit the same string and must still be told apart.
void search_box(gui::Ui& ui, std::string& text, gui::WidgetId id, bool enabled) {
    const gui::Rect r = ui.allocate_exact_space({220.0f, 26.0f});
    const auto& v = ui.visuals();
    ui.painter().rect(r, gui::CornerRadii::same(6), v.text_edit_bg, v.widgets.noninteractive.bg_stroke);
    // Ten points in from the sides and five from top and bottom: a box of 220 by 26 leaves 200 by
    // 16 for text.
    const gui::Rect text_rect{{r.min.x + 10.0f, r.min.y + 5.0f}, {r.max.x - 10.0f, r.max.y - 5.0f}};
    gui::Ui field = ui.child_in_rect({}, r, ui.layout());
    // Only the child is disabled, so widgets added to `ui` afterwards stay usable.
    if (!enabled) field.disable();
    kit::SearchField::text_editor(field, text_rect, text, id,
                                  {13.0f, ui.style().text_colour(), "Search shortcuts", muted(ui)});
}

// Draws the frame, the highlight and the names around the kit's bare segment behaviour. Both
// copies of the control work on the same state, so a choice made in one is highlighted in the
// other too.
void segments(gui::Ui& ui, BodiesState& s, bool enabled) {
    // Two keys, as the enabled and the disabled control stand in the same row.
    const gui::WidgetId control = ui.make_id(enabled ? "segments-on" : "segments-off");
    const gui::Rect box = ui.allocate_exact_space({240.0f, 26.0f});
    const auto& v = ui.visuals();
    ui.painter().rect(box, gui::CornerRadii::same(7), v.faint_bg, v.widgets.noninteractive.bg_stroke);
    gui::Ui row = ui.child_in_rect({}, box, gui::Layout::left_to_right());
    const char* names[] = {"System", "Light", "Dark"};
    for (std::uint32_t i = 0; i < 3; ++i) {
        // A third of 240 is 80. Less two points at each side, segment 1 runs from 82 to 158 within
        // the box.
        const float w = box.width() / 3.0f;
        const gui::Rect r{{box.min.x + w * static_cast<float>(i) + 2.0f, box.min.y + 2.0f},
                          {box.min.x + w * static_cast<float>(i + 1) - 2.0f, box.max.y - 2.0f}};
        const gui::Response hit = kit::SegmentedControl::segment(row, control, i, r, enabled);
        // Handled before the highlight is painted. A click on an earlier segment than the old
        // choice can still light both for one frame, as the old one was not yet reached.
        if (hit.clicked) s.segment = i;
        if (s.segment == i) row.painter().rect_filled(r, gui::CornerRadii::same(5), v.selection.bg_fill);
        // A child on the segment's own rectangle centres the name there and paints it over the
        // highlight.
        gui::Ui cell = row.child_in_rect({}, r, gui::Layout::centered_across(gui::Direction::top_down));
        cell.add_space(4.0f);
        gui::label(cell, names[i]);
    }
}

// Works on a copy of the stored state for the whole frame and writes it back once at the end.
void control_bodies_scene(gui::Ui& ui) {
    gui::label(ui, "Kit control bodies", gui::LabelFit::single_line, gui::TextStyle::heading);
    const gui::WidgetId id = gui::WidgetId::from_key("gallery-kit-bodies");
    auto s = ui.ctx().memory().get_or_default<BodiesState>(id);
    ui.horizontal([&](gui::Ui& row) {
        search_box(row, s.query, id.with("query"), true);
        search_box(row, s.filled, id.with("filled"), true);
        // Shows the same string as the first box under another id, so text typed there appears
        // here in its disabled form.
        search_box(row, s.query, id.with("disabled"), false);
    });
    ui.horizontal([&](gui::Ui& row) {
        segments(row, s, true);
        segments(row, s, false);
    });
    ui.horizontal([&](gui::Ui& row) {
        // The wrapper takes the flag and a callback that draws the button. The "Save" button
        // between the two forms stays outside the wrapper, which shows that greying ends with the
        // callback.
        kit::enabled_or_greyed(row, false, [](gui::Ui& inner) { return gui::button(inner, "Export (greyed)"); });
        if (gui::button(row, "Save").clicked) ++s.saves;
        kit::enabled_or_greyed(row, true, [](gui::Ui& inner) { return gui::button(inner, "Export"); });
    });
    ui.horizontal([&](gui::Ui& row) {
        // The two columns are separate children, each committed before the next begins, so the
        // second starts to the right of the first.
        gui::Ui column = row.child_at_cursor("label-column", gui::Layout::top_down());
        kit::SettingsRow::label_column(column, "Appearance", "Follows the system unless you pick a theme", muted(row),
                                       200.0f);
        row.commit_child(column);
        gui::Ui cells = row.child_at_cursor("detail-cells", gui::Layout::top_down());
        // Fixed, so that the long path has to fit the column instead of widening it.
        cells.set_fixed_width(220.0f);
        const std::string path = "/home/player/Music/Velmora/Recordings/etude-in-e-minor.velmora";
        // The three cells cover a long value, an empty one and a short one at the same width.
        kit::SheetDetailCell{"Location", cells.style().text_colour(), path, muted(cells), path}.show(cells);
        cells.add_space(6.0f);
        kit::SheetDetailCell{"Empty detail", cells.style().text_colour(), "", muted(cells), ""}.show(cells);
        cells.add_space(6.0f);
        kit::SheetDetailCell{"Short", cells.style().text_colour(), "v1.4.2", muted(cells), "v1.4.2"}.show(cells);
        row.commit_child(cells);
    });
    // Without this, typed text, the chosen segment and the count would fall back to the stored
    // values on the next frame.
    ui.ctx().memory().insert(id, s);
}

// One row per accent and density: the roles as swatches, a gradient, the three
// elevations, a scrim, a focus ring, badges of every tone and a tile, with a few of the
// GUI's own widgets under the themed style.
void theme_row(gui::Ui& ui, const vantle::Theme& t, const char* name) {
    namespace th = vantle::theme;
    // A copy is changed, so the style of the scene and of the other rows stays as it was.
    gui::Style styled = ui.style();
    th::apply_to_visuals(t, styled);
    gui::Ui row = ui.child_at_cursor(name, gui::Layout::left_to_right());
    // The style reaches the GUI's stock widgets, while the kit's pieces take their colours from
    // the theme scoped just below; the row needs both.
    row.set_style(std::make_shared<const gui::Style>(styled));
    th::with_scoped_theme(row, t, [&](gui::Ui& r) {
        // This one allocation claims the space of the row. The painted samples are placed by
        // offsets from its corner, so a wider sample means moving those to its right.
        const gui::Rect band = r.allocate_exact_space({1060.0f, t.comfortable ? 82.0f : 72.0f});
        gui::Painter& p = r.painter();
        p.rect_filled(band, gui::CornerRadii::same(10), t.window_background);
        const float x = band.min.x + 10.0f;
        const float y = band.min.y + 8.0f;
        gui::Ui caption = r.child_in_rect("caption", gui::Rect::from_min_size({x, y - 2.0f}, {100.0f, 16.0f}),
                                          gui::Layout::top_down());
        kit::label(caption, name, gui::FontId{10.0f, std::string(gui::kMonospace)}, t.muted_text);
        // The order here sets the place of each swatch; the loop below counts the 14 entries by a
        // literal.
        const vantle::Color32 roles[] = {t.window_background, t.panel_surface, t.raised_surface, t.text,
                                         t.muted_text, t.border, t.accent, t.accent_strong, t.text_on_accent,
                                         t.accent_wash, t.subtle_fill, t.danger, t.success, t.warning};
        for (int i = 0; i < 14; ++i) {
            // Seven swatches a line, 14 points apart: number 9 lands in column 2 of the second
            // line, at x + 28 and y + 32.
            const gui::Vec2 at{x + 14.0f * static_cast<float>(i % 7), y + 18.0f + 14.0f * static_cast<float>(i / 7)};
            const gui::Rect sw = gui::Rect::from_min_size(at, {12.0f, 12.0f});
            // The border keeps the swatch of the window background visible on a band of the same
            // colour.
            p.rect(sw, gui::CornerRadii::same(3), roles[i], {1.0f, t.border});
        }
        // Gradient, highlight and outline share one rectangle and are painted in that order, so
        // the outline stays on top.
        const gui::Rect grad = gui::Rect::from_min_size({x + 110.0f, y}, {110.0f, 46.0f});
        th::paint_gradient_rect(p, grad, gui::CornerRadii::same(12), {t.raised_surface, t.accent_wash});
        th::paint_top_highlight(p, grad, gui::CornerRadii::same(12),
                                vantle::Color32::from_white_alpha(t.dark ? 26 : 120));
        p.rect_stroke(grad, gui::CornerRadii::same(12), {1.0f, t.border});
        for (std::uint8_t level = 0; level < 3; ++level) {
            // Steps of 70 points for cards 56 wide leave 14 between them, which gives the shadows
            // room to show.
            const gui::Rect card = gui::Rect::from_min_size({x + 240.0f + 70.0f * level, y}, {56.0f, 46.0f});
            // Painted before its card, which then covers the inner part.
            th::paint_shadow(p, card, gui::CornerRadii::same(8), th::elevation_shadow(t.dark, level));
            p.rect(card, gui::CornerRadii::same(8), t.raised_surface, {1.0f, t.border});
        }
        const gui::Rect scrim = gui::Rect::from_min_size({x + 460.0f, y}, {60.0f, 46.0f});
        // The plain accent goes underneath, so the dimming by the scrim can be compared with the
        // accent swatch.
        p.rect_filled(scrim, gui::CornerRadii::same(8), t.accent);
        th::paint_scrim(p, scrim, 8, t.dark, 0.8f);
        const gui::Rect ring = gui::Rect::from_min_size({x + 540.0f, y + 8.0f}, {70.0f, 28.0f});
        p.rect_filled(ring, gui::CornerRadii::same(6), t.panel_surface);
        th::paint_focus_ring(p, ring, gui::CornerRadii::same(6), t.accent);
        vantle::widgets::paint_tile(p, gui::Rect::from_min_size({x + 630.0f, y}, {46.0f, 46.0f}), t);
        // From x + 690 and 360 wide this ends at x + 1050. As x is already 10 inside the band,
        // that is exactly the right edge of the 1060 points.
        gui::Ui badges = r.child_in_rect("badges", gui::Rect::from_min_size({x + 690.0f, y}, {360.0f, 60.0f}),
                                         gui::Layout::wrapping_row());
        const char* tones[] = {"Neutral", "Accent", "Done", "Check", "Error"};
        // The tone is also the index into the names, so both lists must keep the same order and
        // length.
        for (std::uint8_t tone = 0; tone < 5; ++tone) vantle::widgets::badge(badges, tones[tone], tone);
        badges.add_space(0.0f);
        gui::button(badges, "Button");
        vantle::widgets::vertical_divider(badges);
        // A local that is new in each frame, so the box starts every frame checked.
        bool on = true;
        gui::checkbox(badges, on, "Check");
    });
    ui.commit_child(row);
}

void theme_scene(gui::Ui& ui) {
    gui::label(ui, "Kit theme", gui::LabelFit::single_line, gui::TextStyle::heading);
    // Read once from the scene's visuals, before the rows put their own styles on their children.
    const bool dark = ui.visuals().dark;
    const char* accents[] = {"indigo", "teal", "orange", "graphite"};
    // Four accents in two densities make eight rows; the number is also the index into the names.
    for (std::uint8_t accent = 0; accent < 4; ++accent) {
        for (const bool comfortable : {true, false}) {
            // The accent is applied on top of a full palette, so the roles it does not touch keep
            // their light or dark values.
            vantle::Theme t = vantle::theme::apply_accent(dark ? vantle::Theme::dark_palette()
                                                               : vantle::Theme::light_palette(),
                                                          accent);
            t.comfortable = comfortable;
            // Serves as the caption and as the child's key. It differs for each pair, for example
            // "teal compact".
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
    // One name in Latin and one in CJK letters, so the cutting is seen with narrow and with wide
    // glyphs.
    const char* names[] = {"Etude in E minor, take 7 (left hand)", "\u7df4\u7fd2\u66f2 \u30db\u77ed\u8abf \u7b2c\u4e09\u756a"};
    for (const char* name : names) {
        const gui::Rect row = ui.allocate_exact_space({900.0f, 20.0f});
        float x = row.min.x;
        // The last width is an extreme case: 8 points less the margins leave 2 for the text.
        for (const float w : {260.0f, 180.0f, 120.0f, 60.0f, 8.0f}) {
            const gui::Rect cell{{x, row.min.y}, {x + w, row.max.y}};
            ui.painter().rect_stroke(cell, gui::CornerRadii::same(3), {1.0f, ui.visuals().widgets.noninteractive.bg_stroke.colour});
            // Six points less than the cell and a start three points in leave the same margin at
            // both ends.
            const auto fitted = vantle::text::fit_with_ellipsis(f, name, font, w - 6.0f);
            // A shortened name is drawn in the weak colour, so a cut is noticed even where the
            // ellipsis is hard to see.
            vantle::text::paint_fitted(ui.painter(), {cell.min.x + 3.0f, cell.min.y + 2.0f}, *fitted.galley,
                                       fitted.shortened ? weak : text);
            // The gap is 12 points, so the second cell starts at 260 + 12 = 272. The cells
            // together take 676 of the 900 allocated.
            x += w + 12.0f;
        }
    }
    ui.horizontal([&](gui::Ui& row) {
        // The arrow keys need glyphs, while minus and S are ordinary characters; both kinds go
        // through the same formatter.
        const gui::Modifiers ctrl = gui::Modifiers::with_ctrl();
        for (const gui::Key k : {gui::Key::ArrowUp, gui::Key::ArrowDown, gui::Key::ArrowLeft, gui::Key::ArrowRight,
                                 gui::Key::Minus, gui::Key::S})
            gui::label(row, vantle::text::format_shortcut(row.ctx(), {ctrl, k}));
    });
    ui.horizontal([&](gui::Ui& row) {
        for (const float side : {16.0f, 24.0f, 48.0f}) {
            // Five square cells side by side: at 16 points the strip is 80 by 16.
            const gui::Rect r = row.allocate_exact_space({side * 5.0f, side});
            const auto cell = [&](int i) { return gui::Rect::from_min_size({r.min.x + side * static_cast<float>(i), r.min.y}, {side, side}); };
            // Creation may yield no canvas, and the figure is then left out. The coordinates are
            // the same at all three sizes, so the scaling is the canvas's work.
            if (auto c = vantle::IconCanvas::create(row.painter(), cell(0), text)) {
                const gui::Vec2 folder[] = {{2.8f, 4.2f}, {8.0f, 4.2f}, {9.8f, 6.2f}, {17.2f, 6.2f}, {17.2f, 16.2f}, {2.8f, 16.2f}};
                c->stroke_closed(folder, 1.4f);
                // The two lines cross in the middle of each other at 10, 11.2 and form a plus sign
                // inside the folder.
                c->line(10, 8.8f, 10, 13.6f, 1.42f);
                c->line(7.6f, 11.2f, 12.4f, 11.2f, 1.42f);
            }
            if (auto c = vantle::IconCanvas::create(row.painter(), cell(1), text)) {
                c->ring(10, 10, 7);
                // From 0 to pi, so half a circle inside the ring.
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
                // The outline and the open check mark show the inside stroke and the unclosed
                // path, which the other cells do not use.
                c->stroke_rect_inside(2, 2, 18, 18, 3);
                c->stroke_points(check, 0.6f);
            }
        }
    });
}

// The whole icon set at 16, 24 and 40 points: each cell shows its id, and the ids with a
// fixed use in the kit or the application sit on a tinted cell with the use below.
struct FixedUse {
    // The key of the table: fixed_use() returns the first entry that has it, so a second entry for
    // the same icon would not be seen.
    vantle::Icon id;
    const char* use;
};
constexpr FixedUse kFixedUses[] = {
    {vantle::icons::kMagnifier, "search"},    {vantle::icons::kChevronRight, "lane hidden"}, {vantle::icons::kChevronUp, "select open"}, {vantle::icons::kChevronDown, "select / lane"}, {vantle::icons::kArrowRight, "dialog action"},
    {vantle::icons::kLayers, "separation"}, {vantle::icons::kZoomIn, "zoom in"},  {vantle::icons::kZoomOut, "zoom out"},   {vantle::icons::kPlus, "taller"},       {vantle::icons::kMinus, "shorter"},
    {vantle::icons::kCross, "close"},    {vantle::icons::kDuplicate, "copy info"},  {vantle::icons::kMetronome, "metronome"}, {vantle::icons::kCheck, "checked"},     {vantle::icons::kEye, "reveal"},
    {vantle::icons::kEyeOff, "hide"},    {vantle::icons::kGear, "settings"},
};

// A plain scan is enough for so short a table. A null result is a normal answer: it gives the cell
// the neutral tint and no second line.
const char* fixed_use(vantle::Icon id) {
    for (const FixedUse& u : kFixedUses) {
        if (u.id == id) return u.use;
    }
    return nullptr;
}

// Claims one area for the sheet and then places cells, icons and texts by arithmetic, without
// layout. `with_uses` decides on the line of text only; the tint of a cell with a fixed use
// appears either way.
void icon_sheet(gui::Ui& ui, float side, bool with_uses) {
    constexpr int kColumns = 23;
    const float cell_w = 60.0f;
    // Below the icon there is room for the number, and with uses for a second line, hence 30
    // points instead of 18.
    const float cell_h = side + (with_uses ? 30.0f : 18.0f);
    // Division rounded up: 50 icons would give (50 + 22) / 23 = 3 rows, the last one partly
    // filled.
    const int rows = (vantle::icons::kCount + kColumns - 1) / kColumns;
    const gui::Rect area = ui.allocate_exact_space({cell_w * kColumns, cell_h * static_cast<float>(rows)});
    gui::Painter& p = ui.painter();
    gui::Fonts& f = gui::fonts(ui.ctx());
    const gui::Color32 ink = ui.style().text_colour();
    const gui::Color32 weak = muted(ui);
    // A plain palette chosen by the visuals' dark flag, so the tints do not depend on any scoped
    // theme.
    const vantle::Theme t = ui.visuals().dark ? vantle::Theme::dark_palette() : vantle::Theme::light_palette();
    const gui::FontId small = gui::FontId{9.0f, std::string(gui::kMonospace)};
    for (int id = 0; id < vantle::icons::kCount; ++id) {
        // Remainder and quotient give column and row: id 25 stands in column 2 of row 1, that is
        // 120 points from the left edge.
        const gui::Vec2 at{area.min.x + cell_w * static_cast<float>(id % kColumns),
                           area.min.y + cell_h * static_cast<float>(id / kColumns)};
        // Four points smaller than the grid step both ways, which leaves the gaps between the
        // cells.
        const gui::Rect cell = gui::Rect::from_min_size(at, {cell_w - 4.0f, cell_h - 4.0f});
        const char* use = fixed_use(static_cast<vantle::Icon>(id));
        p.rect_filled(cell, gui::CornerRadii::same(4), use != nullptr ? t.accent_wash : t.subtle_fill);
        // Centred across the cell but fixed at the top, so the numbers below line up along a row.
        const gui::Rect square = gui::Rect::from_min_size({cell.center().x - side * 0.5f, at.y + 3.0f}, {side, side});
        vantle::icons::paint(static_cast<vantle::Icon>(id), p, square, ink);
        const std::string number = std::to_string(id);
        // Laid out first, because its width is needed to centre it.
        const auto id_text = f.layout_no_wrap(number, small, weak);
        gui::paint_galley_in(p, {cell.center().x - id_text->size().x * 0.5f, square.max.y + 2.0f}, *id_text, weak);
        if (use != nullptr && with_uses) {
            // The use is cut to 52 points, so a long one cannot run into the next cell.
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
        // Only the largest sheet names the uses. Comparing floats is exact here, since the value
        // comes from the list itself.
        icon_sheet(ui, side, side == 40.0f);
    }
}

struct FieldsState {
    // Two search fields edit this one string, so text typed into either of them appears in both.
    std::string empty;
    std::string filled = "nocturne";
    std::string narrow = "op. 9";
    std::string secret = "hunter2";
    std::string query = "an";
    // The two optionals show both states of a select: option 0 chosen at the start, and nothing
    // chosen, which leaves the prompt.
    std::optional<std::size_t> voice = 0;
    std::optional<std::size_t> none;
    std::size_t tuning = 0;
    // One flag for all the secret fields, as they share one text too; a click on one eye changes
    // them all.
    bool revealed = false;
    // Set once the popup has been opened by the scene, so that it is not opened again after the
    // user has closed it.
    bool opened = false;
};

// Fills in what the gallery's search fields have in common. The result holds a pointer to `text`,
// which must outlive the call to show(). The salt tells fields apart that edit the same string,
// such as "filled" and "off".
kit::SearchField search(std::string_view salt, std::string& text, std::optional<float> width) {
    kit::SearchField f;
    f.width = width;
    f.id_salt = salt;
    f.text = &text;
    f.placeholder = "Search pieces";
    f.clear_label = "Clear search";
    return f;
}

// A framed secret field: the editor over the frame's slots, then the eye button.
void secret_field(gui::Ui& ui, FieldsState& s, kit::FieldState state, std::string_view salt) {
    const vantle::Theme t = vantle::theme::current(ui);
    // The salt is the name of the state, so the four fields in a row get different ids though they
    // share their text.
    const gui::WidgetId id = ui.make_id(salt);
    const gui::Rect rect = ui.allocate_exact_space({200.0f, 28.0f});
    kit::FieldFrame f;
    f.state = state;
    // State 1 shows a mark in place of the eye and reserves 24 points for it, the others 28. The
    // text is then 200 - 10 - 24 = 166 points wide, or 162.
    f.layout = {10.0f, state == 1 ? 0.0f : 28.0f, state == 1 ? 24.0f : 0.0f, rect.min.x};
    // Reserved before the editor draws: the frame depends on the editor's response and is painted
    // last, yet has to lie beneath the text.
    f.slots = kit::FieldSlots::reserve(ui.painter());
    // Centres the taller of the widget height and the font's row height on the field, so a large
    // font still sits in the middle.
    const float top = rect.center().y - std::max(ui.spacing().interact_size.y, gui::fonts(ui.ctx()).row_height(gui::FontId{13.0f, std::string(gui::kProportional)})) * 0.5f;
    const gui::Rect text_rect{{rect.min.x + 10.0f, top}, {rect.max.x - f.layout.trailing_reserve - f.layout.status_mark_reserve, rect.max.y}};
    gui::Ui child = ui.child_in_rect(salt, text_rect, gui::Layout::left_to_right());
    // The GUI's own frame is switched off because the kit paints one. Hiding the characters
    // follows the shared flag, so a click on the eye takes effect here on the next frame.
    f.response = gui::TextEdit(s.secret, id.with("input")).frame(false).secret(!s.revealed).font_size(13.0f)
                     .text_colour(t.text).desired_width(text_rect.width()).show(child);
    f.field_id = id;
    f.rect = rect;
    f.theme = t;
    // Comes after the editor, since it needs the response, the id, the rectangle and the theme
    // filled in above.
    kit::InputField::paint_frame(ui, f);
    // The success mark takes the eye's place.
    if (state != 1) kit::InputField::reveal_toggle(ui, rect, id, t, "Show password", "Hide password", s.revealed);
}

// Search fields empty, filled, narrow, with a key hint and disabled; secret fields in
// every validation state; selects closed, prompting, disabled and one open with a query.
void fields_scene(gui::Ui& ui) {
    gui::label(ui, "Kit fields and select", gui::LabelFit::single_line, gui::TextStyle::heading);
    const gui::WidgetId id = gui::WidgetId::from_key("gallery-kit-fields");
    auto s = ui.ctx().memory().get_or_default<FieldsState>(id);
    ui.horizontal([&](gui::Ui& row) {
        // Builds the field first and sets the extras on it, as the helper covers only the common
        // settings.
        kit::SearchField hinted = search("hinted", s.empty, 220.0f);
        hinted.key_hint = "Ctrl+F";
        hinted.show(row);
        search("filled", s.filled, 200.0f).show(row);
        kit::SearchField large = search("large", s.empty, 180.0f);
        large.size = 3;
        large.show(row);
        // At 60 points little is left for the text, which makes this the narrow limit case.
        search("narrow", s.narrow, 60.0f).show(row);
        // Disabling goes through a child, so the fields before and after it in the row are not
        // affected.
        gui::Ui off = row.child_at_cursor("disabled", gui::Layout::left_to_right());
        off.disable();
        search("off", s.filled, 160.0f).show(off);
        row.commit_child(off);
    });
    ui.horizontal([&](gui::Ui& row) {
        const char* names[] = {"normal", "success", "warning", "error"};
        // The state number indexes the names, which also serve as salts.
        for (kit::FieldState st = 0; st < 4; ++st) secret_field(row, s, st, names[st]);
    });
    // One list for all four selects; it covers options with and without a description, and one
    // with its last flag off.
    static const kit::SelectOption voices[] = {
        {std::nullopt, "Concert grand", vantle::icons::kNone, true},
        {"Bright, close microphones", "Studio upright", vantle::icons::kNone, true},
        {std::nullopt, "Electric piano", vantle::icons::kNone, false},
        {"Warm with a slow tremolo", "Rhodes stage", vantle::icons::kNone, true},
        {std::nullopt, "Pipe organ", vantle::icons::kNone, true},
    };
    ui.horizontal([&](gui::Ui& row) {
        kit::Select open = kit::Select::create("voice");
        // Points at the filter text in the state, so what is typed there lasts to the next frame.
        open.search = kit::SelectSearch{&s.query, "Filter voices"};
        open.icon = vantle::icons::kMetronome;
        // Worked out from the row before the select is shown, since the popup is to be opened
        // ahead of it.
        const gui::WidgetId pid = kit::Select::popup_id(open.id(row));
        // In the grid of all scenes the list would cover its neighbours, so it opens by itself
        // only when the scene is alone, and only once.
        if (!s.opened && row.ctx().memory().get_or_default<bool>(single_scene_key(), false)) {
            // The select has no rectangle yet at this point, hence the empty anchor.
            gui::popups(row.ctx()).open(pid, gui::Rect::nothing());
            s.opened = true;
        }
        open.show(row, s.voice, voices);
        kit::Select::create("prompt").show(row, s.none, voices);
        kit::Select large = kit::Select::create("large");
        large.size_class = 3;
        large.width(220.0f);
        // Takes a plain index instead of an optional, so this select has a choice from the start.
        large.show_index(row, s.tuning, voices);
        gui::Ui off = row.child_at_cursor("disabled-select", gui::Layout::left_to_right());
        off.disable();
        // Shares the choice of the first select, which shows the same value enabled and disabled.
        kit::Select::create("off").show(off, s.voice, voices);
        row.commit_child(off);
    });
    // Stores the fields, choices and filter text, and also the mark that the popup has been
    // opened.
    ui.ctx().memory().insert(id, s);
}

// Every button variant in every size, plain, with icons, dot and shortcut, selected and
// disabled; then icon buttons, chips, an inset group and status bars of every kind.
void buttons_scene(gui::Ui& ui) {
    gui::label(ui, "Kit buttons", gui::LabelFit::single_line, gui::TextStyle::heading);
    const char* variants[] = {"Primary", "Secondary", "Ghost", "Danger soft", "Danger"};
    // The number is the variant as well as the index of its label; each variant gets a row of its
    // own.
    for (kit::ButtonVariant v = 0; v < 5; ++v) {
        ui.horizontal([&](gui::Ui& row) {
            for (kit::ButtonSize size = 0; size < 4; ++size) {
                // Starts from the secondary button and then replaces the variant, so the buttons
                // in a row differ in nothing else.
                kit::Button b = kit::Button::secondary(variants[v]);
                b.variant = v;
                b.size = size;
                b.show(row);
            }
            kit::Button icons = kit::Button::secondary("Export");
            icons.variant = v;
            icons.leading_icon = vantle::icons::kDownload;
            icons.trailing_icon = vantle::icons::kChevronDown;
            icons.dot = 2;
            icons.show(row);
            kit::Button keyed = kit::Button::secondary("Save");
            keyed.variant = v;
            keyed.shortcut = gui::KeyboardShortcut{gui::Modifiers::with_ctrl(), gui::Key::S};
            // Wider than the label needs, which leaves space between it and the shortcut.
            keyed.min_width(120);
            keyed.show(row);
            kit::Button chosen = kit::Button::secondary("Selected");
            chosen.variant = v;
            chosen.selected = true;
            chosen.show(row);
            // The disabled button gets its own child, because disabling the row would grey
            // whatever is added to it later.
            gui::Ui off = row.child_at_cursor("disabled", gui::Layout::left_to_right());
            off.disable();
            kit::Button disabled = kit::Button::secondary("Disabled");
            disabled.variant = v;
            disabled.show(off);
            row.commit_child(off);
        });
    }
    ui.horizontal([&](gui::Ui& row) {
        // Per variant five sizes and one button with its last flag on, so 30 icon buttons before
        // the close button.
        for (kit::ButtonVariant v = 0; v < 5; ++v) {
            for (kit::IconButtonSize size = 0; size < 5; ++size)
                kit::IconButton{"Settings", vantle::icons::kGear, size == 4 ? vantle::Tone{4} : kit::kNoTone, v, size, false}.show(row);
            kit::IconButton{"Settings", vantle::icons::kGear, kit::kNoTone, v, 2, true}.show(row);
        }
        kit::IconButton::close(row, true, "Close");
    });
    ui.horizontal([&](gui::Ui& row) {
        // The first two chips set the second flag and name a removal text; the other two leave
        // both out.
        kit::Chip{std::nullopt, "Piano", "Remove Piano", false, true, false, 0, vantle::icons::kNone}.show(row);
        kit::Chip{std::nullopt, "Strings", "Remove Strings", true, true, false, 0, vantle::icons::kNone}.show(row);
        kit::Chip{gui::Color32::from_rgb(220, 60, 60), "Recording", "", false, false, true, 0, vantle::icons::kNone}.show(row);
        kit::Chip{std::nullopt, "Metronome", "", false, false, false, 3, vantle::icons::kMetronome}.show(row);
        // Ghost buttons and an icon button share one group, so their heights can be compared
        // inside the same padding.
        kit::InsetGroup::show(row, kit::InsetGroup{6, 7, 6, 2}, [](gui::Ui& group) {
            kit::Button::ghost("Bars").show(group);
            kit::Button::ghost("Time").show(group);
            kit::IconButton{"Zoom in", vantle::icons::kZoomIn, kit::kNoTone, 2, 1, false}.show(group);
        });
    });
    const char* messages[] = {"Ready", "Analysing the recording", "Saved to etude.velmora", "The disk is nearly full",
                              "Could not open the audio device"};
    // The kind picks the message too, so the two lists must stay in step.
    for (kit::StatusKind kind = 0; kind < 5; ++kind) {
        kit::StatusBar bar;
        bar.message = messages[kind];
        bar.kind = kind;
        bar.items = {"48 kHz", "256 frames", "5.3 ms"};
        // Carries the kind, so that the five bars do not share one id.
        bar.id = ui.make_id("status").with(std::uint64_t{kind});
        gui::Ui holder = ui.child_at_cursor(std::to_string(kind), gui::Layout::top_down());
        // Caps the bar, whose three items would otherwise move far from the message in a wide
        // window.
        holder.set_max_width(760.0f);
        kit::StatusBar::show(bar, holder);
        ui.commit_child(holder);
    }
}


// Progress bars and callouts in the five tones, then the shared dialog pieces.
void status_scene(gui::Ui& ui) {
    // The modal, start-up, about and shortcuts scenes call this scene as well, to have something
    // behind their dialogs.
    gui::label(ui, "Kit progress and callouts", gui::LabelFit::single_line, gui::TextStyle::heading);
    const char* captions[] = {"Indexing", "Downloading update", "Exported", "Low disk space", "Upload failed"};
    const float fractions[] = {0.0f, 0.62f, 1.0f, 0.35f, 0.08f};
    ui.horizontal([&](gui::Ui& row) {
        // Caption, fraction and tone go by the same number: tone 1 is "Downloading update" at
        // 0.62.
        for (vantle::Tone tone = 0; tone < 5; ++tone) {
            gui::Ui cell = row.child_at_cursor(std::to_string(tone), gui::Layout::top_down());
            cell.set_fixed_width(150.0f);
            kit::ProgressBar bar;
            bar.caption = captions[tone];
            bar.fraction = fractions[tone];
            bar.tone = tone;
            bar.show_percent = true;
            // Only the first bar runs without a known end; its fraction of 0 says nothing about
            // progress.
            bar.indeterminate = tone == 0;
            // The captions differ from each other, so they can serve as salts.
            bar.id_salt = captions[tone];
            bar.thickness(tone == 0 ? 4.0f : 8.0f).show(cell);
            row.commit_child(cell);
        }
    });
    ui.horizontal([&](gui::Ui& row) {
        kit::ProgressBar thin;
        thin.id_salt = "thin";
        thin.fraction = 0.4f;
        thin.value_text = "4 of 10 files";
        // The overlong caption and the value text compete for 240 points, which tests how the
        // caption gives way.
        thin.caption = "A long caption that does not fit beside its value text";
        gui::Ui a = row.child_at_cursor("thin", gui::Layout::top_down());
        a.set_fixed_width(240.0f);
        thin.thickness(3.0f).show(a);
        row.commit_child(a);
        gui::Ui off = row.child_at_cursor("off", gui::Layout::top_down());
        off.set_fixed_width(240.0f);
        // Greys the running bar only; the bar beside it was committed before.
        off.disable();
        kit::ProgressBar busy;
        busy.id_salt = "busy-off";
        busy.caption = "Waiting (disabled)";
        busy.indeterminate = true;
        busy.thickness(6.0f).show(off);
        row.commit_child(off);
    });
    const char* titles[] = {"Tip", "Update available", "Update installed", "Unsaved changes", "Could not save"};
    const char* messages[] = {"Hold Shift to snap notes to the grid.", "Version 2.4 is ready to download.",
                              "Restart to finish.", "Two takes are not saved yet.",
                              "The folder is read-only. Choose another place to save the recording."};
    // Null marks the tones without an action, 0 and 2.
    const char* actions[] = {nullptr, "Download", nullptr, "Save all", "Choose folder"};
    ui.horizontal([&](gui::Ui& row) {
        gui::Ui wide = row.child_at_cursor("wide", gui::Layout::top_down());
        wide.set_fixed_width(470.0f);
        for (vantle::Tone tone = 0; tone < 5; ++tone) {
            kit::Callout c;
            c.title = titles[tone];
            c.message = messages[tone];
            // The label stays unset for a null entry, since text must not be built from a null
            // pointer.
            if (actions[tone]) c.action_label = actions[tone];
            c.tone = tone;
            // The callout of tone 2 is the one that cannot be dismissed.
            c.dismissible = tone != 2;
            c.id_salt = titles[tone];
            c.show(wide);
        }
        row.commit_child(wide);
        gui::Ui narrow = row.child_at_cursor("narrow", gui::Layout::top_down());
        narrow.set_fixed_width(150.0f);
        // Only tones 3 and 4, which both have an action, so no null check is needed. At 150 points
        // instead of 470 their texts have to wrap.
        for (vantle::Tone tone = 3; tone < 5; ++tone) {
            kit::Callout c;
            c.title = titles[tone];
            c.message = messages[tone];
            c.action_label = actions[tone];
            c.tone = tone;
            c.dismissible = true;
            c.id_salt = titles[tone];
            c.show(narrow);
        }
        row.commit_child(narrow);
    });
    // Taken from the Ui rather than from a fixed palette, because the dialog pieces below expect
    // the theme as an argument.
    const vantle::Theme t = vantle::theme::current(ui);
    kit::dialogs::divider(ui, t);
    ui.horizontal([&](gui::Ui& row) {
        for (vantle::Tone tone = 0; tone < 5; ++tone) kit::dialogs::paint_tile_icon(row, t, vantle::icons::kInformation, 40.0f, tone);
        kit::dialogs::paint_tile_icon(row, t, vantle::icons::kDownload, 40.0f, 1, true, 0.15f);
        kit::dialogs::paint_tile_icon(row, t, vantle::icons::kFloppyDisk, 56.0f, 2);
        for (vantle::Tone tone = 0; tone < 5; ++tone) kit::dialogs::status_chip(row, t, tone == 2 ? vantle::icons::kCheck : vantle::icons::kNone, captions[tone], tone, tone == 1, 0.5f);
        // An empty label is a limit case: the chip has neither icon nor text.
        kit::dialogs::status_chip(row, t, vantle::icons::kNone, "", 0);
    });
    kit::dialogs::soft_divider(ui, t);
}

// Kept under its own key; `closes` counts finished dialogs, so the label in the scene shows that a
// close request arrived.
struct KitModalState {
    bool open = false;
    int closes = 0;
};

// A warning-toned dialog over the other scenes: subtitle, a body that scrolls and a footer.
void modal_scene(gui::Ui& ui) {
    gui::label(ui, "Kit modal", gui::LabelFit::single_line, gui::TextStyle::heading);
    gui::Context& ctx = ui.ctx();
    // A fixed key for the dialog; the state hangs on a key derived from it, so the two entries do
    // not collide.
    const gui::WidgetId id = gui::WidgetId::from_key("gallery-kit-modal");
    // Open from the start when the scene is shown alone; over the status scene.
    const bool alone = ctx.memory().get_or_default<bool>(single_scene_key(), false);
    // The default is used only while nothing is stored. Once the user has closed the dialog, the
    // stored `open` wins and it stays closed.
    auto state = ctx.memory().get_or_default<KitModalState>(id.with("state"), KitModalState{alone, 0});
    status_scene(ui);
    ui.horizontal([&](gui::Ui& row) {
        // Set before the check below, so the dialog appears in the same frame as the click.
        if (kit::Button::secondary("Open kit dialog").show(row).clicked) state.open = true;
        gui::label(row, "closed " + std::to_string(state.closes) + " times");
    });
    // The dialog is described anew in each frame while it is open; nothing of it is kept here but
    // the state.
    if (state.open) {
        kit::Modal m = kit::Modal::create(id, "Unsaved changes", "Close");
        m.subtitle = "Etude in E minor, take 7";
        m.tone = 3;
        m.icon = vantle::icons::kWarning;
        m.max_height = 420.0f;
        m.present_immediately = true;
        m.width(464.0f);
        const kit::ModalOutcome out = m.show(
            ctx,
            [](gui::Ui& body) {
                kit::Callout c;
                c.title = "Two takes are not saved";
                c.message = "Closing now loses the last edits.";
                c.tone = 3;
                c.id_salt = "modal-callout";
                c.show(body);
                // Enough lines to pass the height limit of 420 points, so the body must scroll
                // while the footer stays in place.
                for (int i = 1; i <= 24; ++i) {
                    gui::label(body, "Take " + std::to_string(i) + " \u2014 recorded at 120 bpm, 4/4");
                }
                return false;
            },
            [](gui::Ui& footer) {
                // In a right-to-left layout the first button added stands at the far right, so
                // "Save all" ends up to the right of "Discard".
                footer.with_layout(gui::Layout::right_to_left().with_cross(gui::Align::center), [](gui::Ui& row) {
                    kit::Button::primary("Save all").show(row);
                    kit::Button::secondary("Discard").show(row);
                });
            });
        // The request only changes the state; the repaint makes sure that a frame without the
        // dialog follows even if no input comes.
        if (out.close_requested) {
            state.open = false;
            ++state.closes;
            ctx.request_repaint();
        }
    }
    // Stored after both the button and the close request, so that either change reaches the next
    // frame.
    ctx.memory().insert(id.with("state"), state);
}

// What the application hands the about and shortcuts dialogs, in one language.
struct DialogWords {
    // Views of string literals, which last for the whole run. The tables below fill the fields by
    // position, so a new field needs its text at the same place in all three.
    std::string_view subtitle, description, engine, engine_value, device, commit, data;
    std::string_view transport, play, record, metronome, editing, undo, redo, zoom, navigation, next_bar, loop;
};

// Returns a reference to a static table, so the views handed to the dialogs stay valid after the
// call.
const DialogWords& dialog_words(kit::i18n::Language language) {
    static const DialogWords en{"Practice companion for piano and keys",
                                "Records, plays back and writes down what you play, on your own machine.",
                                "Audio engine", "48 kHz · 256 frames", "Output device", "Commit", "Data folder",
                                "Transport", "Play or pause", "Record a take", "Metronome on or off", "Editing",
                                "Undo", "Redo", "Zoom in", "Navigation", "Next bar", "Loop the selection"};
    static const DialogWords de{"Übungsbegleiter für Klavier und Tasten",
                                "Nimmt auf, spielt ab und notiert, was du spielst – auf deinem eigenen Rechner.",
                                "Audio-Engine", "48 kHz · 256 Frames", "Ausgabegerät", "Commit", "Datenordner",
                                "Transport", "Wiedergabe oder Pause", "Take aufnehmen", "Metronom ein oder aus",
                                "Bearbeiten", "Rückgängig", "Wiederholen", "Vergrößern", "Navigation",
                                "Nächster Takt", "Auswahl wiederholen"};
    static const DialogWords ja{"ピアノと鍵盤のための練習パートナー",
                                "演奏を録音・再生し、楽譜に書き起こします。すべてお使いのコンピューター上で動作します。",
                                "オーディオエンジン", "48 kHz · 256 フレーム", "出力デバイス", "コミット",
                                "データフォルダー",
                                "トランスポート", "再生／一時停止", "テイクを録音", "メトロノームのオン／オフ", "編集",
                                "元に戻す", "やり直す", "拡大", "ナビゲーション", "次の小節", "選択範囲をループ"};
    if (language == kit::i18n::Language::German) return de;
    if (language == kit::i18n::Language::Japanese) return ja;
    // Any language without its own table gets the English words.
    return en;
}

// The dialogs cover the whole window, so they open only when their scene is shown alone.
bool dialog_alone(gui::Ui& ui, std::string_view scene, kit::i18n::Language language) {
    gui::Context& ctx = ui.ctx();
    if (!ctx.memory().get_or_default<bool>(single_scene_key(), false)) {
        gui::label(ui, "Dialog: --scene " + std::string(scene), gui::LabelFit::single_line, gui::TextStyle::body);
        return false;
    }
    // Stored before the caller draws, so that the texts the kit supplies itself can match the
    // words handed over.
    kit::i18n::store_active_language(ctx, language);
    status_scene(ui);
    return true;
}

// The about dialog with its facts, folder row and both footer buttons; at the kit's default
// width the footer stacks, at 600 points it fits one row.
void about_scene(gui::Ui& ui, std::string_view scene, kit::i18n::Language language, float width = 424.0f) {
    if (!dialog_alone(ui, scene, language)) return;
    const DialogWords& w = dialog_words(language);
    kit::AboutDialog d = kit::AboutDialog::create("velmora", "Velmora", "0.1.0", w.subtitle);
    // These helpers return the changed dialog instead of altering the one passed in, so the result
    // has to be assigned.
    d = kit::AboutDialog::set_tag(kit::AboutDialog::set_text(d, w.description), "Preview");
    d.facts = {{w.engine, w.engine_value, false}, {w.device, "Scarlett 2i2 USB Audio Interface (Focusrite) · hw:2,0", false}, {w.commit, "a1b2c3d", true}};
    d.path_entry = kit::AboutPath{w.data, "/home/user/.local/share/velmora"};
    // Both buttons are switched on because their combined width decides between one row and a
    // stack.
    d.show_notices = d.show_shortcuts = true;
    d = kit::AboutDialog::width(d, width);
    d.ui(ui.ctx());
}

// The shortcuts dialog filtered by "ctrl": rows written with "Cmd" match too.
void shortcuts_scene(gui::Ui& ui, std::string_view scene, kit::i18n::Language language) {
    if (!dialog_alone(ui, scene, language)) return;
    gui::Context& ctx = ui.ctx();
    const DialogWords& w = dialog_words(language);
    kit::ShortcutsDialog d;
    d.id = gui::WidgetId::from_key("gallery-shortcuts");
    d.width = 600.0f;
    // Eight rows in three groups. With the filter "ctrl" the rows for "Space", "R" and the arrow
    // have no matching key and drop out.
    d.categories = {{w.transport, vantle::icons::kPlay, {{"Space", w.play}, {"R", w.record}, {"Ctrl+M", w.metronome}}},
                    {w.editing, vantle::icons::kUndo, {{"Cmd+Z", w.undo}, {"Ctrl+Shift+Z / Ctrl+Y", w.redo}, {"Ctrl++", w.zoom}}},
                    {w.navigation, vantle::icons::kArrowRight, {{"→", w.next_bar}, {"Ctrl+L", w.loop}}}};
    const gui::WidgetId seeded = d.id.with("gallery-seeded");
    // The filter is put in only once. Writing it in every frame would undo what the user types
    // into the search box.
    if (!ctx.memory().get_or_default<bool>(seeded, false)) {
        kit::ShortcutsDialog::store_query(ctx, d.id, {"ctrl", std::nullopt});
        ctx.memory().insert(seeded, true);
    }
    d.ui(ctx);
}

// The start-up dialog over the status scene, with five recent files (one with a CJK name).
void startup_scene(gui::Ui& ui) {
    gui::Context& ctx = ui.ctx();
    // The sheet covers the whole window, so it opens only when its scene is shown alone.
    if (!ctx.memory().get_or_default<bool>(single_scene_key(), false)) {
        // Names the option that shows the dialog, since the sheet itself is not drawn in the grid.
        gui::label(ui, "Start-up dialog: --scene kit-startup", gui::LabelFit::single_line, gui::TextStyle::body);
        return;
    }
    // Drawn first, so there is content behind the sheet.
    status_scene(ui);
    kit::StartupDialog d;
    d.id = gui::WidgetId::from_key("velm-start");
    d.title = "Velmora";
    d.subtitle = "Play, record and write for piano and keys";
    d.actions = {{"A take, a MIDI file or a score", "song", "Open Song", vantle::icons::kDocumentNote, true},
                 {"A folder with its takes and notes", "project", "Open Project", vantle::icons::kOpenFolder, false}};
    // Different path forms: deep folders, backslashes with a drive letter, and a file directly
    // under the root, which has hardly any folder to show.
    d.recent = {"/home/user/Music/Etudes/etude-in-e-minor.vmora", "/home/user/Music/\u7df4\u7fd2\u66f2/\u591c\u60f3\u66f2.mid",
                "C:\\Users\\user\\Recordings\\take-07.wav", "/srv/shared/scores/sonata-no-3.musicxml", "/notes.txt"};
    d.demo = kit::StartupDemo{};
    d.stage_flag = 1;
    // Each helper returns a new value, so the hint is applied first and its result gets the
    // version.
    d = kit::StartupDialog::version(kit::StartupDialog::hint(d, "Drop files anywhere to open them directly."), "1.0.0");
    const gui::WidgetId launch_key = d.id.with("gallery-show-on-launch");
    // The dialog gets the address of this local and may change it, so it is read before and stored
    // after the call.
    bool show_on_launch = ctx.memory().get_or_default<bool>(launch_key, true);
    d.show(ctx, &show_on_launch);
    ctx.memory().insert(launch_key, show_on_launch);
}

// A small pill for the update bodies' version badges.
void version_badge(gui::Ui& ui, std::string_view text, std::uint8_t style) {
    const vantle::Theme t = vantle::theme::current(ui);
    const gui::Color32 tones[] = {t.muted_text, t.accent_strong, t.success, t.warning};
    // The mask keeps the index within the four tones: a style of 5 uses entry 1.
    const gui::Color32 c = tones[style & 3];
    gui::Frame f;
    f.inner_margin = {7.0f, 7.0f, 2.0f, 2.0f};
    // Fill, border and text come from the one tone, so a badge needs no further colours in either
    // palette.
    f.fill = vantle::theme::mix(t.panel_surface, c, 0.12f);
    f.stroke = {1.0f, vantle::theme::with_alpha(c, 60)};
    f.corner_radius = gui::CornerRadii::same(9);
    f.show(ui, [&](gui::Ui& in) { kit::label(in, text, gui::FontId{11.5f, std::string(gui::kMonospace)}, c); });
}

// The seven update dialog bodies, then a list of icon tile rows.
void update_bodies_scene(gui::Ui& ui) {
    gui::label(ui, "Kit update bodies", gui::LabelFit::single_line, gui::TextStyle::heading);
    const vantle::Theme t = vantle::theme::current(ui);
    gui::Ui col = ui.child_at_cursor("update-bodies", gui::Layout::top_down());
    col.set_fixed_width(420.0f);
    // Keeps the horizontal spacing and sets only the vertical one, to separate the bodies from
    // each other.
    col.set_item_spacing({col.item_spacing().x, 14.0f});
    const auto muted_text = [&](std::string_view text) {
        // The view is copied because the parameter is gone when the inner lambda runs; the theme
        // lives until the scene returns, so a reference is enough.
        return [text, &t](gui::Ui& in) { kit::label(in, text, gui::FontId{12.5f, std::string(gui::kMonospace)}, t.muted_text); };
    };
    // Each body gets a vertical group of its own, so its inner layout does not affect the next
    // one.
    col.vertical([&](gui::Ui& c) { kit::UpdateDialog::checking_bar(c, "Checking for updates\u2026"); });
    col.vertical([&](gui::Ui& c) {
        kit::UpdateDialog::version_body(c, "You are up to date", t.text, t.success, muted_text("v2.3.1"));
    });
    col.vertical([&](gui::Ui& c) {
        // The body draws the two versions through the badge callback and the size line through the
        // text callback, so the kit needs no knowledge of either look.
        kit::UpdateDialog::offer_body(c, "A new version is available", t.text, muted_text("v2.4.0 \u00b7 48.2 MB"), "v2.3.1",
                                      "v2.4.0", t.muted_text, version_badge);
    });
    col.vertical([&](gui::Ui& c) {
        // The text and the numbers are passed separately: 20.1e6 of 48.2e6 fills about 42 percent
        // of the bar, whatever the text says.
        kit::UpdateDialog::download_bar(c, "Downloading v2.4.0", "20.1 / 48.2 MB", 20.1e6, 48.2e6);
    });
    col.vertical([&](gui::Ui& c) {
        kit::UpdateDialog::ready_body(c, "Ready to install", "v2.4.0", t.text, t.success, version_badge,
                                      muted_text("48.2 MB"));
    });
    col.vertical([&](gui::Ui& c) { kit::UpdateDialog::installing_bar(c, "Starting the installer\u2026"); });
    col.vertical([&](gui::Ui& c) { kit::UpdateDialog::version_change_row(c, "v2.3.1", "v2.4.0", t.muted_text, version_badge); });
    // Committed before the list begins, so the tile rows start below the update bodies.
    ui.commit_child(col);

    gui::Ui list = ui.child_at_cursor("tile-rows", gui::Layout::top_down());
    list.set_fixed_width(420.0f);
    // The first row is the strong one, and the last has no icon, which shows the layout without a
    // tile.
    const struct {
        const char* title;
        const char* subtitle;
        vantle::Icon icon;
        bool strong;
    } rows[] = {{"Appearance", "Follow the system", vantle::icons::kGear, true},
                {"Documents", "Recent files and folders", vantle::icons::kDocumentText, false},
                {"Downloads", "Where recordings are saved", vantle::icons::kDownload, false},
                {"No icon", "A row without a tile", vantle::icons::kNone, false}};
    for (const auto& r : rows) {
        kit::IconTileRow row;
        row.title = r.title;
        row.subtitle = r.subtitle;
        row.icon = r.icon;
        row.strong = r.strong;
        // The row takes its colours as plain values and not as a theme, so all of them are filled
        // in here.
        row.tile_colour = t.panel_surface;
        row.tint_colour = t.accent;
        row.icon_colour = t.accent_strong;
        row.second_icon_colour = t.text;
        row.title_colour = t.text;
        row.subtitle_colour = t.muted_text;
        // Captures nothing, so it can be kept in the row for as long as the row exists.
        row.trailing = [](gui::Ui& end) { kit::Button::ghost("Change").show(end); };
        kit::IconTileRow::show(list, row);
    }
    ui.commit_child(list);
}


// The unsaved-changes sheet's words in the ten languages.
void dialog_texts_scene(gui::Ui& ui) {
    gui::label(ui, "Kit dialog texts", gui::LabelFit::single_line, gui::TextStyle::heading);
    const vantle::Theme t = vantle::theme::current(ui);
    // Supplies the value for the placeholder named "product" in the texts.
    const kit::i18n::PlaceholderArg product[] = {{"product", "Velmora"}};
    // Relies on the language values running from 0 to kLanguageCount - 1 without gaps.
    for (std::size_t code = 0; code < kit::i18n::kLanguageCount; ++code) {
        const kit::dialogs::DialogTexts& d = kit::dialogs::texts_for(static_cast<kit::i18n::Language>(code));
        ui.horizontal([&](gui::Ui& row) {
            gui::Ui col = row.child_at_cursor("texts", gui::Layout::top_down());
            // With the same text width in each language, the buttons of all rows start at one
            // place and differences in their length stand out.
            col.set_fixed_width(560.0f);
            col.set_item_spacing({col.item_spacing().x, 2.0f});
            kit::label(col, kit::i18n::format_text(d.unsaved_close, product), gui::FontId{14.0f, std::string(gui::kProportional)},
                       t.text);
            // Wraps within the 560 points, since a translated warning can be longer than one line.
            kit::label(col, d.unsaved_warning, gui::FontId{12.0f, std::string(gui::kProportional)}, t.muted_text,
                       gui::LabelFit::wrap);
            // The text column must be finished before the buttons, which are added to the row and
            // follow to its right.
            row.commit_child(col);
            kit::Button::primary(d.save_and_close).show(row);
            kit::Button::danger_soft(d.discard_changes).show(row);
            kit::Button::ghost(d.keep_editing).show(row);
        });
    }
}

// The menu bar with File open, one row focused from the keyboard.
void menus_scene(gui::Ui& ui) {
    gui::Context& ctx = ui.ctx();
    // Both ids are known only after the widgets have been drawn, so they are kept for the next
    // frame. The first frame learns the button, the second opens the menu and learns the row, and
    // the third can focus it.
    static gui::WidgetId file_button;
    static gui::WidgetId focus_row;
    gui::label(ui, "Kit menus", gui::LabelFit::single_line, gui::TextStyle::heading);
    // Held open and focused only when shown alone: among the other scenes it would take every
    // click and key.
    if (ctx.memory().get_or_default<bool>(single_scene_key(), false)) {
        // Opened again whenever no popup is open, which keeps the menu up. The test for any popup
        // leaves an open submenu alone.
        if (!file_button.is_none() && !gui::popups(ctx).any_open()) gui::popups(ctx).open(gui::popup_id_for(file_button), {});
        // Asked for in every frame, so the focus comes back if a click or key has moved it.
        if (!focus_row.is_none()) gui::interaction(ctx).request_focus(focus_row);
    }
    const vantle::Theme t = vantle::theme::current(ui);
    // Sets what the rows share; the caller adds shortcut, mark or flag and then draws the row
    // itself.
    const auto row = [](gui::Ui&, const char* label, vantle::Icon icon) {
        kit::MenuItem item = kit::MenuItem::make(label);
        item.icon = icon;
        return item;
    };
    kit::MenuBar::show(ui, [&](gui::Style& s) { kit::menu_bar::bar_style(s, t); }, [&](gui::Ui& bar) {
        const auto shown = kit::PopupMenu::show_menu(bar, "File", [&](gui::Ui& m, const kit::MenuBodyContext& c) {
            // The body runs inside the kit's keyboard handling, and the outer context is passed on
            // to it.
            kit::menu::keyboard_menu_body(m, c, [&](gui::Ui& b) {
                kit::MenuItem open = row(b, "Open…", vantle::icons::kOpenFolder);
                open.shortcut = gui::KeyboardShortcut{gui::Modifiers::with_ctrl(), gui::Key::O};
                open.ui(b);
                kit::MenuItem save = row(b, "Save", vantle::icons::kFloppyDisk);
                save.shortcut = gui::KeyboardShortcut{gui::Modifiers::with_ctrl(), gui::Key::S};
                // Remembered for the focus request made at the start of the next frame.
                focus_row = save.ui(b).id;
                // The body is empty, so this shows only how a row with a submenu looks among the
                // others.
                kit::PopupMenu::show_menu(b, "Open Recent", [](gui::Ui&, const kit::MenuBodyContext&) {});
                kit::MenuItem metronome = row(b, "Metronome", vantle::icons::kMetronome);
                metronome.checked = true;
                metronome.ui(b);
                kit::MenuItem update = row(b, "Update available", vantle::icons::kWarning);
                update.attention = true;
                update.ui(b);
                kit::MenuItem export_row = row(b, "Export audio", vantle::icons::kDownload);
                // Has a shortcut as well, which shows how the shortcut looks on a disabled row.
                export_row.enabled = false;
                export_row.shortcut = gui::KeyboardShortcut{gui::Modifiers::with_ctrl(), gui::Key::E};
                export_row.ui(b);
                kit::MenuItem quit = row(b, "Delete take", vantle::icons::kCross);
                quit.danger = true;
                quit.ui(b);
            });
        });
        // Taken after the menu has been drawn; until then the scene cannot name the popup that
        // belongs to the button.
        file_button = shown.response.id;
        // Fill the bar only: their menus have no content.
        for (const char* name : {"Edit", "Playback", "View", "Help"})
            kit::PopupMenu::show_menu(bar, name, [](gui::Ui&, const kit::MenuBodyContext&) {});
    });
}


// One copy per band, so that the light and the dark controls can be set independently.
struct ChoicesState {
    // Indexes into the segment lists of choices_band: at the start "Draw", "Roll" and "1/16" are
    // chosen.
    std::size_t tool = 1;
    std::size_t view = 0;
    std::size_t grid = 2;
    bool metronome = true;
    bool loop = false;
    bool count_in = true;
    float sensitivity = 0.5f;
    float balance = -4.5f;
    float split = 220.0f;
    std::uint8_t appearance = 2;
    std::uint16_t zoom = 1250;
};

// Every choice and layout control of the kit on one theme's band.
void choices_band(gui::Ui& ui, const vantle::Theme& t, const char* name, ChoicesState& s) {
    namespace th = vantle::theme;
    // As in theme_row, a changed copy goes to the child alone, so the other band keeps its own
    // style.
    gui::Style styled = ui.style();
    th::apply_to_visuals(t, styled);
    gui::Ui band = ui.child_at_cursor(name, gui::Layout::top_down());
    band.set_style(std::make_shared<const gui::Style>(styled));
    // Only computed and painted here. The space is claimed at the end of the function, because the
    // contents are laid out inside it first.
    const gui::Rect back = gui::Rect::from_min_size(band.cursor(), {1080.0f, 360.0f});
    band.painter().rect_filled(back, gui::CornerRadii::same(10), t.window_background);
    // Twelve points in from each side, which leaves 1056 by 336 for the controls.
    gui::Ui inner = band.child_in_rect("inner", back.shrink(12.0f), gui::Layout::top_down());
    th::with_scoped_theme(inner, t, [&](gui::Ui& r) {
        r.set_item_spacing({10.0f, 10.0f});
        kit::label(r, name, gui::FontId{10.0f, std::string(gui::kMonospace)}, t.muted_text);
        r.horizontal([&](gui::Ui& row) {
            row.set_item_spacing({14.0f, 6.0f});
            // The last segment has its flag off, so the control shows an unavailable choice beside
            // two available ones.
            const kit::Segment tools[] = {{"Select", vantle::icons::kUpDownChevrons, true}, {"Draw", vantle::icons::kCollapse, true}, {"Erase", vantle::icons::kFullScreen, false}};
            kit::SegmentedControl tool = kit::SegmentedControl::create("tools");
            tool.size_class = 2;
            tool.show(row, s.tool, tools);
            const kit::Segment views[] = {{"Roll", vantle::icons::kNone, true}, {"Score", vantle::icons::kNone, true}, {"Both", vantle::icons::kNone, true}};
            kit::SegmentedControl view = kit::SegmentedControl::create("views");
            view.size_class = 1;
            view.show(row, s.view, views);
            const kit::Segment grids[] = {{"1/4", vantle::icons::kNone, true}, {"1/8", vantle::icons::kNone, true}, {"1/16", vantle::icons::kNone, true}, {"Triplets", vantle::icons::kNone, true}};
            kit::SegmentedControl grid = kit::SegmentedControl::create("grid");
            grid.size_class = 3;
            // Four segments share a fixed width of 260 points, while the two controls before it
            // set none.
            grid.width(260.0f);
            grid.show(row, s.grid, grids);
        });
        r.horizontal([&](gui::Ui& row) {
            row.set_item_spacing({14.0f, 6.0f});
            kit::Switch{"Metronome", &s.metronome, 0, true}.show(row);
            kit::Switch{"Loop", &s.loop, 2, true}.show(row);
            kit::Switch{"Count-in", &s.count_in, 0, false}.show(row);
            // Uses the same value as "Count-in", so the disabled switch follows when that one is
            // flipped.
            row.disabled_scope([&](gui::Ui& off) { kit::Switch{"Disabled", &s.count_in, 1, true}.show(off); });
            row.add_space(20.0f);
            staff::zoom_controls(row, s.zoom, "Back to 100 %");
        });
        r.horizontal([&](gui::Ui& row) {
            row.set_item_spacing({24.0f, 6.0f});
            kit::Slider sens;
            // Made from the row and a name, so the two sliders keep separate ids.
            sens.id = row.make_id("sensitivity");
            // Points into the caller's state, so a drag changes it directly and the scene stores
            // it afterwards.
            sens.value = &s.sensitivity;
            sens.label = "Analysis sensitivity";
            sens.default_value = 0.5f;
            sens.fixed_width = 260.0f;
            sens.show(row);
            kit::Slider bal;
            bal.id = row.make_id("balance");
            bal.value = &s.balance;
            bal.label = "Hand balance";
            bal.suffix = "dB";
            bal.precision = 1;
            // The initial -4.5 lies 7.5 above the lower bound of a range of 24, so the knob starts
            // a little under a third of the way along.
            bal.bounds = {-12.0f, 12.0f};
            bal.is_signed = true;
            // Zero is the middle of the range, so going back to the default centres the balance.
            bal.default_value = 0.0f;
            bal.fixed_width = 260.0f;
            bal.show(row);
        });
        r.horizontal([&](gui::Ui& row) {
            row.set_item_spacing({14.0f, 6.0f});
            row.vertical([&](gui::Ui& column) {
                // Both columns of this row have fixed parts, so together they have to fit the 1056
                // points of the band.
                column.set_fixed_width(470.0f);
                kit::AppearanceCard::show(column, name, s.appearance);
                kit::Card lang;
                // Set by hand, as this card has no title of its own; the same holds for the
                // stacked card below.
                lang.id = column.make_id("language-card");
                lang.outlined = true;
                lang.show(column, [&](gui::Ui& body) { kit::i18n::language_picker(body, "language"); });
                kit::SettingsRow narrow;
                narrow.icon = vantle::icons::kGear;
                narrow.title = "Follow playback";
                narrow.description = "Keeps the playhead in view";
                kit::Card stacked;
                stacked.id = column.make_id("stacked-card");
                stacked.outlined = true;
                stacked.min_width(260.0f);
                stacked.show(column, [&](gui::Ui& body) {
                    // Narrower than the 470 points of the column, so the settings row has to
                    // arrange its text and switch in little space.
                    body.set_max_width(260.0f);
                    // Shares its value with the "Loop" switch above, so the two move together.
                    narrow.show_control(body, [&](gui::Ui& c) { kit::Switch{"Follow", &s.loop, 1, false}.show(c); });
                });
            });
            row.vertical([&](gui::Ui& column) {
                column.set_item_spacing({10.0f, 10.0f});
                column.horizontal([&](gui::Ui& cards) {
                    // Four cards with empty bodies, each with other flags set, so that surface,
                    // shadow, selection and hover border can be compared side by side.
                    kit::Card plain;
                    plain.title = "Plain";
                    plain.subtitle = "Panel surface";
                    plain.show(cards, {});
                    kit::Card raised;
                    raised.title = "Raised";
                    raised.subtitle = "Level-1 shadow";
                    raised.raised = true;
                    raised.outlined = true;
                    raised.show(cards, {});
                    kit::Card chosen;
                    chosen.title = "Selected";
                    chosen.subtitle = "Accent halo";
                    chosen.selected = true;
                    chosen.icon = vantle::icons::kCheckCircle;
                    chosen.show(cards, {});
                    kit::Card hover;
                    hover.title = "Interactive";
                    hover.subtitle = "Hover and focus";
                    hover.interactive = true;
                    // Set on this card only, so its border differs from the outlined one.
                    hover.border_color = t.accent;
                    hover.show(cards, {});
                });
                column.horizontal([&](gui::Ui& area) {
                    gui::Ui box = area.child_at_cursor("split", gui::Layout::top_down());
                    box.set_fixed_width(540.0f);
                    box.set_fixed_height(110.0f);
                    // Computed from the cursor without allocating, so the pane drawn afterwards
                    // covers the same area as this background.
                    const gui::Rect frame = gui::Rect::from_min_size(box.cursor(), {540.0f, 110.0f});
                    box.painter().rect(frame, gui::CornerRadii::same(8), t.panel_surface, {1.0f, t.border});
                    kit::SplitPane pane = kit::SplitPane::create(box.make_id("split"), 0);
                    // The first side stays at 120 points or more and the second at 160, so in 540
                    // points the divider can stand at 380 at most.
                    pane.default_size(220.0f).min_sizes(120.0f, 160.0f);
                    pane.show(
                        box, s.split,
                        [&](gui::Ui& a) {
                            a.add_space(8.0f);
                            kit::label(a, "  Mixer", gui::FontId{12.0f, std::string(gui::kProportional)}, t.text);
                        },
                        [&](gui::Ui& b) {
                            b.add_space(8.0f);
                            kit::label(b, "  Piano roll", gui::FontId{12.0f, std::string(gui::kProportional)}, t.text);
                        });
                    area.commit_child(box);
                });
            });
        });
    });
    // Claims the whole background, so that the next band starts below it even where the controls
    // end higher up.
    band.allocate_exact_space({back.width(), back.height()});
    ui.commit_child(band);
}

void choices_scene(gui::Ui& ui) {
    gui::label(ui, "Kit choices and layout", gui::LabelFit::single_line, gui::TextStyle::heading);
    const gui::WidgetId id = gui::WidgetId::from_key("gallery-kit-choices");
    auto s = ui.ctx().memory().get_or_default<ChoicesState>(id);
    // A second state under a derived key; with one key for both, the later insert would overwrite
    // the earlier.
    auto dark = ui.ctx().memory().get_or_default<ChoicesState>(id.with("dark"));
    vantle::Theme light_theme = vantle::Theme::light_palette();
    vantle::Theme dark_theme = vantle::Theme::dark_palette();
    // The light theme keeps the density of its palette, so the two bands differ in spacing as well
    // as in colour.
    dark_theme.comfortable = false;
    choices_band(ui, light_theme, "light comfortable", s);
    ui.add_space(8.0f);
    choices_band(ui, dark_theme, "dark compact", dark);
    // Both copies go back only after their bands are drawn, when the controls have made their
    // changes.
    ui.ctx().memory().insert(id, s);
    ui.ctx().memory().insert(id.with("dark"), dark);
}

}  // namespace

// The order of the list is the order in which the scenes are handed over. Scenes that need a
// language or a width are wrapped in lambdas, because a body takes only the Ui. Their name is then
// given twice, and both must agree: the inner one tells the user which scene to ask for when the
// dialog is held back.
std::vector<Scene> kit_scenes() {
    return {{"kit-text-styles", text_styles_scene},
            {"kit-control-bodies", control_bodies_scene},
            {"kit-theme", theme_scene},
            {"kit-text-and-canvas", text_and_canvas_scene},
            {"kit-icons", icons_scene},
            {"kit-buttons", buttons_scene},
            {"kit-status", status_scene},
            {"kit-modal", modal_scene},
            {"kit-update-bodies", update_bodies_scene},
            {"kit-dialog-texts", dialog_texts_scene},
            {"kit-fields", fields_scene},
            {"kit-menus", menus_scene},
            {"kit-startup", startup_scene},
            {"kit-about", [](gui::Ui& ui) { about_scene(ui, "kit-about", kit::i18n::Language::English); }},
            {"kit-about-de", [](gui::Ui& ui) { about_scene(ui, "kit-about-de", kit::i18n::Language::German); }},
            {"kit-about-wide", [](gui::Ui& ui) { about_scene(ui, "kit-about-wide", kit::i18n::Language::English, 600.0f); }},
            {"kit-about-wide-de",
             [](gui::Ui& ui) { about_scene(ui, "kit-about-wide-de", kit::i18n::Language::German, 600.0f); }},
            {"kit-about-wide-ja",
             [](gui::Ui& ui) { about_scene(ui, "kit-about-wide-ja", kit::i18n::Language::Japanese, 600.0f); }},
            {"kit-about-ja", [](gui::Ui& ui) { about_scene(ui, "kit-about-ja", kit::i18n::Language::Japanese); }},
            {"kit-shortcuts", [](gui::Ui& ui) { shortcuts_scene(ui, "kit-shortcuts", kit::i18n::Language::English); }},
            {"kit-shortcuts-de",
             [](gui::Ui& ui) { shortcuts_scene(ui, "kit-shortcuts-de", kit::i18n::Language::German); }},
            {"kit-shortcuts-ja",
             [](gui::Ui& ui) { shortcuts_scene(ui, "kit-shortcuts-ja", kit::i18n::Language::Japanese); }},
            {"kit-choices", choices_scene}};
}

}  // namespace velmora::gallery
