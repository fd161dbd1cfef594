// Scripted frames over the kit's window title bar and window buttons.
#include <gtest/gtest.h>

#include <variant>

#include "kit_fixture.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/kit/window_chrome.hpp"
#include "velmora/vantle/painting.hpp"

namespace {

using namespace velmora;
using gui::Color32;
using gui::ViewportCommand;
using gui::testing::Harness;
using kit::ResizeDirection;

// Window width in points. Button and zone positions are computed back from this right edge, so the
// root Ui, the probe Ui and the viewport rect all have to use it.
constexpr float kWidth = 1440.0f;

// One scripted frame of the title bar, callable with a Context. Tests set the inputs (decorated,
// dirty, project, theme, with_tile) before a frame and read the outputs afterwards. They pass it
// as std::ref so that what a frame writes lands in the test's own object and lasts into the next
// frame.
struct Bar {
    bool decorated = true;
    bool close = false;
    bool tile_clicked = false;
    bool dirty = false;
    std::string project = "Etude";
    vantle::Theme theme = vantle::Theme::light_palette();
    // Right edge of the room offered to the menus, not of anything drawn there; stays -1 until the
    // menus callback has run.
    float menus_right = -1.0f;
    // With a tile: a 26-point square button at the bar's left.
    bool with_tile = false;
    gui::Rect tile_rect;
    gui::Rect menus_rect;
    // Interact height the menus inherit from the bar, compared with kTitleRowHeight in the zones
    // test.
    float row_interact_height = 0.0f;

    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {kWidth, 900}));
        vantle::theme::with_scoped_theme(ui, theme, [&](gui::Ui& r) {
            // Positional order: close, minimize, maximize, restore. Tests look buttons up in the
            // accessibility tree by these exact strings.
            const kit::WindowLabels labels{"Close", "Minimize", "Maximize", "Restore"};
            const auto tile = [&](gui::Ui& left) {
                const gui::Response t = left.allocate_exact_size({26, 26}, gui::Sense::clicks(), left.make_id("tile"));
                tile_rect = t.rect;
                return t.clicked;
            };
            // Without a tile the callback is an empty std::function, which tells the bar that
            // there is none to lay out.
            kit::TitleBarContent content{"Velmora", project, dirty, with_tile ? tile : std::function<bool(gui::Ui&)>{},
                                         [&](gui::Ui& m) {
                                             menus_right = m.max_rect().max.x;
                                             menus_rect = m.max_rect();
                                             row_interact_height = m.spacing().interact_size.y;
                                         }};
            // The call stands left of || so the bar is shown on every frame; with the operands
            // swapped, a set `close` would short-circuit and skip it. The result latches: once a
            // close was reported, later frames keep it true.
            close = kit::TitleBar::show(r, kit::theme::window_chrome_colors(theme), nullptr, labels, decorated,
                                        tile_clicked, content) || close;
        });
    }
};

// Picks the payloads of one command type out of a frame's output, in the order sent. Other types
// are skipped, so tests that need silence check `commands.empty()` instead.
template <class T>
std::vector<T> commands_of(const gui::FrameOutput& out) {
    std::vector<T> found;
    for (const ViewportCommand& c : out.commands)
        if (const auto* t = std::get_if<T>(&c.command)) found.push_back(*t);
    return found;
}

// Button discs are the circles with a visible fill. They are copied in paint order, which the
// tests rely on as minimize, maximize, close, and the copies stay usable after later frames.
std::vector<gui::CircleShape> filled_circles(Harness& h) {
    std::vector<gui::CircleShape> out;
    for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle))
        if (const auto* c = std::get_if<gui::CircleShape>(&s->shape); c && c->fill.a != 0) out.push_back(*c);
    return out;
}

// Circles with a fully transparent fill: the discs' outlines and, when a button has focus, its
// focus ring. Callers tell the two apart by stroke colour.
std::vector<gui::CircleShape> rings(Harness& h) {
    std::vector<gui::CircleShape> out;
    for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle))
        if (const auto* c = std::get_if<gui::CircleShape>(&s->shape); c && c->fill.a == 0) out.push_back(*c);
    return out;
}

