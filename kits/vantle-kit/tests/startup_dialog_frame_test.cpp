// Scripted frames over the dialog sheet, the choice frame and the start-up dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numbers>

#include "kit_fixture.hpp"
#include "velmora/gui/area.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/kit/dialogs/startup.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/theme.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using kit::DialogFrame;
using kit::DialogSheet;
using kit::StartupDecision;
using kit::StartupDialog;
using kit_test::repaint_asked;
using kit_test::use_exact_text;
namespace recent = kit::recent;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

gui::Rect view(float w, float h) { return gui::Rect::from_min_size({0, 0}, {w, h}); }

TEST(DialogSheetGeometry, WidthFloorsAndFooterHeight) {
    // A width of 180 is raised to the least width of 200, as there is room for it.
    EXPECT_EQ(kit::sheet::size(kit::sheet::available_rect(view(1000, 700)), 180, std::nullopt).width, 200.0f);
    // The margin depends on the view: 12 on each side at 300 × 300, but 24 at 2000 × 1000.
    const gui::Rect small = kit::sheet::available_rect(view(300, 300));
    EXPECT_EQ(small, (gui::Rect{{12, 12}, {288, 288}}));
    // The available width wins over the wanted 480: 288 − 12 = 276.
    EXPECT_EQ(kit::sheet::size(small, 480, std::nullopt).width, 276.0f);
    // NaN sizes fall back to usable ones; the height becomes all that is available. A height of
    // 50, below, is raised to 140.
    EXPECT_EQ(kit::sheet::size(small, kNaN, kNaN).height, 276.0f);
    EXPECT_EQ(kit::sheet::size(small, 480, 50.0f).height, 140.0f);
    EXPECT_EQ(kit::sheet::available_rect(view(2000, 1000)), (gui::Rect{{24, 24}, {1976, 976}}));
    // A stored footer is at least 58 high, and larger heights are kept as they are.
    EXPECT_EQ(kit::sheet::stored_footer_height(40), 58.0f);
    EXPECT_EQ(kit::sheet::stored_footer_height(71), 71.0f);
}

TEST(DialogSheetGeometry, FooterHeightIsRememberedUnderItsKey) {
    Harness h;
    use_exact_text(h.ctx());
    h.viewport({.content_rect = view(600, 400)});
    const gui::WidgetId id = gui::WidgetId::from_key("sheet");
    // The sheet is built anew on each call, so the footer's height can pass from frame to frame
    // only through the context's memory, under a key made from the sheet's id.
    const auto scene = [&](gui::Context& ctx) {
        DialogSheet s;
        s.id = id;
        s.width = 400;
        s.show(ctx, [](gui::Ui& b) { b.allocate_exact_space({10.0f, 20.0f}); },
               [](gui::Ui& f) { f.allocate_exact_space({10.0f, 45.0f}); });
    };
    h.frames(3, scene);
    // 45 of content, margins 13 + 13, and the divider.
    EXPECT_TRUE(h.memory_is(id.with("dk-footer-h"), 72.0f));
}

TEST(DialogSheetAppear, SettlesAtItsTimesAndStopsRepainting) {
    const kit::SheetAppear a = DialogSheet::appear_at(0.23f);
    EXPECT_FLOAT_EQ(a.scrim_amount, 1.0f);
    EXPECT_FLOAT_EQ(a.content_amount, 1.0f);
    EXPECT_FLOAT_EQ(a.shadow_amount, 1.0f);
    EXPECT_FLOAT_EQ(a.slide_offset, 0.0f);
    const kit::SheetAppear half = DialogSheet::appear_at(0.115f);
    // The curve is 1 − (1 + x)·e^(−x), where x reaches 7.5 at 0.23 s. Halfway x is 3.75, hence the
    // 4.75. Dividing by the curve's value at 7.5, which is 0.9952988, makes it end at 1 exactly.
    const float shadow = (1.0f - 4.75f * std::exp(-3.75f)) / 0.9952988f;
    EXPECT_NEAR(half.shadow_amount, shadow, 1e-6);
    // The slide is tied to the shadow: it starts 12 points off and shrinks to 0 as the shadow
    // reaches 1.
    EXPECT_NEAR(half.slide_offset, (1.0f - shadow) * 12.0f, 1e-5);
    EXPECT_EQ(DialogSheet::appear_at(0.0f).shadow_amount, 0.0f);

    Harness h;
    const gui::WidgetId id = gui::WidgetId::from_key("appear");
    kit::SheetAppear got;
    const auto scene = [&](gui::Context& ctx) { got = DialogSheet::appear_progress(ctx, id, false); };
    h.frame(scene);
    EXPECT_TRUE(repaint_asked(h));
    // At 0.23 s the animation still asks for one more frame. It stops asking when a later frame
    // finds the time well past, here at 0.43 s.
    h.step(0.23).frame(scene);
    EXPECT_NEAR(got.elapsed, 0.23f, 1e-4);
    EXPECT_TRUE(repaint_asked(h));
    h.step(0.2).frame(scene);
    EXPECT_FALSE(repaint_asked(h));
    EXPECT_EQ(got.shadow_amount, 1.0f);
    h.frame([&](gui::Context& ctx) { got = DialogSheet::appear_progress(ctx, id, true); });
    EXPECT_TRUE(got.settled);
}

