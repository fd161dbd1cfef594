/*
 * Lays out one line with an optional icon tile, a title with an optional subtitle under it, and
 * optional trailing content at the right. Its colours come from the row value passed in, not from
 * the current theme.
 */
#include "velmora/kit/components/icon_tile_row.hpp"

#include "velmora/gui/fonts.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/painting.hpp"

namespace velmora::kit {

namespace th = vantle::theme;

// The strong look takes more tint, 14% against 9%, while highlight gives it a much fainter edge,
// alpha 16 against 95.
gui::Color32 IconTileRow::tile_fill() const { return th::mix(tile_colour, tint_colour, strong ? 0.14f : 0.09f); }

gui::Color32 IconTileRow::highlight() const { return gui::Color32::from_white_alpha(strong ? 16 : 95); }

gui::Color32 IconTileRow::glyph_colour() const { return th::mix(icon_colour, second_icon_colour, 0.28f); }

gui::Response IconTileRow::show(gui::Ui& ui, const IconTileRow& row) {
    return ui.horizontal([&](gui::Ui& line) {
        // Without an icon the tile and its gap are both left out, so the text starts at the line's
        // left edge.
        if (row.icon != vantle::icons::kNone) {
            const gui::Rect tile = line.allocate_exact_space({kTile, kTile});
            const auto radii = gui::CornerRadii::same(7);
            line.painter().rect_filled(tile, radii, row.tile_fill());
            th::paint_top_highlight(line.painter(), tile, radii, row.highlight());
            vantle::icons::paint(row.icon, line.painter(), gui::Rect::from_center_size(tile.center(), {kGlyph, kGlyph}),
                                 row.glyph_colour());
            line.add_space(kGap);
        }
        gui::Ui texts = line.child_at_cursor("texts", gui::Layout::top_down());
        texts.set_item_spacing({texts.item_spacing().x, 1.0f});
        label(texts, row.title, {13.0f, std::string(gui::kProportional)}, row.title_colour);
        if (!row.subtitle.empty()) label(texts, row.subtitle, {11.5f, std::string(gui::kProportional)}, row.subtitle_colour);
        // Hands the text's size back to the line, which must happen before the trailing content is
        // laid out in what remains.
        line.commit_child(texts);
        // Laid out from the right, so the first item the callback adds ends up outermost.
        if (row.trailing) line.with_layout(gui::Layout::right_to_left(), row.trailing);
    });
}

}  // namespace velmora::kit
