// The menu metrics a style receives, and the painters whose shapes follow fixed tables: the
// frosted backdrop, the keyboard tile, the framed section and the sheet divider, the modal
// header's tile by tone and the about dialog's facts in their order.
// Kept as restatements: the painters draw from given tables (colours by tone, sizes in units of
// a side), written out here apart from the code, and no fit or overlap tells a wrong row.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "kit_fixture.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/style.hpp"
#include "velmora/kit/components/modal.hpp"
#include "velmora/kit/dialogs/about.hpp"
#include "velmora/kit/menu.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/theme.hpp"

namespace {

using namespace velmora;
using gui::Color32;
using gui::Rect;
using gui::Vec2;
using gui::testing::Harness;
using vantle::Theme;
namespace th = vantle::theme;

// A colour of red, green and blue at alpha `a`, as the GUI converts unmultiplied values.
Color32 at_alpha(Color32 c, std::uint8_t a) { return Color32::from_unmultiplied(c.r, c.g, c.b, a); }
Color32 hex_alpha(std::uint32_t rgb, std::uint8_t a) {
    return Color32::from_unmultiplied(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                      static_cast<std::uint8_t>(rgb), a);
}
gui::Corners same(float r) { return {r, r, r, r}; }

TEST(MenuMetrics, ApplyStyleGivesTheKitsMenuAndPopupValues) {
    for (const bool dark : {false, true}) {
        const Theme t = dark ? Theme::dark_palette() : Theme::light_palette();
        gui::Style s = dark ? *gui::Style::dark() : *gui::Style::light();
        th::apply_style(t, s);
        // The GUI's standard menu style first: no outline on the four interactive looks,
        // a transparent idle weak fill.
        const gui::WidgetLooks& w = s.visuals.widgets;
        for (const gui::WidgetVisuals* v : {&w.inactive, &w.hovered, &w.active, &w.open}) EXPECT_EQ(v->bg_stroke.width, 0.0f);
        EXPECT_EQ(w.inactive.weak_bg_fill, Color32::transparent());
        EXPECT_EQ(s.spacing.interact_size.y, 28.0f);
        EXPECT_EQ(s.spacing.button_padding, (Vec2{8.0f, 4.0f}));
        EXPECT_EQ(s.spacing.item_spacing.y, 2.0f);
        EXPECT_EQ(s.spacing.menu_margin, 6.0f);
        EXPECT_EQ(s.spacing.menu_width, 232.0f);
        EXPECT_EQ(s.visuals.menu_radius, gui::CornerRadii::same(10));
        EXPECT_EQ(s.visuals.window_fill, t.raised_surface);
        EXPECT_EQ(w.noninteractive.bg_stroke, (gui::Stroke{1.0f, t.border}));
        EXPECT_EQ(s.visuals.popup_shadow,
                  (gui::Shadow{{0.0f, dark ? 14.0f : 10.0f}, dark ? 34.0f : 28.0f, 0.0f, Color32::from_black_alpha(dark ? 145 : 38)}));
        EXPECT_EQ(w.hovered.weak_bg_fill, t.accent_wash);
        EXPECT_EQ(w.open.weak_bg_fill, t.accent_wash);
        EXPECT_EQ(w.hovered.corner_radius, gui::CornerRadii::same(6));
    }
}

TEST(MenuMetrics, TheTitleBarsMenuBarStyle) {
    const Theme t = Theme::dark_palette();
    gui::Style s = *gui::Style::dark();
    kit::menu_bar::bar_style(s, t);
    const gui::WidgetLooks& w = s.visuals.widgets;
    for (const gui::WidgetVisuals* v : {&w.inactive, &w.hovered, &w.active, &w.open}) {
        EXPECT_EQ(v->bg_stroke.width, 0.0f);
        EXPECT_EQ(v->corner_radius, gui::CornerRadii::same(5));
    }
    EXPECT_EQ(s.spacing.button_padding, (Vec2{7.0f, 3.0f}));
    EXPECT_EQ(s.spacing.item_spacing.x, 1.0f);
    EXPECT_EQ(s.spacing.interact_size.y, 26.0f);
    EXPECT_EQ(w.hovered.weak_bg_fill, t.subtle_fill);
    EXPECT_EQ(w.active.weak_bg_fill, t.accent_wash);
}

// The shapes `paint` leaves in a list of its own, painted inside a frame of the harness
// (the backdrop lays its label out with the context's fonts).
std::vector<gui::ClippedShape> painted(Harness& h, const std::function<void(gui::Painter&, gui::Context&)>& paint) {
    gui::ShapeList list;
    h.frame([&](gui::Context& ctx) {
        list.clear();
        gui::Painter p(list, Rect{{-100, -100}, {1000, 1000}});
        paint(p, ctx);
    });
    std::vector<gui::ClippedShape> out;
    for (std::size_t i = 0; i < list.size(); ++i) out.push_back(list[i]);
    return out;
}

template <class T>
std::vector<T> all_of(const std::vector<gui::ClippedShape>& shapes) {
    std::vector<T> out;
    for (const gui::ClippedShape& c : shapes)
        if (const T* s = std::get_if<T>(&c.shape)) out.push_back(*s);
    return out;
}

TEST(Backdrop, FrostedFillGradientEdgeHighlightAndTheLabelPill) {
    Harness h;
    kit_test::use_exact_text(h.ctx());
    const Color32 tint = Color32::from_rgb(0x43, 0x53, 0xFF);
    const Rect r{{0, 0}, {400, 300}};
    for (const bool dark : {false, true}) {
        const auto shapes = painted(h, [&](gui::Painter& p, gui::Context& ctx) {
            vantle::widgets::paint_backdrop(p, r, gui::CornerRadii::same(14), dark, tint, std::string_view("Drop"), ctx);
        });
        const auto rects = all_of<gui::RectShape>(shapes);
        ASSERT_GE(rects.size(), 4u) << dark;
        // 1. the frost; 3. the edge inside, tint at 130 / 110.
        EXPECT_EQ(rects[0].rect, r);
        EXPECT_EQ(rects[0].corners, same(14));
        EXPECT_EQ(rects[0].fill, dark ? hex_alpha(0x0B0D12, 172) : hex_alpha(0xF2F5FA, 188));
        EXPECT_EQ(rects[1].rect, r);
        EXPECT_EQ(rects[1].stroke, (gui::Stroke{1.0f, at_alpha(tint, dark ? 110 : 130)}));
        EXPECT_EQ(rects[1].stroke_kind, gui::StrokeKind::inside);
        // 2. the gradient from tint at 20 / 28 at the top to 6 / 8 at the bottom.
        const auto meshes = all_of<gui::MeshShape>(shapes);
        ASSERT_EQ(meshes.size(), 1u);
        EXPECT_EQ(meshes[0].vertices.front().colour, at_alpha(tint, dark ? 28 : 20));
        EXPECT_EQ(meshes[0].vertices.back().colour, at_alpha(tint, dark ? 8 : 6));
        // 5. the label pill: (text + 40) × (text + 22) centred, radius 12, the level-2
        // shadow, its fill and edge, and the text at 15 points.
        const Vec2 text{4 * 7.5f, 1.2f * 15.0f};
        const Rect pill = Rect::from_center_size(r.center(), {text.x + 40.0f, text.y + 22.0f});
        const auto shadows = all_of<gui::ShadowShape>(shapes);
        ASSERT_EQ(shadows.size(), 1u);
        EXPECT_EQ(shadows[0].rect, pill);
        EXPECT_EQ(shadows[0].colour, Color32::from_black_alpha(dark ? 168 : 36));
        EXPECT_EQ(shadows[0].offset, (Vec2{0.0f, dark ? 18.0f : 14.0f}));
        EXPECT_EQ(shadows[0].blur, dark ? 44.0f : 36.0f);
        EXPECT_EQ(rects[2].rect, pill);
        EXPECT_EQ(rects[2].fill, dark ? hex_alpha(0x1C202A, 242) : hex_alpha(0xFFFFFF, 248));
        EXPECT_EQ(rects[3].rect, pill);
        EXPECT_EQ(rects[3].stroke, (gui::Stroke{1.0f, at_alpha(tint, dark ? 125 : 145)}));
        const auto texts = all_of<gui::TextShape>(shapes);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].glyphs->quads.front().colour, dark ? Color32::from_rgb(0xEC, 0xF0, 0xF8) : Color32::from_rgb(0x18, 0x1C, 0x24));
        EXPECT_EQ(texts[0].origin, pill.center() - text * 0.5f);
        // 4. the top highlights: white at 120 / 26 over the backdrop, 150 / 24 over the pill.
        const auto lines = all_of<gui::LineShape>(shapes);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].from.y, r.min.y + 1.0f);
        EXPECT_EQ(lines[1].from.y, pill.min.y + 1.0f);
    }
    // Without a label there is no pill.
    const auto plain = painted(h, [&](gui::Painter& p, gui::Context& ctx) {
        vantle::widgets::paint_backdrop(p, r, gui::CornerRadii::same(14), false, tint, std::nullopt, ctx);
    });
    EXPECT_TRUE(all_of<gui::ShadowShape>(plain).empty());
    EXPECT_TRUE(all_of<gui::TextShape>(plain).empty());
}