TEST(DialogSheetShake, DampedSwingAndNoneWithReducedMotion) {
    Harness h;
    const gui::WidgetId id = gui::WidgetId::from_key("shaken");
    // Gives the shake's offset at age e within one frame. It writes a start time e seconds before
    // now and then reads the offset, so the clock need not be stepped to each age.
    const auto offset_after = [&](double e) {
        float got = 0;
        h.frame([&](gui::Context& ctx) {
            ctx.memory().insert(id.with("dk-shake"), ctx.time() - e);
            got = kit::motion::shake_offset(ctx, id);
        });
        return got;
    };
    for (const double e : {0.05, 0.1, 0.2}) {
        const auto ef = static_cast<float>(e);
        // A sine of 4.5 swings a second, 7.5 points wide at first and fading by e^(−8.5t). At 0.05
        // s that is 0.988 × 0.654 × 7.5, about 4.8.
        EXPECT_NEAR(offset_after(e), std::sin(2.0f * std::numbers::pi_v<float> * 4.5f * ef) * std::exp(-8.5f * ef) * 7.5f,
                    1e-4)
            << e;
    }
    // At 0.32 s the shake is over and the offset is exactly 0, not just a small remainder of the
    // sine.
    EXPECT_EQ(offset_after(0.32), 0.0f);
    EXPECT_EQ(offset_after(-1.0), 0.0f);  // a start in the future counts as now
    // Starts at 1, so the 0 checked below must have been written by the call. An id without a
    // stored start does not shake.
    float none = 1;
    h.frame([&](gui::Context& ctx) { none = kit::motion::shake_offset(ctx, gui::WidgetId::from_key("still")); });
    EXPECT_EQ(none, 0.0f);
    // The theme applied to the context stays in force for the next frame, where a start time is
    // stored as before but the offset is 0 because motion is reduced.
    vantle::Theme calm = vantle::Theme::light_palette();
    calm.reduce_motion = true;
    h.frame([&](gui::Context& ctx) { vantle::theme::apply(calm, ctx); });
    EXPECT_EQ(offset_after(0.05), 0.0f);
}

TEST(DialogSheetOutsideClick, EdgesCountAsInside) {
    // The backdrop reports a click in each case, so the pointer's position alone decides. With
    // edges at 100 and 200, x = 200 is still inside and x = 201 is outside.
    const gui::Rect surface{{100, 100}, {200, 200}};
    const struct {
        gui::Vec2 at;
        bool closes;
    } cases[] = {{{200, 150}, false}, {{100, 100}, false}, {{150, 150}, false}, {{201, 150}, true}, {{150, 99}, true}};
    for (const auto& c : cases) {
        Harness h;
        // Starts as the opposite of the expected answer, so the case also fails if the frame never
        // calls the lambda.
        bool got = !c.closes;
        h.click(c.at).frame([&](gui::Context& ctx) {
            gui::Response backdrop;
            backdrop.clicked = true;
            got = DialogSheet::outside_click(ctx, backdrop, surface);
        });
        EXPECT_EQ(got, c.closes) << c.at.x << "," << c.at.y;
    }
}