// Counts the strokes and filled paths in the glyph colour, black at alpha 0x91. It counts shapes,
// not buttons: a fully shown strip gives 2 lines for close, 1 for minimize and 2 triangles for
// maximize, so 5.
std::size_t glyph_shapes(Harness& h) {
    std::size_t n = 0;
    for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle)) {
        if (const auto* l = std::get_if<gui::LineShape>(&s->shape); l && l->stroke.colour == Color32::from_black_alpha(0x91)) ++n;
        if (const auto* p = std::get_if<gui::PathShape>(&s->shape); p && p->fill == Color32::from_black_alpha(0x91)) ++n;
    }
    return n;
}

TEST(WindowDrag, HitCodesAndShellCommands) {
    // Indexed by the numeric value of kit::ResizeDirection, so reordering its enumerators breaks
    // this table.
    const std::uint32_t expected[] = {12, 15, 11, 10, 14, 17, 13, 16};
    for (std::uint8_t d = 0; d < 8; ++d) EXPECT_EQ(kit::window::hit_code(static_cast<ResizeDirection>(d)), expected[d]);

    // The kit and the gui library each have their own ResizeDirection; the pairs check that the
    // translation goes by name and not by numeric value.
    struct Case {
        ResizeDirection direction;
        gui::ResizeDirection shell;
    };
    const Case cases[] = {{ResizeDirection::SouthEast, gui::ResizeDirection::SouthEast},
                          {ResizeDirection::NorthWest, gui::ResizeDirection::NorthWest},
                          {ResizeDirection::SouthWest, gui::ResizeDirection::SouthWest},
                          {ResizeDirection::West, gui::ResizeDirection::West}};
    for (const Case& c : cases) {
        Harness h;
        const auto& out = h.frame([&](gui::Context& ctx) { kit::window::drag_border(ctx, c.direction); });
        const auto sent = commands_of<ViewportCommand::StartResize>(out);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].direction, c.shell);
    }
    Harness h;
    const auto& out = h.frame([](gui::Context& ctx) {
        kit::window::drag_caption(ctx);
        kit::window_drag::start(ctx, 1);  // client area: not a frame zone
    });
    // Two calls but one command: the caption drag sends StartMove and code 1 adds nothing.
    EXPECT_EQ(out.commands.size(), 1u);
    EXPECT_EQ(commands_of<ViewportCommand::StartMove>(out).size(), 1u);
}

TEST(WindowControls, PressedColourDarkensAndFades) {
    // Each colour channel is scaled by 0.8: 255 gives 204, 95 gives 76, and 87 gives 69.6, rounded
    // to 70.
    EXPECT_EQ(kit::window_controls::pressed(Color32::from_hex(0xFF5F57FF)), (Color32{204, 76, 70, 204}));
    // The alpha is 204 whatever the input's alpha, so even a fully transparent colour comes out
    // partly opaque.
    EXPECT_EQ(kit::window_controls::pressed(Color32::from_hex(0x00000000)), (Color32{0, 0, 0, 204}));
}

