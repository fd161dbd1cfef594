/*
 * Lays out a text in the space available, reserves its size, paints it when visible and reports it
 * to accessibility. The space and the accessibility node are provided even when nothing is
 * painted.
 */
#include "velmora/kit/components/label.hpp"

#include <algorithm>
#include <string>

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/text_layout.hpp"

namespace velmora::kit {

gui::Response label(gui::Ui& ui, std::string_view text, const gui::FontId& font, gui::Color32 colour,
                    gui::LabelFit fit) {
    gui::Fonts& f = gui::fonts(ui.ctx());
    const float width = ui.available_size().x;
    gui::TextWrapping wrap;
    // Only wrapping and eliding depend on the available width. With any other fit the text keeps
    // its natural width and may be wider than the parent.
    if (fit == gui::LabelFit::wrap) wrap = gui::TextWrapping::wrap_at(width);
    if (fit == gui::LabelFit::elide) wrap = gui::TextWrapping::truncate_at(width);
    const auto galley = wrap == gui::TextWrapping::none()
                            ? f.layout_no_wrap(text, font)
                            : f.layout(gui::LayoutJob::simple(std::string(text), font, std::nullopt, wrap));
    // An empty text still takes one line, so rows below it do not move up.
    gui::Vec2 size = galley->size();
    // Only the height is raised; an empty text still takes no extra width.
    size.y = std::max(size.y, f.row_height(font));
    const gui::Response r = ui.allocate_exact_size(size, gui::Sense::hover());
    if (ui.painter().is_visible()) gui::paint_galley_in(ui.painter(), r.rect.min, *galley, colour);
    gui::AccessNode& n = ui.ctx().accessibility().add(r.id, gui::AccessRole::Label, text);
    n.rect = r.rect;
    if (!r.enabled) n.state |= gui::access_state::kDisabled;
    return r;
}

}  // namespace velmora::kit