// Draws the frame in a region of the given width and keeps the clicked action's id. Each frame
// overwrites clicked, so read it before running the next one.
struct FrameScene {
    DialogFrame frame;
    float width = 500;
    std::optional<std::string_view> clicked;
    void operator()(gui::Context& ctx) {
        gui::Ui root(ctx, gui::WidgetId::from_key("root"), view(800, 600));
        gui::Ui region = root.child_in_rect("frame", gui::Rect::from_min_size({10, 10}, {width, 500}),
                                            gui::Layout::top_down());
        clicked = frame.show(region, vantle::theme::current_for_ctx(ctx), {115, 1});
    }
};

TEST(DialogFrameActions, ThreeActionsLayTwoThenOneWithTheirIds) {
    Harness h;
    use_exact_text(h.ctx());
    FrameScene s;
    s.frame.id = gui::WidgetId::from_key("frame");
    s.frame.title = "Welcome";
    s.frame.actions = {{std::nullopt, "song", "Open Song", 57, true},
                       {"Folder with takes", "project", "Open Project", 51, false},
                       {std::nullopt, "import", "Import", 53, false}};
    h.frames(2, std::ref(s));
    const gui::AccessNode* nodes[] = {h.find("Open Song"), h.find("Open Project"), h.find("Import")};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_NE(nodes[i], nullptr);
        // The widget ids come from the action's position in the list, not from its own id such as
        // "song", so reordering the actions changes them.
        EXPECT_EQ(nodes[i]->id, s.frame.id.with("action").with(std::uint64_t{i}));
        EXPECT_EQ(nodes[i]->rect.width(), 245.0f);  // floor((500 − 10) / 2)
        EXPECT_EQ(nodes[i]->rect.height(), 56.0f);
    }
    // The first two actions share a line, and the third starts a new one under the first, with
    // gaps of 10 both ways.
    EXPECT_EQ(nodes[0]->rect.min.y, nodes[1]->rect.min.y);
    EXPECT_EQ(nodes[1]->rect.min.x - nodes[0]->rect.max.x, 10.0f);
    EXPECT_EQ(nodes[2]->rect.min.y - nodes[0]->rect.max.y, 10.0f);
    EXPECT_EQ(nodes[2]->rect.min.x, nodes[0]->rect.min.x);

    // The node's centre is read before the frame runs. What comes back is the action's own id, and
    // the next frame without a click clears it, so one click is reported once.
    h.click(nodes[1]->rect.center()).frame(std::ref(s));
    EXPECT_EQ(s.clicked, std::optional<std::string_view>("project"));
    h.frame(std::ref(s));
    EXPECT_EQ(s.clicked, std::nullopt);
}

TEST(DialogFrameActions, FloorsAndFills) {
    // Half of the width less the gap of 10, rounded down, but at least 120: 200 gives 95 and is
    // raised, while 401 gives 195.5 and becomes 195.
    EXPECT_EQ(DialogFrame::column_width(200), 120.0f);
    EXPECT_EQ(DialogFrame::column_width(100), 120.0f);
    EXPECT_EQ(DialogFrame::column_width(401), 195.0f);
    // From 300 the text gets 213, so 87 goes to other parts. That would leave nothing of 80, so
    // the floor of 40 applies.
    EXPECT_EQ(DialogFrame::text_room(0, 80), 40.0f);
    EXPECT_EQ(DialogFrame::text_room(0, 300), 213.0f);
    namespace th = vantle::theme;
    const vantle::Theme light = vantle::Theme::light_palette();
    for (const float t : {0.0f, 0.5f, 1.0f}) {
        // The hover amount t goes at most three quarters of the way to the subtle fill, and at 0
        // the button has the window's colour. Pressing mixes 22 % of the border colour into
        // whatever the hover gave.
        const gui::Color32 hover = th::mix(light.window_background, light.subtle_fill, 0.75f * t);
        EXPECT_EQ(DialogFrame::button_fill(light, t, false), hover);
        EXPECT_EQ(DialogFrame::button_fill(light, t, true), th::mix(hover, light.border, 0.22f));
    }
}

