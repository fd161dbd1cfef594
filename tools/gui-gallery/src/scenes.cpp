/*
 * Builds the gallery's frame, defines the scenes of the GUI core and keeps the list that these
 * share with the kits' scenes. The list is filled on the first call of scenes(), and later
 * additions go to its end. A frame draws the title bar, then one scene or all of them in two
 * columns, and last answers a close request. Scenes here that have state copy it out of the
 * context's memory under a fixed key, let the widgets change the copy and insert it back; the
 * close state is shared that way between the dialog scene and the close handling.
 */
#include "velmora/gallery/scenes.hpp"

#include <memory>
#include <span>

#include "kit_scenes.hpp"
#include "update_scenes.hpp"
#include "notation_scenes.hpp"
#include "studio_scenes.hpp"
#include "velmora/fonts/gui_fonts.hpp"
#include "velmora/gui/area.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/kit/fonts.hpp"
#include "velmora/kit/window_chrome.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/scroll_area.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/gui/text_edit.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/gui/widgets.hpp"

namespace velmora::gallery {

namespace {

// A static inside the function exists from the first use on, so a scene can be added even while
// other files' globals are being initialized.
std::vector<Scene>& registry() {
    static std::vector<Scene> list;
    return list;
}

void shapes_scene(gui::Ui& ui) {
    gui::label(ui, "Shapes");
    // The painter works in absolute positions, so each shape below is offset from r.min and stays
    // within the 360 by 120 reserved here.
    const gui::Rect r = ui.allocate_exact_space({360.0f, 120.0f});
    const auto& v = gui::style(ui.ctx())->visuals;
    gui::Painter& p = ui.painter();
    // Painted before the rectangle of the same bounds, so it lies beneath and only its blurred,
    // shifted edge shows.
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

// Goes from plain ASCII through accents and typographic marks to Japanese, Korean and Chinese, so
// a script the fonts lack shows up in the picture.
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
    // This is a copy: a click or a tick changes only it until the insert at the end of the scene.
    auto state = ui.ctx().memory().get_or_default<WidgetsState>(id);
    ui.horizontal([&](gui::Ui& row) {
        // Handled before the label is made, so the count includes a click in the frame that
        // reports it.
        if (gui::button(row, "Press me").clicked) ++state.clicks;
        gui::button(row, "Another");
        gui::label(row, "clicks: " + std::to_string(state.clicks));
    });
    gui::checkbox(ui, state.checked, "A checkbox");
    gui::separator(ui);
    auto tip = gui::button(ui, "Hover for a tooltip");
    gui::hover_tooltip(tip, "A tooltip");
    // Without this the changes would be lost with the copy, and the box would spring back to
    // ticked.
    ui.ctx().memory().insert(id, state);
}

void popups_scene(gui::Ui& ui) {
    gui::label(ui, "Popups");
    ui.horizontal([](gui::Ui& row) {
        // The headless run finds this button by its exact label to open the menu for the picture;
        // a new label has to be changed there too.
        const gui::Response open = gui::button(row, "Open menu");
        // Derived from the button's id, so that the toggle and popup_below mean the same popup.
        const gui::WidgetId popup = gui::popup_id_for(open.id);
        gui::toggle_popup_on_click(open, popup);
        gui::popup_below(open, popup, [](gui::Ui& menu) {
            gui::button(menu, "Cut");
            gui::button(menu, "Copy");
            gui::separator(menu);
            gui::button(menu, "Delete note");
        });
        gui::menu_bar(row, {}, {}, [](gui::Ui& bar) {
            gui::menu_button(bar, "File", [](gui::Ui& menu) {
                gui::button(menu, "New piece");
                gui::button(menu, "Open\u2026");
            });
            gui::menu_button(bar, "View", [](gui::Ui& menu) { gui::button(menu, "Zoom in"); });
        });
    });
}

// open carries over from frame to frame, and the dialog is shown again in each frame that finds it
// true.
struct ModalState {
    bool open = false;
    int saved = 0;
};

// Whether a close request is refused, and how many were.
struct CloseState {
    bool keep_open = false;
    int refused = 0;
};
// One function for the key, because the tick box and handle_close must read and write the same
// entry.
gui::WidgetId close_state_key() { return gui::WidgetId::from_key("gallery-close"); }

void modal_scene(gui::Ui& ui) {
    gui::label(ui, "Modal");
    gui::Context& ctx = ui.ctx();
    const gui::WidgetId id = gui::WidgetId::from_key("gallery-modal");
    auto state = ctx.memory().get_or_default<ModalState>(id);
    ui.horizontal([&](gui::Ui& row) {
        if (gui::button(row, "Open dialog").clicked) state.open = true;
        gui::label(row, "saved: " + std::to_string(state.saved));
    });
    ui.horizontal([&](gui::Ui& row) {
        // Read and stored again within this row, so handle_close, which runs after the panels,
        // sees a tick made in the same frame. A refusal it counts then shows here in the next
        // frame.
        auto close = ctx.memory().get_or_default<CloseState>(close_state_key());
        gui::checkbox(row, close.keep_open, "Keep open on close", close_state_key().with("box"));
        gui::label(row, "close refused: " + std::to_string(close.refused));
        ctx.memory().insert(close_state_key(), close);
    });
    // The button above sets the flag first, so the dialog already appears in the pass that reports
    // the click.
    if (state.open) {
        const gui::ModalResponse dialog = gui::show_modal(
            ctx, id,
            [&](gui::Ui& m) {
                gui::Frame::popup(m.style()).show(m, [&](gui::Ui& panel) {
                    gui::label(panel, "Save the changes to this piece?", gui::LabelFit::single_line,
                               gui::TextStyle::heading);
                    gui::label(panel, "Closing without saving loses the last edits.");
                    panel.horizontal([&](gui::Ui& buttons) {
                        if (gui::button(buttons, "Save and close").clicked) {
                            // Only this button counts a save; Cancel and a click on the backdrop
                            // just close the dialog.
                            ++state.saved;
                            state.open = false;
                        }
                        if (gui::button(buttons, "Cancel").clicked) state.open = false;
                    });
                });
            },
            {}, [](gui::Painter& p, gui::Rect view) { p.rect_filled(view, {}, gui::Color32::from_black_alpha(110)); });
        // A sizing pass is there to measure the dialog, so it is asked to be discarded rather than
        // shown at a provisional size.
        if (dialog.area.sizing_pass) ctx.request_discard("sizing the gallery dialog");
        if (dialog.backdrop.clicked) state.open = false;
        // The count above was drawn before the dialog changed it.
        if (!state.open) ctx.request_repaint();
    }
    ctx.memory().insert(id, state);
}

void scroll_scene(gui::Ui& ui) {
    gui::label(ui, "Scroll area");
    gui::Frame::group(ui.style()).show(ui, [](gui::Ui& box) {
        box.set_min_width(300.0f);
        gui::ScrollArea::vertical_only(gui::WidgetId::from_key("gallery-scroll"))
            .max_height(120.0f)
            .show(box, [](gui::Ui& list) {
                // Texts a real list keeps in its model: made once, not every frame.
                static const std::vector<std::string> kRows = [] {
                    static const char* const kKeys[] = {"C major", "G major", "D minor", "E minor"};
                    std::vector<std::string> rows;
                    // The remainder stays within 0 to 3, the indexes of kKeys: bar 1 gets G major
                    // and bar 4 C major. A change to the number of keys needs the 4 changed with
                    // it.
                    for (int i = 1; i <= 40; ++i) rows.push_back("Bar " + std::to_string(i) + " \u2014 4/4, " + kKeys[i % 4]);
                    return rows;
                }();
                for (const std::string& row : kRows) gui::label(list, row);
            });
    });
}

void editor_scene(gui::Ui& ui) {
    gui::label(ui, "Text editor");
    gui::Context& ctx = ui.ctx();
    // typed starts empty, which lets the hint text show; title starts filled, so both looks of a
    // field are on view.
    struct Texts {
        std::string typed;
        std::string title = "\u00c9tude in C";
    };
    const gui::WidgetId id = gui::WidgetId::from_key("gallery-editor-texts");
    auto texts = ctx.memory().get_or_default<Texts>(id);
    // The id must be editor_id(), since the headless run asks for focus by it before sending a
    // composition.
    gui::TextEdit(texts.typed, editor_id()).hint_text("Type here").desired_width(300.0f).show(ui);
    gui::TextEdit(texts.title, gui::WidgetId::from_key("gallery-title-editor")).desired_width(300.0f).show(ui);
    // Not kept in Texts: each frame starts again from this text, so an edit here does not last.
    std::string secret = "hunter2";
    gui::TextEdit(secret, gui::WidgetId::from_key("gallery-secret")).secret(true).desired_width(300.0f).show(ui);
    ctx.memory().insert(id, texts);
}

// The order here is the display order and also decides which scenes fall into the left column. It
// uses registry() and not scenes(), whose static is still being initialized by this call. The
// result is only there to initialize that static.
bool register_core_scenes() {
    registry().push_back({"shapes", shapes_scene});
    registry().push_back({"text", text_scene});
    registry().push_back({"widgets", widgets_scene});
    // The menu drops into the free space below the left column.
    registry().push_back({"modal", modal_scene});
    registry().push_back({"popups", popups_scene});
    registry().push_back({"scroll", scroll_scene});
    registry().push_back({"editor", editor_scene});
    // The returned vector lives until the loop ends, so its scenes can be moved out instead of
    // copied.
    for (Scene& s : kit_scenes()) registry().push_back(std::move(s));
    for (Scene& s : studio_scenes()) registry().push_back(std::move(s));
    for (Scene& s : update_scenes()) registry().push_back(std::move(s));
    for (Scene& s : notation_scenes()) registry().push_back(std::move(s));
    return true;
}

}  // namespace

// The static runs the registration exactly once, however often this is called. The reference is to
// the live list: add_scene may reallocate it, so do not hold on to a Scene or an iterator across
// that call.
const std::vector<Scene>& scenes() {
    static const bool registered = register_core_scenes();
    (void)registered;
    return registry();
}

// Fills the list first, so an added scene follows the built-in ones even when this is the first
// call made.
void add_scene(Scene scene) {
    (void)scenes();
    registry().push_back(std::move(scene));
}

// On false the default fonts are in place but the kit's roles and music font are not. Both callers
// in the gallery report this and carry on.
bool install_gallery_fonts(gui::Context& ctx) {
    gui::install_default_fonts(ctx, fonts::default_gui_fonts());
    if (!fonts::has_variation_axis(fonts::embedded_ui_font(), "wght")) return false;
    kit::fonts::install_roles(ctx);
    kit::fonts::install_music_font(ctx);
    return true;
}

// A fixed key makes the id known without drawing the editor, so focus can be requested from
// outside the scene.
gui::WidgetId editor_id() { return gui::WidgetId::from_key("gallery-editor"); }

// Changes a copy of the light or dark preset, then hands it over as shared and const; the preset
// itself keeps its own families.
void apply_gallery_style(gui::Context& ctx, bool dark) {
    gui::Style s = dark ? *gui::Style::dark() : *gui::Style::light();
    kit::fonts::assign_role_families(s);
    gui::set_style(ctx, std::make_shared<const gui::Style>(std::move(s)));
}

// Holds a bool, true when one scene is shown alone. gallery_frame writes it before any scene's
// body runs, so a scene reads the value of the current frame.
gui::WidgetId single_scene_key() { return gui::WidgetId::from_key("gallery-single-scene"); }

namespace {

// A close request from the bar's button or the window manager, acted on once per frame in
// its shown pass: refused while "Keep open on close" is ticked, else the window closes.
void handle_close(gui::Context& ctx, bool close_clicked) {
    const bool asked = close_clicked || ctx.viewport().close_requested;
    // A pass about to be discarded is run again, so acting on it would count one refusal twice.
    if (!asked || ctx.will_discard()) return;
    auto state = ctx.memory().get_or_default<CloseState>(close_state_key());
    if (!state.keep_open) {
        ctx.send_viewport_command({gui::ViewportCommand::Close{}});
        return;
    }
    // Only a request that came through the viewport is pending and needs cancelling; a click on
    // the bar's own button is refused by doing nothing.
    if (ctx.viewport().close_requested) ctx.send_viewport_command({gui::ViewportCommand::CancelClose{}});
    ++state.refused;
    ctx.memory().insert(close_state_key(), state);
    // The scene has already drawn the old count in this frame, so another frame is needed to show
    // the new one.
    ctx.request_repaint();
}

}  // namespace

// scene is a name or "all". The title bar comes before the central panel, which takes the room
// that is left, and its click is only noted in close_clicked; the close is handled last, once the
// scenes have stored their state.
void gallery_frame(gui::Context& ctx, std::string_view scene) {
    bool close_clicked = false;
    // The window has no decorations: the kit's title bar stands in. Dragging it hands the
    // move to the window manager; a double click maximizes or restores.
    gui::top_panel(ctx, "gallery-title", [&](gui::Ui& bar) {
        const vantle::Theme theme = vantle::theme::current_for_ctx(ctx);
        // The labels are fixed to English, whichever language is active for the scenes.
        const kit::WindowLabels labels = kit::window_controls::labels(kit::i18n::Language::English);
        bool tile_clicked = false;
        const kit::TitleBarContent content{"Velmora", "gallery", false, nullptr, nullptr};
        const bool close = vantle::theme::with_scoped_theme(bar, theme, [&](gui::Ui& r) {
            return kit::TitleBar::show(r, kit::theme::window_chrome_colors(theme), nullptr, labels, true,
                                       tile_clicked, content);
        });
        close_clicked = close;
    });
    gui::central_panel(ctx, [&](gui::Ui& ui) {
        const auto show = [](gui::Ui& column, std::span<const Scene> list) {
            for (const Scene& s : list) {
                s.body(column);
                column.add_space(12.0f);
            }
        };
        const std::vector<Scene>& all = scenes();
        // Scenes that would cover the others (an open dialog) only open by themselves alone.
        ctx.memory().insert(single_scene_key(), scene != "all");
        if (scene != "all") {
            for (const Scene& s : all) {
                // There is no break, so scenes that share a name are all shown; an unknown name
                // leaves the panel empty.
                if (s.name == scene) show(ui, {&s, 1});
            }
            return;
        }
        // Every scene in two columns, the first half on the left.
        const std::size_t left = (all.size() + 1) / 2;
        // Takes off the gap of 24 before halving: 1000 points give two columns of 488.
        const float width = (ui.available_size().x - 24.0f) * 0.5f;
        ui.horizontal([&](gui::Ui& row) {
            row.vertical([&](gui::Ui& column) {
                column.set_fixed_width(width);
                show(column, std::span(all).first(left));
            });
            // The row adds its own item spacing too, so only the rest of the gap is added here:
            // with a spacing of 8 that is 16.
            row.add_space(24.0f - row.item_spacing().x);
            row.vertical([&](gui::Ui& column) {
                column.set_fixed_width(width);
                show(column, std::span(all).subspan(left));
            });
        });
    });
    handle_close(ctx, close_clicked);
}

}  // namespace velmora::gallery