TEST(TitleBarFrames, DoubleClickTogglesMaximizeAndDragMoves) {
    Harness h;
    Bar bar;
    h.frame(std::ref(bar));
    h.click({700, 22});
    const auto& first = h.frame(std::ref(bar));
    // A single click on the bar sends nothing; only the second one, in the next frame, toggles.
    EXPECT_TRUE(first.commands.empty());
    h.click({700, 22});
    const auto maximize = commands_of<ViewportCommand::Maximize>(h.frame(std::ref(bar)));
    ASSERT_EQ(maximize.size(), 1u);
    EXPECT_TRUE(maximize[0].on);

    // The one-second step keeps the next click from counting together with the pair before it.
    // With the viewport reported as maximized, the same double click must now ask for `on =
    // false`.
    h.step(1.0).viewport({.maximized = true});
    h.frame(std::ref(bar));
    h.click({700, 22});
    h.frame(std::ref(bar));
    h.click({700, 22});
    const auto restore = commands_of<ViewportCommand::Maximize>(h.frame(std::ref(bar)));
    ASSERT_EQ(restore.size(), 1u);
    EXPECT_FALSE(restore[0].on);

    h.step(1.0).move_to({600, 20}).press();
    h.frame(std::ref(bar));
    h.move_to({640, 30});
    const auto& dragged = h.frame(std::ref(bar));
    // The shell takes over the move after one StartMove, so the drag sends it once and further
    // pointer motion, as in the next frame, sends none.
    EXPECT_EQ(commands_of<ViewportCommand::StartMove>(dragged).size(), 1u);
    h.move_to({700, 40});
    EXPECT_TRUE(commands_of<ViewportCommand::StartMove>(h.frame(std::ref(bar))).empty());
    h.release();
    h.frame(std::ref(bar));
}

TEST(TitleBarFrames, ButtonsSitOnTheStripAndAct) {
    Harness h;
    Bar bar;
    h.frame(std::ref(bar));
    const auto circles = filled_circles(h);
    ASSERT_EQ(circles.size(), 3u);
    // Left edge of the button strip, which ends 12 points from the window's right edge. The first
    // centre lies one radius (6.5) in, and the pitch of 21 leaves 8 points between discs 13 wide.
    const float x0 = kWidth - 12.0f - kit::kControlStripWidth;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(circles[i].centre.x, x0 + 21.0f * static_cast<float>(i) + 6.5f);
        EXPECT_FLOAT_EQ(circles[i].centre.y, 22.0f);
        EXPECT_FLOAT_EQ(circles[i].radius, 6.5f);
    }
    EXPECT_EQ(circles[0].fill, Color32::from_hex(0xFEBC2EFF));
    EXPECT_EQ(circles[1].fill, Color32::from_hex(0x28C840FF));
    EXPECT_EQ(circles[2].fill, Color32::from_hex(0xFF5F57FF));
    for (const auto& r : rings(h)) EXPECT_EQ(r.stroke.colour, Color32::from_black_alpha(0x24));
    // Glyphs stay hidden while the pointer is off the strip and no button has focus.
    EXPECT_EQ(glyph_shapes(h), 0u);
    EXPECT_TRUE(h.has_node(gui::AccessRole::Button, "Maximize"));

    // Hovering the strip shows every glyph: two close lines, one minimize line, two triangles.
    h.move_to({circles[0].centre.x, 22});
    h.frame(std::ref(bar));
    EXPECT_EQ(glyph_shapes(h), 5u);

    // Held down, the minimize button darkens; released, it minimizes.
    h.press();
    h.frame(std::ref(bar));
    // The pressed colour has alpha 204, so filled_circles still finds the disc, and minimize is
    // still entry 0.
    EXPECT_EQ(filled_circles(h)[0].fill, kit::window_controls::pressed(Color32::from_hex(0xFEBC2EFF)));
    h.release();
    EXPECT_EQ(commands_of<ViewportCommand::Minimize>(h.frame(std::ref(bar))).size(), 1u);

    h.click({circles[1].centre.x, 22});
    const auto max = commands_of<ViewportCommand::Maximize>(h.frame(std::ref(bar)));
    ASSERT_EQ(max.size(), 1u);
    EXPECT_TRUE(max[0].on);

    // Close is the caller's to carry out: nothing goes to the shell.
    h.step(1.0).click({circles[2].centre.x, 22});
    const auto& closed = h.frame(std::ref(bar));
    EXPECT_TRUE(bar.close);
    EXPECT_TRUE(closed.commands.empty());
}