// A 40-point tile: s = 2.
TEST(KeyboardTile, CardHeaderWhiteAndBlackKeysInUnitsOfATwentiethOfTheSide) {
    Harness h;
    const Rect r{{10, 20}, {50, 60}};
    for (const bool dark : {false, true}) {
        const Theme t = dark ? Theme::dark_palette() : Theme::light_palette();
        const auto shapes = painted(h, [&](gui::Painter& p, gui::Context&) { vantle::widgets::paint_tile(p, r, t); });
        const auto rects = all_of<gui::RectShape>(shapes);
        ASSERT_EQ(rects.size(), 6u);
        // The card: radius clamp(round(5s), 3, 12) = 10, stroke min(max(s, 1), 1.8) in the
        // accent at 0.8 in linear light.
        EXPECT_EQ(rects[0].rect, r);
        EXPECT_EQ(rects[0].corners, same(10));
        EXPECT_EQ(rects[0].fill, dark ? Color32::from_rgb(0x18, 0x14, 0x10) : t.raised_surface);
        EXPECT_EQ(rects[0].stroke, (gui::Stroke{1.8f, t.accent.faded(0.8f)}));
        EXPECT_EQ(rects[0].stroke_kind, gui::StrokeKind::inside);
        // The header: two lines from 3.2s to −3.2s at 4.4s and 6.6s, 0.9s wide in the accent
        // at 0.75; a dot of 1.45s at (right − 5.2s, 4.4s).
        const auto lines = all_of<gui::LineShape>(shapes);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_FLOAT_EQ(lines[0].from.x, 10 + 6.4f);
        EXPECT_FLOAT_EQ(lines[0].to.x, 50 - 6.4f);
        EXPECT_FLOAT_EQ(lines[0].from.y, 20 + 8.8f);
        EXPECT_FLOAT_EQ(lines[1].from.y, 20 + 13.2f);
        EXPECT_FLOAT_EQ(lines[0].stroke.width, 1.8f);
        EXPECT_EQ(lines[0].stroke.colour, t.accent.faded(0.75f));
        const auto dots = all_of<gui::CircleShape>(shapes);
        ASSERT_EQ(dots.size(), 1u);
        EXPECT_FLOAT_EQ(dots[0].centre.x, 50 - 10.4f);
        EXPECT_FLOAT_EQ(dots[0].centre.y, 20 + 8.8f);
        EXPECT_FLOAT_EQ(dots[0].radius, 2.9f);
        EXPECT_EQ(dots[0].fill, t.accent);
        // Three white keys: gap 0.8s, width (40 − 6.4s − 2 × gap) / 3 = 8, from 9.2s down to
        // 2.6s above the bottom, radius clamp(round(1.2s), 1, 3) = 2, a 0.6s border.
        for (int i = 0; i < 3; ++i) {
            const gui::RectShape& key = rects[static_cast<std::size_t>(1 + i)];
            EXPECT_FLOAT_EQ(key.rect.min.x, 10 + 6.4f + static_cast<float>(i) * 9.6f) << i;
            EXPECT_FLOAT_EQ(key.rect.width(), 8.0f) << i;
            EXPECT_FLOAT_EQ(key.rect.min.y, 20 + 18.4f) << i;
            EXPECT_FLOAT_EQ(key.rect.max.y, 60 - 5.2f) << i;
            EXPECT_EQ(key.corners, same(2)) << i;
            EXPECT_EQ(key.fill, dark ? Color32::from_rgb(0xEE, 0xE8, 0xE0) : Color32::white()) << i;
            EXPECT_EQ(key.stroke, (gui::Stroke{1.2f, t.border})) << i;
        }
        // Two black keys 0.62 of a white one wide, 58 % of their height, on the two gaps:
        // the first in the accent, the second #1C1815.
        const float gaps[2] = {10 + 6.4f + 8 + 0.8f, 10 + 6.4f + 16 + 1.6f + 0.8f};
        const Color32 fills[2] = {t.accent, Color32::from_rgb(0x1C, 0x18, 0x15)};
        for (int k = 0; k < 2; ++k) {
            const gui::RectShape& key = rects[static_cast<std::size_t>(4 + k)];
            EXPECT_NEAR(key.rect.center().x, gaps[k], 1e-4f) << k;
            EXPECT_NEAR(key.rect.width(), 0.62f * 8.0f, 1e-4f) << k;
            EXPECT_NEAR(key.rect.height(), 0.58f * (40 - 18.4f - 5.2f), 1e-4f) << k;
            EXPECT_EQ(key.corners, same(1)) << k;
            EXPECT_EQ(key.fill, fills[k]) << k;
        }
    }
}

