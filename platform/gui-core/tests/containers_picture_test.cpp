/*
 * Renders a scroll area, a popup and a modal dialog into an offscreen image, checks their stacking
 * and writes the picture as a PNG. The scene is a function object run by the harness, while the
 * test opens the popup with a click and the modal with a flag. Real fonts are installed before the
 * first frame, and the glyph atlas is uploaded after the last one and before rendering.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "text_fonts.hpp"
#include "velmora/gui/area.hpp"
#include "velmora/gui/drag_value.hpp"
#include "velmora/gui/offscreen.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/scroll_area.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/gui/text_edit.hpp"
#include "velmora/gui/widgets.hpp"

namespace velmora::gui {
namespace {

constexpr int kW = 480;
constexpr int kH = 320;

// A list in a scroll area, a popup opened from a button over it, and a modal over both.
struct Scene {
    bool modal = false;
    Response menu_button;
    std::optional<AreaResponse> popup;
    ModalResponse dialog;
    std::string name = "Étude in C";
    double tempo = 96.0;

    void operator()(Context& ctx) {
        central_panel(ctx, [&](Ui& ui) {
            menu_button = button(ui, "Notes ▾");
            Frame::group(ui.style()).show(ui, [&](Ui& box) {
                box.set_min_width(220.0f);
                // Thirty rows in a height limited to 200, so that the list has something to
                // scroll.
                ScrollArea::vertical_only(WidgetId::from_key("notes")).max_height(200.0f).show(box, [](Ui& list) {
                    for (int i = 1; i <= 30; ++i) label(list, "Note " + std::to_string(i) + " — C4, quarter");
                });
            });
        });
        toggle_popup_on_click(menu_button, popup_id_for(menu_button.id));
        popup = popup_below(menu_button, popup_id_for(menu_button.id), [](Ui& p) {
            button(p, "Cut");
            button(p, "Copy");
            separator(p);
            button(p, "Delete note");
        });
        if (!modal) return;
        dialog = show_modal(
            ctx, WidgetId::from_key("save"),
            [&](Ui& m) {
                Frame::popup(m.style()).show(m, [&](Ui& panel) {
                    label(panel, "Save the piece before closing?", LabelFit::single_line, TextStyle::heading);
                    // Edits name in place, so the string has to outlive the pass; that is why it
                    // is a member.
                    TextEdit(name, panel.make_id("name")).desired_width(220.0f).show(panel);
                    drag_value(panel, tempo, {20.0, 300.0, 1.0, 0, "Tempo ", " bpm"}, panel.make_id("tempo"));
                    panel.horizontal([](Ui& row) {
                        button(row, "Save");
                        button(row, "Discard");
                    });
                });
            },
            {}, [](Painter& p, Rect view) { p.rect_filled(view, {}, Color32::from_black_alpha(110)); });
        // Repeats the pass after the dialog is first measured, so the presented frame uses its
        // real size.
        if (dialog.area.sizing_pass) ctx.request_discard("sizing the dialog");
    }
};

TEST(ContainersPicture, PopupOverScrollAreaAndModalOverBoth) {
    // Declared before the harness and so destroyed after it; the canvas still exists when the
    // fonts are detached.
    auto made = OffscreenCanvas::create(kW, kH);
    ASSERT_TRUE(made) << message(made.error());
    testing::Harness h;
    FontDefinitions defs;
    defs.font_data["sans"] = test_fonts::load(test_fonts::kDejaVuSans);
    defs.families[std::string(kProportional)] = {"sans"};
    defs.families[std::string(kMonospace)] = {"sans"};
    install_default_fonts(h.ctx(), defs);
    fonts(h.ctx()).attach_gl();
    ViewportInfo info;
    info.content_rect = Rect::from_min_size({}, {kW, kH});
    h.viewport(info);

    Scene scene;
    const auto run = [&](Context& ctx) { scene(ctx); };
    // The button's rectangle must be known from earlier frames before it can be clicked.
    h.frames(2, run);
    // The move and the wheel event go into one frame, in this order, so that the pointer is over
    // the list when the scroll arrives.
    h.move_to({120.0f, 150.0f}).wheel({0.0f, -2.0f}).frame(run);
    h.click(scene.menu_button.rect.center()).frame(run);
    h.frames(2, run);
    ASSERT_TRUE(scene.popup.has_value());
    scene.modal = true;
    h.frames(3, run);
    EXPECT_TRUE(scene.dialog.topmost);
    // The layers paint bottom to top: panel, popup, modal.
    const Vec2 in_popup = scene.popup->response.rect.center();
    // The point is the popup's own centre, yet the modal's layer is found there, so the modal
    // covers the popup for input too.
    EXPECT_EQ(layer_under_point(h.ctx(), in_popup), (LayerId{layer_order::kModal, WidgetId::from_key("save")}));

    ASSERT_TRUE(fonts(h.ctx()).upload_atlas());
    // These pointers refer to the context's lists, so they are rendered before another frame is
    // run.
    const std::vector<const ShapeList*> lists = paint_layers(h.ctx()).in_paint_order();
    // At scale 1 a point is a pixel, so the 480 × 320 viewport fills the canvas exactly.
    const RgbaImage img = (*made)->render(lists, 1.0f, Color32::white());
    // Resolves the running binary through /proc, a Linux path, so the picture lands beside the
    // test whatever the working directory is.
    const std::filesystem::path out =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "gui_containers.png";
    ASSERT_TRUE(write_png(img, out));
    // The scrim darkens the panel far from the dialog.
    const auto corner = img.at(kW - 4, kH - 4);
    // Even over pure white, a plain blend with black at alpha 110 leaves 255 - 110 = 145, well
    // under the limit.
    EXPECT_LT(corner[0], 200);
    fonts(h.ctx()).detach_gl();
}

}  // namespace
}  // namespace velmora::gui