TEST(TitleBarFrames, UnfocusedAndMaximizedLook) {
    Harness h;
    Bar bar;
    // Sets both states at once: the three discs share one grey, the outline weakens from alpha
    // 0x24 to 0x18, and the middle button is announced as "Restore" instead of "Maximize".
    h.viewport({.focused = false, .maximized = true});
    h.frame(std::ref(bar));
    for (const auto& c : filled_circles(h)) EXPECT_EQ(c.fill, Color32::from_hex(0x55555CFF));
    for (const auto& r : rings(h)) EXPECT_EQ(r.stroke.colour, Color32::from_black_alpha(0x18));
    EXPECT_TRUE(h.has_node(gui::AccessRole::Button, "Restore"));
    EXPECT_FALSE(h.find(gui::AccessRole::Button, "Maximize"));
}

TEST(TitleBarFrames, UndecoratedBarNeitherDragsNorShowsButtons) {
    Harness h;
    Bar bar;
    bar.decorated = false;
    h.frame(std::ref(bar));
    EXPECT_TRUE(filled_circles(h).empty());
    // The same double click and drag that make a decorated bar send Maximize and StartMove.
    h.click({700, 22});
    h.frame(std::ref(bar));
    h.click({700, 22});
    EXPECT_TRUE(h.frame(std::ref(bar)).commands.empty());
    h.move_to({600, 20}).press();
    h.frame(std::ref(bar));
    h.move_to({660, 30});
    EXPECT_TRUE(h.frame(std::ref(bar)).commands.empty());
}

// The width of the project title, the text painted in the weak text colour.
float title_width(Harness& h, Color32 weak) {
    // Finds the title by the colour of its first glyph quad and returns the first match. Empty
    // glyph runs are skipped before `front()` is read. The result is -1 when nothing matches,
    // which no expected width equals.
    for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle))
        if (const auto* t = std::get_if<gui::TextShape>(&s->shape);
            t && t->glyphs && !t->glyphs->quads.empty() && t->glyphs->quads.front().colour == weak)
            return t->glyphs->bounds.width();
    return -1.0f;
}

TEST(TitleBarFrames, ProjectTitleFitsWithDirtyMark) {
    // `width` is the sum of the advances; the check takes off the last point. "Etude" is drawn as
    // 7 characters, two more than its letters, giving 42 - 1 = 41. The dirty mark adds two more
    // for 53, and the long name is cut to 22 characters for 131.
    struct Case {
        std::string project;
        bool dirty;
        float width;
    };
    // 12-point text at 6 points a character; the ink ends a point before the last advance.
    const Case cases[] = {{"Etude", false, 7 * 6.0f},
                          {"Etude", true, 9 * 6.0f},
                          {std::string(40, 'x'), true, 22 * 6.0f}};  // 21 characters and the ellipsis
    for (const Case& c : cases) {
        Harness h;
        // Has to come before the first frame, since the expected widths hold only for the fixed
        // 6-point advance.
        kit_test::use_exact_text(h.ctx());
        Bar bar;
        bar.project = c.project;
        bar.dirty = c.dirty;
        h.frame(std::ref(bar));
        EXPECT_FLOAT_EQ(title_width(h, bar.theme.muted_text), c.width - 1.0f) << c.project << " dirty " << c.dirty;
    }
}