TEST(SheetPieces, FramedSectionAndSheetDivider) {
    for (const bool dark : {false, true}) {
        Harness h;
        const Theme t = dark ? Theme::dark_palette() : Theme::light_palette();
        Rect body, divider;
        bool empty_result = true, result = false;
        h.frame([&](gui::Context& ctx) {
            gui::Ui ui(ctx, gui::WidgetId::from_key("root"), Rect{{0, 0}, {300, 400}});
            empty_result = vantle::dialogs::framed_section(ui, t, false, [](gui::Ui&) { return true; });
            result = vantle::dialogs::framed_section(ui, t, true, [&](gui::Ui& inner) {
                body = inner.allocate_exact_space({200, 40});
                // The strip starts one item gap below the body, as wide as the region.
                divider = Rect::from_min_size({inner.cursor().x, body.max.y + inner.item_spacing().y},
                                              {inner.available_size().x, 1});
                vantle::dialogs::sheet_divider(inner, t);
                return true;
            });
        });
        EXPECT_FALSE(empty_result);
        EXPECT_TRUE(result);
        const auto shapes = h.shapes_on(gui::layer_order::kMiddle);
        std::vector<gui::RectShape> rects;
        std::vector<gui::LineShape> lines;
        for (const gui::ClippedShape* c : shapes) {
            if (const auto* r = std::get_if<gui::RectShape>(&c->shape)) rects.push_back(*r);
            if (const auto* l = std::get_if<gui::LineShape>(&c->shape)) lines.push_back(*l);
        }
        // The frame: 0 at the sides, 4 above and below, window_background (light) or
        // panel_surface (dark), radius 10; then a 1-point border inside it.
        ASSERT_EQ(rects.size(), 2u);
        EXPECT_EQ(rects[0].fill, dark ? t.panel_surface : t.window_background);
        EXPECT_EQ(rects[0].corners, same(10));
        EXPECT_FLOAT_EQ(body.min.y - rects[0].rect.min.y, 4.0f);
        EXPECT_FLOAT_EQ(body.min.x, rects[0].rect.min.x);
        EXPECT_EQ(rects[1].rect, rects[0].rect);
        EXPECT_EQ(rects[1].stroke, (gui::Stroke{1.0f, t.border}));
        EXPECT_EQ(rects[1].stroke_kind, gui::StrokeKind::inside);
        // The divider: 12 in from each side through the strip's middle, the border moved
        // toward panel_surface by 0.35 (light) or 0.42 (dark).
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_FLOAT_EQ(lines[0].from.x, divider.min.x + 12.0f);
        EXPECT_FLOAT_EQ(lines[0].to.x, divider.max.x - 12.0f);
        EXPECT_FLOAT_EQ(lines[0].from.y, divider.center().y);
        EXPECT_EQ(lines[0].stroke, (gui::Stroke{1.0f, th::mix(t.border, t.panel_surface, dark ? 0.42f : 0.35f)}));
    }
}