// The stroked rectangles an action paints: the button edge, and the tile edge for an
// ordinary action only.
TEST(DialogFrameActions, EmphasisTileHasNoEdge) {
    for (const bool emphasis : {false, true}) {
        Harness h;
        use_exact_text(h.ctx());
        FrameScene s;
        s.frame.id = gui::WidgetId::from_key("frame");
        s.frame.actions = {{std::nullopt, "song", "Open Song", 57, emphasis}};
        h.frames(2, std::ref(s));
        const gui::AccessNode* n = h.find("Open Song");
        ASSERT_NE(n, nullptr);
        int strokes = 0;
        for (const gui::ClippedShape* c : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect)) {
            const auto& r = std::get<gui::RectShape>(c->shape);
            // Counts only strokes that can be seen, with both width and alpha, and that lie within
            // the button, so edges painted elsewhere do not disturb the count.
            if (r.stroke.width > 0 && r.stroke.colour.a != 0 && n->rect.contains_rect(r.rect)) ++strokes;
        }
        EXPECT_EQ(strokes, emphasis ? 1 : 2) << emphasis;
    }
}

TEST(RecentList, SplitKindAndHomeTables) {
    // Both kinds of slash separate. A file in the root keeps "/" as its directory, not an empty
    // one. A path that ends in a separator has no name after it, so it comes back whole and
    // without a directory.
    const struct {
        std::string_view path;
        std::string_view name;
        std::optional<std::string_view> dir;
    } splits[] = {{"C:\\Music\\take.wav", "take.wav", "C:\\Music"},
                  {"/take.mid", "take.mid", "/"},
                  {"/", "/", std::nullopt},
                  {"readme", "readme", std::nullopt},
                  {"/home/user/Music/", "/home/user/Music/", std::nullopt},
                  {"", "", std::nullopt}};
    for (const auto& s : splits) EXPECT_EQ(recent::split(s.path), (recent::Split{s.name, s.dir})) << s.path;

    // The extension is matched without regard to case, and only the last part of the path counts.
    // An unknown extension, none at all and an empty path share one icon, 197.
    const struct {
        std::string_view path;
        vantle::Icon icon;
    } kinds[] = {{"notes.TXT", 54},  {"take.aif", 57},      {"take.aac", 57},   {"take.AIFF", 57},
                 {"song.vmora", 56}, {"setup.json", 56},    {"trace.pcap", 197}, {"readme", 197},
                 {"", 197},          {"/home/user/Music/take.MID", 115}, {"C:\\Music\\take.wav", 57}};
    for (const auto& k : kinds) EXPECT_EQ(recent::kind_for_extension(k.path), k.icon) << k.path;

    // The home directory itself becomes "~", with or without a slash at its end. A home of "" or
    // "/" shortens nothing; as a plain prefix either would match each absolute path.
    const struct {
        std::string_view dir;
        std::string_view home;
        std::string_view shown;
    } homes[] = {{"/home/user/Music", "/home/user", "~/Music"},
                 {"/home/user", "/home/user", "~"},
                 {"/home/user/", "/home/user/", "~"},
                 {"/Users/user", "/home/user", "/Users/user"},
                 {"/home/username/Music", "/home/user", "/home/username/Music"},  // not a component boundary
                 {"/home/other/Music", "/home/user", "/home/other/Music"},
                 {"/srv/home/user", "/home/user", "/srv/home/user"},
                 {"C:\\Users\\user", "/home/user", "C:\\Users\\user"},
                 {"/home/user/Music", "", "/home/user/Music"},
                 {"/home/user/Music", "/", "/home/user/Music"}};
    for (const auto& c : homes) EXPECT_EQ(recent::shorten_home(c.dir, c.home), c.shown) << c.dir << " " << c.home;
    ::setenv("HOME", "/home/user", 1);
    // Without a second argument the home comes from the HOME variable, set on the line above. That
    // setting stays for the rest of the test process.
    EXPECT_EQ(recent::shorten_home("/home/user/Music"), "~/Music");
}