TEST(TitleBarFrames, HighlightStrengthFollowsFillAndGapStays) {
    for (const bool dark : {false, true}) {
        Harness h;
        Bar bar;
        if (dark) bar.theme = vantle::Theme::dark_palette();
        Color32 expected;
        // Paints the highlight alone with the strength expected for the theme, white at alpha 110
        // on light and 14 on dark, and reads the stroke colour back from the last shape in the
        // list. The comparison thus follows whatever paint_top_highlight does with that colour.
        h.frame([&](gui::Context& ctx) {
            gui::Ui probe(ctx, gui::WidgetId::from_key("probe"), gui::Rect::from_min_size({0, 0}, {kWidth, 900}));
            vantle::theme::paint_top_highlight(probe.painter(), gui::Rect::from_min_size({0, 0}, {kWidth, 44}), {},
                                               Color32::from_white_alpha(dark ? 14 : 110));
            const gui::ShapeList& list = probe.painter().list();
            expected = std::get<gui::LineShape>(list[list.size() - 1].shape).stroke.colour;
        });
        h.frame(std::ref(bar));
        bool found = false;
        // The highlight is recognised by starting at y = 1; if several lines do, the last one
        // painted decides.
        for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle))
            if (const auto* l = std::get_if<gui::LineShape>(&s->shape); l && l->from.y == 1.0f)
                found = l->stroke.colour == expected;
        EXPECT_TRUE(found) << "dark " << dark;

        // The menus end where the strip (or its empty stand-in) begins.
        const float decorated_right = bar.menus_right;
        // Hiding the buttons must not widen the menus: the strip's room stays reserved, so the
        // right edge is the same as in the decorated frame.
        bar.decorated = false;
        h.frame(std::ref(bar));
        EXPECT_FLOAT_EQ(bar.menus_right, decorated_right);
        EXPECT_LT(decorated_right, kWidth - 12.0f - kit::kControlStripWidth);
    }
}

// Where everything sits in a 1440 × 900 window.
TEST(TitleBarZones, RectanglesOfA1440By900Window) {
    Harness h;
    kit_test::use_exact_text(h.ctx());
    h.viewport({.content_rect = gui::Rect::from_min_size({0, 0}, {kWidth, 900})});
    Bar bar;
    bar.with_tile = true;
    h.frames(2, std::ref(bar));
    // The row: 14 in from the left, 12 from the right, 9 from top and bottom.
    const float spacing = 6.0f;
    // Width left of the strip and its gap. Added to the left margin of 14, it puts the menus'
    // right edge 6 points before the strip.
    const float room = kWidth - 14.0f - 12.0f - kit::kControlStripWidth - spacing;
    // The 26-point tile fills the row's height, from y = 9 to 35, and leaves 9 below in a bar 44
    // high.
    EXPECT_EQ(bar.tile_rect, (gui::Rect{{14, 9}, {40, 35}}));
    EXPECT_FLOAT_EQ(bar.menus_rect.max.x, 14.0f + room);
    EXPECT_FLOAT_EQ(bar.menus_rect.min.y, 9.0f);
    EXPECT_FLOAT_EQ(bar.menus_rect.max.y, 35.0f);
    EXPECT_FLOAT_EQ(bar.row_interact_height, kit::kTitleRowHeight);
    const char* labels[] = {"Minimize", "Maximize", "Close"};
    const float x0 = kWidth - 12.0f - kit::kControlStripWidth;
    for (std::size_t i = 0; i < 3; ++i) {
        const gui::AccessNode* n = h.find(gui::AccessRole::Button, labels[i]);
        ASSERT_NE(n, nullptr) << labels[i];
        const float cx = x0 + 21.0f * static_cast<float>(i) + 6.5f;
        // The clickable area is 20 wide and the full row high, larger than the 13-point disc. At a
        // pitch of 21, neighbouring areas stay 1 point apart.
        EXPECT_EQ(n->rect, (gui::Rect{{cx - 10.0f, 9.0f}, {cx + 10.0f, 35.0f}})) << labels[i];
    }
    // The drag region is the row: a press-and-drag starts a move inside it only.
    struct Probe {
        gui::Vec2 at;
        bool moves;
    };
    for (const Probe p : {Probe{{14.5f, 9.5f}, false},  // on the tile
                          Probe{{41.0f, 9.5f}, true},
                          Probe{{700.0f, 34.5f}, true},
                          Probe{{1360.0f, 22.0f}, true},
                          Probe{{700.0f, 8.0f}, false},
                          Probe{{700.0f, 36.0f}, false},
                          Probe{{13.0f, 22.0f}, false},
                          Probe{{1380.0f, 22.0f}, false}}) {  // on minimize
        // Where the press lands decides, not where the drag ends: from x = 13 the pointer moves to
        // 33, inside the row, and nothing starts, while from 1360 it ends at 1380, on minimize,
        // and the move still starts. The step and the release with its own frame keep the probes
        // independent.
        h.step(1.0).move_to(p.at).press();
        h.frame(std::ref(bar));
        h.move_to({p.at.x + 20.0f, p.at.y});
        const bool moved = !commands_of<ViewportCommand::StartMove>(h.frame(std::ref(bar))).empty();
        h.release();
        h.frame(std::ref(bar));
        EXPECT_EQ(moved, p.moves) << p.at.x << ", " << p.at.y;
    }
}