// The header tile of a modal: 34 × 34, radius 8, fill, edge and glyph by tone; tone 5 none.
TEST(ModalHeaderTile, ColoursByTone) {
    for (const bool dark : {false, true}) {
        Theme t = dark ? Theme::dark_palette() : Theme::light_palette();
        t.reduce_motion = true;  // no entrance: the tile at full opacity from the first frame
        for (kit::HeaderTone tone = 0; tone <= 5; ++tone) {
            Harness h;
            kit_test::use_exact_text(h.ctx());
            h.viewport({.content_rect = Rect{{0, 0}, {800, 600}}});
            const auto scene = [&](gui::Context& ctx) {
                th::apply(t, ctx);
                kit::Modal m = kit::Modal::create(gui::WidgetId::from_key("tiles"), "Title", "Close");
                m.tone = tone;
                m.icon = 132;
                m.show(ctx, [](gui::Ui&) { return false; });
            };
            h.step(1.0).frames(3, scene);
            std::vector<gui::RectShape> tiles;
            for (const gui::ClippedShape* c : h.shapes_on(gui::layer_order::kModal, gui::ShapeKind::rect)) {
                const auto& r = std::get<gui::RectShape>(c->shape);
                if (r.rect.width() == 34.0f && r.rect.height() == 34.0f && r.corners == same(8)) tiles.push_back(r);
            }
            if (tone == 5) {
                EXPECT_TRUE(tiles.empty()) << dark;
                continue;
            }
            ASSERT_EQ(tiles.size(), 2u) << dark << " tone " << int{tone};
            Color32 fill = dark ? th::mix(t.panel_surface, t.raised_surface, 0.55f) : t.panel_surface;
            Color32 edge = t.border;
            if (tone != 0) {
                const Color32 role[] = {t.accent_strong, t.success, t.warning, t.danger};
                fill = th::mix(t.panel_surface, role[tone - 1], dark ? 0.15f : 0.09f);
                edge = th::mix(t.border, role[tone - 1], dark ? 0.34f : 0.24f);
            }
            EXPECT_EQ(tiles[0].fill, fill) << dark << " tone " << int{tone};
            EXPECT_EQ(tiles[1].stroke, (gui::Stroke{1.0f, edge})) << dark << " tone " << int{tone};
            EXPECT_EQ(tiles[1].stroke_kind, gui::StrokeKind::inside);
        }
    }
}