TEST(RecentList, TailFittingWithTheFixedAdvanceFace) {
    Harness h;
    use_exact_text(h.ctx());
    gui::Fonts& fonts = gui::fonts(h.ctx());
    const gui::FontId mono{10.0f, std::string(gui::kMonospace)};  // 5 points a character
    EXPECT_EQ(recent::fit_tail(fonts, "/a/b/c/d", mono, 40), "/a/b/c/d");   // 40 fits
    EXPECT_EQ(recent::fit_tail(fonts, "/a/b/c/d", mono, 39.5f), "/a/b/c/d");  // within half a point
    // Measures with the same face that fit_tail is given, so the limits below follow the real
    // width of the ellipsis instead of an assumed one.
    const auto width = [&](std::string_view t) { return fonts.layout_no_wrap(t, mono)->size().x; };
    EXPECT_EQ(recent::fit_tail(fonts, "/a/b/c/d", mono, width("\u2026b/c/d")), "\u2026b/c/d");
    // One point less than "…b/c/d" needs costs one more character at the front. The end of the
    // path is kept, as it tells similar paths apart.
    EXPECT_EQ(recent::fit_tail(fonts, "/a/b/c/d", mono, width("\u2026b/c/d") - 1.0f), "\u2026/c/d");
    // Counts characters, not bytes.
    EXPECT_EQ(recent::fit_tail(fonts, "/\u97f3\u697d/take", mono, width("\u2026ake")), "\u2026ake");
    // Even when the ellipsis itself does not fit, it is returned, so the result is not empty.
    EXPECT_EQ(recent::fit_tail(fonts, "/a/b/c/d", mono, width("\u2026") - 1.0f), "\u2026");
}

// Shows the recent list alone, without the dialog around it, and keeps the pick of the latest
// frame.
struct PanelScene {
    std::vector<std::string> entries;
    kit::RecentPick pick;
    std::size_t enters_left = 0;
    void operator()(gui::Context& ctx) {
        gui::Ui root(ctx, gui::WidgetId::from_key("root"), view(800, 600));
        gui::Ui region = root.child_in_rect("panel", gui::Rect::from_min_size({10, 10}, {400, 500}),
                                            gui::Layout::top_down());
        pick = StartupDialog::recent_panel(region, vantle::theme::current_for_ctx(ctx), entries, 1);
        // Counted after the panel has run in the same frame, so a press that the panel consumed is
        // no longer there.
        enters_left = ctx.input().count_presses(gui::Key::Enter, gui::Modifiers::none()) +
                      ctx.input().count_presses(gui::Key::Space, gui::Modifiers::none());
    }
};

TEST(RecentList, DividersFrameTheRowsAndSoftOnesSeparateThem) {
    Harness h;
    use_exact_text(h.ctx());
    PanelScene s{{"/home/user/a.wav", "/b.mid", "c.txt"}};
    h.frames(2, std::ref(s));
    std::vector<std::pair<float, char>> order;  // y and 'd' divider, 's' soft divider, 'r' row
    const vantle::Theme t = vantle::theme::current_for_ctx(h.ctx());
    for (const gui::ClippedShape* c : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect)) {
        const auto& r = std::get<gui::RectShape>(c->shape);
        // A divider is told by its shape, 1 high and over 300 wide in a region of 400. The theme's
        // border colour marks the firm ones, and another fill counts as soft.
        if (r.rect.height() == 1.0f && r.rect.width() > 300) order.emplace_back(r.rect.min.y, r.fill == t.border ? 'd' : 's');
    }
    for (const std::string_view name : {"a.wav", "b.mid", "c.txt"}) {
        const gui::AccessNode* n = h.find(name);
        ASSERT_NE(n, nullptr) << name;
        order.emplace_back(n->rect.center().y, 'r');
    }
    // Sorting by y turns the painted shapes and the rows into one sequence from top to bottom,
    // whatever order they were painted or found in.
    std::sort(order.begin(), order.end());
    std::string kinds;
    for (const auto& [y, k] : order) kinds += k;
    // Three rows need two soft dividers between them, and a firm one closes each end.
    EXPECT_EQ(kinds, "drsrsrd");
    ASSERT_NE(h.find("Clear"), nullptr);
    h.click(h.find("Clear")->rect.center()).frame(std::ref(s));
    EXPECT_EQ(s.pick.kind, kit::RecentPick::Kind::clear);
}

TEST(RecentList, EnterOrSpaceOnAFocusedRowPicksItAndIsConsumed) {
    for (const gui::Key key : {gui::Key::Enter, gui::Key::Space}) {
        Harness h;
        use_exact_text(h.ctx());
        PanelScene s{{"/home/user/a.wav", "/b.mid"}};
        h.frames(2, std::ref(s));
        // The id is copied out here, so the node is not needed again after later frames.
        const gui::WidgetId second = h.find("b.mid")->id;
        gui::interaction(h.ctx()).request_focus(second);
        h.frame(std::ref(s));
        h.key(key).frame(std::ref(s));
        EXPECT_EQ(s.pick, (kit::RecentPick{kit::RecentPick::Kind::path, "/b.mid"}));
        // The press must be used up, or whatever runs after the panel could act on the same key as
        // well.
        EXPECT_EQ(s.enters_left, 0u);
    }
}