TEST(TitleBarFrames, TheTileTakesItsClickBeforeTheDragRegion) {
    Harness h;
    Bar bar;
    bar.with_tile = true;
    // The frames must run first, because tile_rect is filled in only while the bar is laid out.
    h.frames(2, std::ref(bar));
    h.click(bar.tile_rect.center());
    h.frame(std::ref(bar));
    h.click(bar.tile_rect.center());
    const auto& out = h.frame(std::ref(bar));
    EXPECT_TRUE(bar.tile_clicked);
    EXPECT_TRUE(commands_of<ViewportCommand::Maximize>(out).empty());  // no double click on the bar
}

TEST(TitleBarFrames, AFocusedButtonShowsTheFocusRingAndItsGlyphAlone) {
    // `index` is the button's place among the discs and `glyphs` the number of shapes its own
    // glyph is made of.
    struct Case {
        kit::WindowControlKind kind;
        std::size_t index;
        std::size_t glyphs;
    };
    for (const Case c : {Case{kit::WindowControlKind::Minimize, 0, 1}, Case{kit::WindowControlKind::Maximize, 1, 2},
                         Case{kit::WindowControlKind::Close, 2, 2}}) {
        // A new harness and bar for each kind, because focus and the latched `close` would
        // otherwise carry over into the next case.
        Harness h;
        Bar bar;
        h.frame(std::ref(bar));
        // Focus is requested by id, so the key and the numeric kind must match what the title bar
        // gives its buttons. The ring shows in the next frame.
        gui::interaction(h.ctx())
            .request_focus(gui::WidgetId::from_key("corvel-window-control").with(static_cast<std::uint64_t>(c.kind)));
        h.frame(std::ref(bar));
        const auto circles = filled_circles(h);
        ASSERT_EQ(circles.size(), 3u);
        std::vector<gui::CircleShape> focus;
        // The discs' outlines are rings too, so only those in the theme's focus colour are kept.
        for (const auto& r : rings(h))
            if (r.stroke.colour == kit::theme::window_chrome_colors(bar.theme).focus) focus.push_back(r);
        ASSERT_EQ(focus.size(), 1u);
        EXPECT_EQ(focus[0].centre, circles[c.index].centre);
        EXPECT_FLOAT_EQ(focus[0].radius, 5.5f);
        EXPECT_FLOAT_EQ(focus[0].stroke.width, 1.5f);
        // With the pointer away from the strip, focus reveals one button's glyph: 1, 2 or 2
        // shapes, against all 5 on hover.
        EXPECT_EQ(glyph_shapes(h), c.glyphs);
        // Enter on the focused button acts like a click.
        h.key(gui::Key::Enter);
        const auto& out = h.frame(std::ref(bar));
        // Exactly one effect per kind: close only sets the caller's flag, and the other two each
        // send their own command and leave the flag false.
        EXPECT_EQ(bar.close, c.kind == kit::WindowControlKind::Close);
        EXPECT_EQ(commands_of<ViewportCommand::Minimize>(out).size(), c.kind == kit::WindowControlKind::Minimize ? 1u : 0u);
        EXPECT_EQ(commands_of<ViewportCommand::Maximize>(out).size(), c.kind == kit::WindowControlKind::Maximize ? 1u : 0u);
    }
}

}  // namespace