// Two facts and a folder: fact row, divider, fact row, divider, path row, top to bottom.
TEST(AboutFacts, RowsAndDividersInOrder) {
    Harness h;
    kit_test::use_exact_text(h.ctx());
    h.viewport({.content_rect = Rect{{0, 0}, {900, 700}}});
    kit::AboutDialog d = kit::AboutDialog::create("velmora", "Velmora", "0.1.0", "");
    d.facts = {{"Engine", "48 kHz", false}, {"Commit", "abc123", true}};
    d.path_entry = kit::AboutPath{"Data", "/srv/music"};
    Theme calm = Theme::light_palette();
    calm.reduce_motion = true;  // no entrance: the dividers at full opacity
    h.frames(3, [&](gui::Context& ctx) {
        th::apply(calm, ctx);
        d.ui(ctx);
    });
    const gui::AccessNode* rows[] = {h.find(gui::AccessRole::Label, "Engine"), h.find(gui::AccessRole::Label, "Commit"),
                                     h.find(gui::AccessRole::Label, "/srv/music")};
    ASSERT_TRUE(rows[0] && rows[1] && rows[2]);
    EXPECT_EQ(rows[0]->rect.height(), 28.0f);
    EXPECT_EQ(rows[1]->id, d.id.with("spec-fact").with(std::uint64_t{1}));
    const Theme t = th::current_for_ctx(h.ctx());
    std::vector<float> dividers;
    for (const gui::ClippedShape* c : h.shapes_on(gui::layer_order::kModal, gui::ShapeKind::line)) {
        const auto& l = std::get<gui::LineShape>(c->shape);
        if (l.stroke.colour == th::mix(t.border, t.panel_surface, 0.35f)) dividers.push_back(l.from.y);
    }
    ASSERT_EQ(dividers.size(), 2u);
    EXPECT_GT(rows[1]->rect.min.y, rows[0]->rect.max.y - 0.01f);
    EXPECT_GE(dividers[0], rows[0]->rect.max.y);
    EXPECT_LE(dividers[0], rows[1]->rect.min.y);
    EXPECT_GE(dividers[1], rows[1]->rect.max.y);
    EXPECT_LE(dividers[1], rows[2]->rect.min.y);
}

}  // namespace