// Records each real decision in order. Tag 0 means that nothing was decided, so the list's size
// tells how often the dialog answered.
struct StartupScene {
    StartupDialog dialog;
    std::vector<StartupDecision> decisions;
    void operator()(gui::Context& ctx) {
        const StartupDecision d = dialog.ui(ctx);
        if (d.tag != 0) decisions.push_back(d);
    }
};

// The id is the same for each scene built here, so two scenes shown in one harness share the state
// kept under that id.
StartupScene startup_scene(bool demo) {
    StartupScene s;
    s.dialog.id = gui::WidgetId::from_key("velm-start");
    s.dialog.title = "Velmora";
    s.dialog.subtitle = "Play, record and write";
    s.dialog.actions = {{std::nullopt, "song", "Open Song", 57, true}, {std::nullopt, "project", "Open Project", 51, false}};
    s.dialog.recent = {"/home/user/Music/take.wav"};
    if (demo) s.dialog.demo = kit::StartupDemo{};
    return s;
}

TEST(StartupDialogLatch, ADecisionInADiscardedPassArrivesInTheNext) {
    Harness h;
    const gui::WidgetId id = gui::WidgetId::from_key("velm-start");
    std::vector<StartupDecision> got;
    h.frame([&](gui::Context& ctx) {
        if (ctx.pass_index() == 0) {
            // The discard is requested before latch is called, because latch has to know that this
            // pass will not be shown. It then gives tag 0 and parks the decision for the next
            // pass.
            ctx.request_discard("measure");
            got.push_back(StartupDialog::latch(ctx, id, {1, "song"}));
        } else {
            got.push_back(StartupDialog::latch(ctx, id, {}));
        }
    });
    // One call of frame ran the lambda twice, once for the discarded pass and once for the shown
    // one.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].tag, 0);
    EXPECT_EQ(got[1], (StartupDecision{1, "song"}));
    h.frame([&](gui::Context& ctx) { got.push_back(StartupDialog::latch(ctx, id, {})); });
    EXPECT_EQ(got.back().tag, 0);  // delivered once
    // A decision of the shown pass wins over a parked one.
    h.frame([&](gui::Context& ctx) {
        if (ctx.pass_index() == 0) {
            ctx.request_discard("measure");
            StartupDialog::latch(ctx, id, {2, "/a.wav"});
        } else {
            got.push_back(StartupDialog::latch(ctx, id, {5, {}}));
        }
    });
    // The parked decision had tag 2. The shown pass brought its own with tag 5, and that one is
    // returned.
    EXPECT_EQ(got.back(), (StartupDecision{5, {}}));
}

TEST(StartupDialogFrames, FirstFrameIsMeasuredAndAClickedActionGivesOne) {
    Harness h;
    use_exact_text(h.ctx());
    h.viewport({.content_rect = view(900, 700)});
    StartupScene s = startup_scene(false);
    h.frame(std::ref(s));
    // The sheet has no measured size on its first frame, so that pass is discarded and run again
    // with the size known.
    EXPECT_TRUE(h.discarded_with(kit::sheet::kPresentReason));
    h.frames(2, std::ref(s));
    ASSERT_NE(h.find("Open Project"), nullptr);
    h.click(h.find("Open Project")->rect.center()).frame(std::ref(s));
    // A further frame without input checks that the decision is not given a second time; the list
    // must still hold one.
    h.frame(std::ref(s));
    ASSERT_EQ(s.decisions.size(), 1u);
    EXPECT_EQ(s.decisions[0], (StartupDecision{1, "project"}));
}

TEST(StartupDialogFrames, DismissAndEscapeInOneFrameGiveFiveOnce) {
    Harness h;
    use_exact_text(h.ctx());
    h.viewport({.content_rect = view(900, 700)});
    StartupScene s = startup_scene(false);
    h.frames(3, std::ref(s));
    const gui::AccessNode* dismiss = h.find("Start Blank");
    ASSERT_NE(dismiss, nullptr);
    EXPECT_EQ(h.find("Try Demo"), nullptr);
    // The pointer moves and presses in frames of their own, so that the release completing the
    // click falls in the same frame as Escape. Both mean dismissal, and together they must still
    // give a single 5.
    h.move_to(dismiss->rect.center()).frame(std::ref(s));
    h.press().frame(std::ref(s));
    h.release().key(gui::Key::Escape).frame(std::ref(s));
    h.frames(2, std::ref(s));
    ASSERT_EQ(s.decisions.size(), 1u);
    EXPECT_EQ(s.decisions[0].tag, 5);

    // This scene uses the same harness and id as the one above, so it also shows that the earlier
    // dismissal does not leak into a new dialog.
    StartupScene d = startup_scene(true);
    h.frames(3, std::ref(d));
    ASSERT_NE(h.find("Try Demo"), nullptr);
    h.click(h.find("Try Demo")->rect.center()).frame(std::ref(d));
    ASSERT_EQ(d.decisions.size(), 1u);
    EXPECT_EQ(d.decisions[0].tag, 4);
}

TEST(StartupDialogRecord, WidthsAndSetters) {
    // Widths below 240 are raised to it, NaN gives the usual 520, and a width in between such as
    // 588 is kept.
    EXPECT_EQ(StartupDialog::sheet_width(100), 240.0f);
    EXPECT_EQ(StartupDialog::sheet_width(kNaN), 520.0f);
    EXPECT_EQ(StartupDialog::sheet_width(588), 588.0f);
    StartupDialog d = StartupDialog::dismiss_label(StartupDialog{}, "");
    EXPECT_TRUE(d.dismiss_text.empty());  // the footer then shows "Start Blank"
    // Each setter takes a dialog and returns the changed one, so calls can be nested. The label
    // set innermost must survive the two outer calls.
    d = StartupDialog::version(StartupDialog::hint(StartupDialog::dismiss_label(d, "Close"), "Drop a file"), "1.2");
    EXPECT_EQ(d.dismiss_text, "Close");
    EXPECT_EQ(d.hint_text, "Drop a file");
    EXPECT_EQ(d.version_text, "1.2");
}

}  // namespace

namespace {

TEST(StartupDialogFrames, AnActionClickedInTheDiscardedMeasuringPassArrivesInTheShownPass) {
    Harness h;
    use_exact_text(h.ctx());
    h.viewport({.content_rect = view(900, 700)});
    StartupScene s = startup_scene(false);
    h.frames(3, std::ref(s));
    ASSERT_NE(h.find("Open Project"), nullptr);
    // The position is taken while the dialog is still laid out, since the click is to land on the
    // button during the measuring pass.
    const gui::Vec2 at = h.find("Open Project")->rect.center();
    // The sheet forgets its measured size, so the next frame measures it again in a
    // discarded pass; the click lands in that pass.
    h.ctx().memory().remove<gui::AreaState>(s.dialog.id.with("dialog"));
    // Per pass: whether it is discarded, what the dialog gave and whether a decision is parked.
    struct Pass {
        bool discarded;
        std::uint8_t tag;
        bool parked;
    };
    std::vector<Pass> passes;
    const auto scene = [&](gui::Context& ctx) {
        const StartupDecision d = s.dialog.ui(ctx);
        // Both flags are read after the dialog has run, because it is the dialog that asks for the
        // discard and parks or takes the decision. Read earlier, they would describe the state
        // before this pass.
        passes.push_back({ctx.will_discard(), d.tag, ctx.memory().contains<StartupDecision>(s.dialog.id.with("decision"))});
        if (d.tag != 0) s.decisions.push_back(d);
    };
    // A single frame with one click, in which the scene runs twice.
    h.click(at).frame(scene);
    EXPECT_TRUE(h.discarded_with(kit::sheet::kPresentReason));
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_TRUE(passes[0].discarded);
    // The discarded pass gives nothing to the caller but leaves the decision parked. The shown
    // pass takes it out and returns it, so nothing is parked afterwards.
    EXPECT_EQ(passes[0].tag, 0);
    EXPECT_TRUE(passes[0].parked);
    EXPECT_FALSE(passes[1].discarded);
    EXPECT_FALSE(passes[1].parked);
    ASSERT_EQ(s.decisions.size(), 1u);
    EXPECT_EQ(s.decisions[0], (StartupDecision{1, "project"}));
    // Later frames find no parked decision, so the count stays at one.
    h.frames(2, std::ref(s));
    EXPECT_EQ(s.decisions.size(), 1u);
}

}  // namespace
