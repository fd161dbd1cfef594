// Scripted frames over the kit's menus: the navigation record, the menu bar and the rows.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "kit_fixture.hpp"
#include "velmora/gui/area.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/kit/menu.hpp"
#include "velmora/kit/window_chrome.hpp"
#include "velmora/vantle/colour_mix.hpp"

namespace {

using namespace velmora;
using gui::Key;
using gui::WidgetId;
using gui::testing::Harness;
using kit::MenuBodyContext;
using kit::MenuItem;
using kit::MenuNavigation;
using kit::NavEntry;
using kit::PopupMenu;
using kit::SelectionMove;
using kit_test::use_exact_text;

// Derives the id from the decimal text of the number, so the same number names the same widget in
// the rows, the expectations and the menu state calls below.
WidgetId id(std::uint64_t n) { return WidgetId::from_key(std::to_string(n)); }

TEST(MenuSteps, WrapSkipDisabledAndUnknownCurrent) {
    // Rows 1, 3 and 4 are enabled. Row 2 tests a skip in the middle, and the disabled last row
    // makes a forward step from 4 pass over 5 before it wraps to 1.
    const std::vector<NavEntry> rows{{id(1), true}, {id(2), false}, {id(3), true}, {id(4), true}, {id(5), false}};
    struct Case {
        std::optional<WidgetId> current;
        SelectionMove move;
        bool backward;
        std::optional<WidgetId> expected;
    };
    const Case cases[] = {
        {std::nullopt, SelectionMove::First, false, id(1)},
        {id(3), SelectionMove::Last, false, id(4)},
        {id(1), SelectionMove::Step, false, id(3)},   // skips the disabled row
        {id(4), SelectionMove::Step, false, id(1)},   // wraps forward
        {id(1), SelectionMove::Step, true, id(4)},    // wraps backward
        {id(3), SelectionMove::Step, true, id(1)},
        {std::nullopt, SelectionMove::Step, false, id(1)},
        {std::nullopt, SelectionMove::Step, true, id(4)},
        {id(2), SelectionMove::Step, false, id(1)},   // a disabled current counts as unknown
        {id(9), SelectionMove::Step, true, id(4)},    // gone from the menu
    };
    for (const Case& c : cases)
        EXPECT_EQ(kit::menu::step_selection(rows, c.current, c.move, c.backward), c.expected);
    // With no enabled row there is nothing to land on: the result is empty even though the current
    // id is in the list, and an empty list gives the same.
    const std::vector<NavEntry> none{{id(1), false}};
    EXPECT_EQ(kit::menu::step_selection(none, id(1), SelectionMove::Step, false), std::nullopt);
    EXPECT_EQ(kit::menu::step_selection({}, std::nullopt, SelectionMove::First, false), std::nullopt);
}

// Five roots; File holds three rows and a Recent submenu; Edit's rows can be disabled.
struct Bar {
    bool edit_enabled = true;
    // Cleared by a test to grey out Undo and Redo while the Edit root itself stays usable.
    bool edit_rows_enabled = true;
    bool shown = true;
    // The bar sits in the menus area of the kit title bar, as the application hosts it.
    bool in_title_bar = false;
    // Not emptied between passes, unlike seen, so a test clears it before the click it wants to
    // check.
    std::vector<std::string> clicked;  // rows clicked, in order
    std::vector<float> file_widths;  // extra widths reported in File's menu
    // Emptied at the start of each pass. After a frame it holds what the last pass laid out, so a
    // missing label means that row did not run, and at() throws for it.
    std::map<std::string, gui::Response> seen;
    // Kept across passes, so nav() can still find the popup of a menu that has since closed. An
    // entry appears once the menu's body has run.
    std::map<std::string, MenuBodyContext> contexts;
    WidgetId bar_id;
    // Runs in the bar's content just before Edit's root button.
    std::function<void(gui::Context&)> before_edit;

    // Responses and clicks are filed by label alone, so labels have to stay unique across the
    // roots, the menus and the submenu.
    void row(gui::Ui& ui, const std::string& label, bool enabled = true) {
        MenuItem item = MenuItem::make(label);
        item.enabled = enabled;
        item.icon = 53;
        seen[label] = item.ui(ui);
        if (seen[label].clicked) clicked.push_back(label);
    }
    // The context is recorded inside the menu body, which runs when the menu is shown, while the
    // root's own response is recorded whether its menu is open or not.
    void root(gui::Ui& bar, const std::string& name, const std::function<void(gui::Ui&)>& rows) {
        bar_id = gui::menu_root(bar)->id;
        auto shown_menu = PopupMenu::show_menu(bar, name, [&, name](gui::Ui& m, const MenuBodyContext& c) {
            contexts[name] = c;
            kit::menu::keyboard_menu_body(m, c, rows);
        });
        seen[name] = shown_menu.response;
    }
    // Runs one pass of the scene. A frame can take more than one pass, so whatever is recorded
    // here must survive being run again. The clear comes before the early return, which leaves
    // seen empty while the bar is hidden.
    void operator()(gui::Context& ctx) {
        seen.clear();
        gui::Ui ui(ctx, WidgetId::from_key("root"), gui::Rect::from_min_size({0, 0}, {800, 600}));
        if (!shown) return;
        if (!in_title_bar) return menus(ui);
        const vantle::Theme theme = vantle::Theme::light_palette();
        vantle::theme::with_scoped_theme(ui, theme, [&](gui::Ui& r) {
            const kit::WindowLabels labels{"Close", "Minimize", "Maximize", "Restore"};
            const kit::TitleBarContent content{"Velmora", "menus", false, nullptr, [&](gui::Ui& m) { menus(m); }};
            bool tile = false;
            return kit::TitleBar::show(r, kit::theme::window_chrome_colors(theme), nullptr, labels, true, tile, content);
        });
    }
    void menus(gui::Ui& ui) {
        kit::MenuBar::show(ui, nullptr, [&](gui::Ui& bar) {
            root(bar, "File", [&](gui::Ui& m) {
                // Reports widths as if wider rows were present, without laying any out, so a test
                // can set the widest value directly.
                for (float w : file_widths) kit::menu::note_item_width(m, w);
                row(m, "New");
                row(m, "Open");
                // Shown from File's own Ui, through the same call as the roots, which makes it a
                // submenu of File instead of another root.
                auto sub = PopupMenu::show_menu(m, "Recent", [&](gui::Ui& s, const MenuBodyContext& c) {
                    contexts["Recent"] = c;
                    kit::menu::keyboard_menu_body(s, c, [&](gui::Ui& r) {
                        row(r, "one.mid");
                        row(r, "two.mid");
                    });
                });
                seen["Recent"] = sub.response;
                row(m, "Quit");
            });
            // Disables the bar's Ui itself just before Edit, after File has been laid out, so File
            // stays enabled in the same pass.
            if (!edit_enabled) bar.disable();
            if (before_edit) before_edit(bar.ctx());
            root(bar, "Edit", [&](gui::Ui& m) {
                row(m, "Undo", edit_rows_enabled);
                row(m, "Redo", edit_rows_enabled);
            });
            root(bar, "Playback", [&](gui::Ui& m) { row(m, "Play"); });
            root(bar, "View", [&](gui::Ui& m) { row(m, "Zoom"); });
            root(bar, "Help", [&](gui::Ui& m) { row(m, "About"); });
        });
    }
};

// Input is queued on the harness, a frame then runs the bar, and the checks read what the bar
// recorded along with the popup, focus and navigation state kept in the context. The bar is passed
// through std::ref because the tests read its records afterwards, and a copy would keep them to
// itself.
struct MenuFrames : ::testing::Test {
    Harness h;
    Bar bar;
    void SetUp() override {
        use_exact_text(h.ctx());
        // Parks the pointer far down and to the right in the 800 by 600 area, away from the roots,
        // then runs frames so that seen holds rectangles to aim at.
        h.move_to({700, 500});
        h.frames(2, std::ref(bar));
    }
    WidgetId focused() { return gui::interaction(h.ctx()).focused(); }
    // Takes the root's id from the latest pass, so the root must have been laid out in it. While
    // the bar is hidden the lookup throws.
    WidgetId popup(const std::string& root) { return gui::popup_id_for(bar.seen.at(root).id); }
    bool open(const std::string& root) { return gui::is_popup_open(h.ctx(), popup(root)); }
    // Makes the request between frames, so a key sent next is handled with that widget focused.
    void focus(const std::string& name) { gui::interaction(h.ctx()).request_focus(bar.seen.at(name).id); }
    void key(Key k) { h.key(k).frame(std::ref(bar)); }
    // Needs the menu to have been shown at least once, since the popup id comes from the recorded
    // context. An empty result means no record is stored for that popup.
    std::optional<MenuNavigation> nav(const std::string& menu) {
        return MenuNavigation::load(h.ctx(), bar.contexts.at(menu).popup);
    }
    // Clicking a root toggles its menu, so this must start with File closed. Called while File is
    // open, it would close it.
    void open_file_by_click() {
        h.click(bar.seen.at("File").rect.center()).frame(std::ref(bar));
        h.frames(2, std::ref(bar));
    }
    // File opened from the keyboard, then its Recent submenu with Right.
    void open_recent_by_keyboard() {
        // The first Down opens File with New focused, and the next two go from New to Open and
        // from Open to Recent, where Right opens the submenu.
        focus("File");
        key(Key::ArrowDown);
        h.frames(2, std::ref(bar));
        key(Key::ArrowDown);
        key(Key::ArrowDown);
        // A fatal failure here leaves this helper but not the calling test, which then runs on to
        // its own assertions.
        ASSERT_EQ(focused(), bar.seen.at("Recent").id);
        key(Key::ArrowRight);
        h.frames(2, std::ref(bar));
    }
};

TEST_F(MenuFrames, DownAndUpOnARootFocusTheFirstAndLastEnabledRow) {
    focus("File");
    key(Key::ArrowDown);
    h.frames(2, std::ref(bar));
    ASSERT_TRUE(open("File"));
    EXPECT_EQ(focused(), bar.seen.at("New").id);
    EXPECT_TRUE(nav("File")->keyboard_active);

    key(Key::Escape);
    EXPECT_FALSE(open("File"));
    EXPECT_EQ(focused(), bar.seen.at("File").id);
    EXPECT_TRUE(nav("File")->closed_by_keyboard);

    // Escape gave focus back to File, so Up acts on the root again and this time enters the menu
    // at its last row.
    key(Key::ArrowUp);
    h.frames(2, std::ref(bar));
    ASSERT_TRUE(open("File"));
    EXPECT_EQ(focused(), bar.seen.at("Quit").id);
    key(Key::ArrowDown);  // wraps
    EXPECT_EQ(focused(), bar.seen.at("New").id);
    key(Key::End);
    EXPECT_EQ(focused(), bar.seen.at("Quit").id);
}

TEST_F(MenuFrames, RowWidthsAlignToTheWidestInTheSizingPassOnly) {
    // The widest value sits in the middle of the list, so 250 can only come from taking the
    // maximum, not the first or last width reported.
    bar.file_widths = {180, 250, 240};
    h.click(bar.seen.at("File").rect.center());
    const gui::FrameOutput& out = h.frame(std::ref(bar));
    std::size_t aligns = 0;
    // Adds the comparison as 0 or 1, counting the passes thrown away for this one reason. Discards
    // for other reasons may occur in the opening frame.
    for (const gui::DiscardRequest& d : out.discard_reasons) aligns += d.reason == "align menu row widths";
    EXPECT_EQ(aligns, 1u);
    EXPECT_FLOAT_EQ(MenuNavigation::menu_width(h.ctx(), popup("File")), 250.0f);
    EXPECT_FLOAT_EQ(bar.seen.at("New").rect.width(), 250.0f);
    EXPECT_FLOAT_EQ(bar.seen.at("Quit").rect.width(), 250.0f);
    // Steady frames, and a change of half a point, ask for nothing.
    bar.file_widths = {180, 250.4f};
    EXPECT_TRUE(h.frames(3, std::ref(bar)).discard_reasons.empty());
    // The widest report is now 250.4, 0.4 away from the stored 250, so the stored width stays as
    // it was instead of chasing small changes.
    EXPECT_FLOAT_EQ(MenuNavigation::menu_width(h.ctx(), popup("File")), 250.0f);
    // Narrow rows fall back to the floor.
    bar.file_widths = {};
    h.frames(2, std::ref(bar));
    // The stored width can shrink as well as grow: once the wide reports stop, 250 gives way to
    // the floor of 232.
    EXPECT_FLOAT_EQ(MenuNavigation::menu_width(h.ctx(), popup("File")), 232.0f);
}

TEST_F(MenuFrames, EscapeClosesTheSubmenuThenTheRoot) {
    open_recent_by_keyboard();
    ASSERT_TRUE(bar.contexts.count("Recent"));
    const WidgetId sub = bar.contexts.at("Recent").popup;
    EXPECT_EQ(gui::menu_states(h.ctx()).open_submenu(popup("File")), sub);
    EXPECT_EQ(focused(), bar.seen.at("one.mid").id);

    // Each press closes one level and returns focus to what opened it: from one.mid to the Recent
    // row, then from there to the File root.
    key(Key::Escape);
    EXPECT_EQ(gui::menu_states(h.ctx()).open_submenu(popup("File")), std::nullopt);
    EXPECT_TRUE(open("File"));
    EXPECT_EQ(focused(), bar.seen.at("Recent").id);
    h.frames(2, std::ref(bar));  // the resting pointer does not reopen it
    EXPECT_EQ(gui::menu_states(h.ctx()).open_submenu(popup("File")), std::nullopt);

    key(Key::Escape);
    EXPECT_FALSE(open("File"));
    EXPECT_TRUE(nav("File")->closed_by_keyboard);
    EXPECT_EQ(focused(), bar.seen.at("File").id);
}

// Keyboard mode does not depend on having a row to select. With Undo and Redo both disabled the
// navigation keys still turn it on, while focus stays off the disabled row.
TEST_F(MenuFrames, AllDisabledMenuStillGoesKeyboardActiveAndPointerMotionClearsIt) {
    bar.edit_rows_enabled = false;
    h.click(bar.seen.at("Edit").rect.center()).frame(std::ref(bar));
    h.frames(2, std::ref(bar));
    ASSERT_TRUE(open("Edit"));
    EXPECT_FALSE(nav("Edit")->keyboard_active);
    for (Key k : {Key::ArrowDown, Key::Home, Key::End, Key::ArrowUp}) {
        key(k);
        EXPECT_TRUE(nav("Edit")->keyboard_active);
        EXPECT_NE(focused(), bar.seen.at("Undo").id);
    }
    // This point is away from the menu, so it is the motion itself that ends keyboard mode, not
    // hovering over a row.
    h.move_to({600, 450}).frame(std::ref(bar));
    EXPECT_FALSE(nav("Edit")->keyboard_active);
}

TEST_F(MenuFrames, HoverSwitchesRootsOnPointerOnlyPasses) {
    open_file_by_click();
    ASSERT_TRUE(open("File"));
    h.move_to(bar.seen.at("Edit").rect.center()).frame(std::ref(bar));
    // Moves one point further but stays on Edit, so the switch has to hold through a second frame
    // of motion.
    h.move_to(bar.seen.at("Edit").rect.center() + gui::Vec2{1, 0}).frame(std::ref(bar));
    EXPECT_TRUE(open("Edit"));
    EXPECT_EQ(focused(), bar.seen.at("Edit").id);

    // A click or a key in the pass: no switch.
    h.move_to(bar.seen.at("Playback").rect.center()).frame(std::ref(bar));
    h.move_to(bar.seen.at("View").rect.center()).key(Key::Tab).frame(std::ref(bar));
    EXPECT_FALSE(open("View"));
    h.move_to(bar.seen.at("Help").rect.center()).click(bar.seen.at("Help").rect.center()).frame(std::ref(bar));
    EXPECT_FALSE(open("View"));
}

TEST_F(MenuFrames, OneJumpOfThePointerSwitchesInThatFrame) {
    open_file_by_click();
    ASSERT_TRUE(open("File"));
    // The switch completes within the frame because a discarded pass can be followed by another
    // one. The next test takes that further pass away.
    h.move_to(bar.seen.at("Edit").rect.center()).frame(std::ref(bar));
    EXPECT_TRUE(open("Edit"));
    EXPECT_FALSE(open("File"));
    EXPECT_EQ(focused(), bar.seen.at("Edit").id);
    // Edit's rows ran in that frame's presented pass.
    EXPECT_TRUE(bar.seen.count("Undo"));
}

TEST_F(MenuFrames, WithoutAFurtherPassTheSwitchIsMadeAfterTheContent) {
    open_recent_by_keyboard();
    ASSERT_TRUE(gui::menu_states(h.ctx()).open_submenu(popup("File")).has_value());
    // Lowered after the submenu is open, so the setup still had its usual passes. From here a
    // frame has no second pass in which to show Edit.
    h.ctx().set_max_passes(1);
    h.move_to(bar.seen.at("Edit").rect.center());
    const gui::FrameOutput& out = h.frame(std::ref(bar));
    // A discard could not be followed by a new pass here, so the bar must not ask for one.
    EXPECT_TRUE(out.discard_reasons.empty());
    // This frame still showed File; Edit is open and focused for the next.
    EXPECT_TRUE(bar.seen.count("New"));
    EXPECT_FALSE(bar.seen.count("Undo"));
    EXPECT_FALSE(open("File"));
    EXPECT_TRUE(open("Edit"));
    EXPECT_EQ(focused(), bar.seen.at("Edit").id);
    // Closing File has to drop its submenu entry too, or Recent would still count as open beneath
    // a closed root.
    EXPECT_FALSE(gui::menu_states(h.ctx()).open_submenu(popup("File")).has_value());
    h.frame(std::ref(bar));
    EXPECT_TRUE(bar.seen.count("Undo"));
    EXPECT_FALSE(bar.seen.count("New"));
}

// The bar's hover state names Edit with the switch deferred: Edit's popup, open but never
// measured, is not laid out in that pass (the bar opens it after its content).
TEST_F(MenuFrames, ADeferredHoverTargetDoesNotShowItsUnmeasuredPopupInThatPass) {
    open_file_by_click();
    ASSERT_TRUE(open("File"));
    // Without a stored area state Edit's popup has never been measured, which is the condition
    // this test depends on.
    ASSERT_FALSE(h.ctx().memory().contains<gui::AreaState>(popup("Edit")));
    h.ctx().set_max_passes(1);
    // Both are read before the frame because the hook runs after seen was cleared and before Edit
    // is recorded again, so a lookup inside it would throw.
    const WidgetId edit_popup = popup("Edit");
    const gui::Rect edit_rect = bar.seen.at("Edit").rect;
    // Opens the popup after File's root has run and before Edit's, so Edit's root finds its popup
    // already open in the middle of the pass.
    bar.before_edit = [&](gui::Context& ctx) { gui::popups(ctx).open(edit_popup, edit_rect); };
    h.move_to(edit_rect.center()).frame(std::ref(bar));
    EXPECT_FALSE(bar.seen.count("Undo"));
    EXPECT_FALSE(h.ctx().memory().contains<gui::AreaState>(edit_popup));
    // The hook refers to locals of this test, so it is dropped before they go out of scope.
    bar.before_edit = nullptr;
}

TEST_F(MenuFrames, ASecondClickOnARootClosesItWithoutFocus) {
    open_file_by_click();
    ASSERT_TRUE(open("File"));
    h.click(bar.seen.at("File").rect.center()).frame(std::ref(bar));
    h.frame(std::ref(bar));
    EXPECT_FALSE(open("File"));
    // Closing with the pointer does not hand focus to the root, whereas closing with Escape does.
    EXPECT_NE(focused(), bar.seen.at("File").id);
}

TEST_F(MenuFrames, ARootDisabledInTheSwitchPassIsUndone) {
    open_file_by_click();
    // Puts focus on a row instead of the root, so the last check can tell a real restore of the
    // old focus from a plain return to File.
    focus("Open");
    h.frame(std::ref(bar));
    // Enabled in the previous pass, disabled in the one that switches to it.
    bar.edit_enabled = false;
    h.move_to(bar.seen.at("Edit").rect.center());
    const gui::FrameOutput& out = h.frame(std::ref(bar));
    bool undone = false;
    for (const gui::DiscardRequest& d : out.discard_reasons)
        undone |= d.reason == "menu hover target became disabled this pass";
    EXPECT_TRUE(undone);
    // Undoing covers all three parts of the switch: File is open again, Edit is closed, and focus
    // is back on the row that had it.
    EXPECT_TRUE(open("File"));
    EXPECT_FALSE(open("Edit"));
    EXPECT_EQ(focused(), bar.seen.at("Open").id);
}

TEST_F(MenuFrames, LeftAndRightWrapOverTheRoots) {
    focus("Help");
    key(Key::ArrowRight);
    EXPECT_EQ(focused(), bar.seen.at("File").id);
    key(Key::ArrowLeft);
    EXPECT_EQ(focused(), bar.seen.at("Help").id);
    // With no menu open, the arrows move focus along the roots and open nothing.
    EXPECT_FALSE(open("Help"));
    // With a menu open, Right inside it opens the next root's menu.
    focus("File");
    key(Key::ArrowDown);
    h.frames(2, std::ref(bar));
    key(Key::ArrowRight);
    h.frames(2, std::ref(bar));
    EXPECT_FALSE(open("File"));
    EXPECT_TRUE(open("Edit"));
    // Moving on by keyboard enters the new menu at its first row, while a hover switch leaves
    // focus on the root.
    EXPECT_EQ(focused(), bar.seen.at("Undo").id);
}

TEST_F(MenuFrames, AHiddenBarStartsFresh) {
    const WidgetId key_id = kit::menu_bar::navigation_id(bar.bar_id);
    ASSERT_EQ(kit::menu_bar::load_complete(h.ctx(), key_id)->size(), 5u);
    // Plants a pending restore to an id that no widget in the bar uses. If the record outlived the
    // hidden frames, focus could be sent to 77 once the bar returns.
    kit::MenuBarNavigation::set_restore(h.ctx(), key_id, bar.seen.at("File").id, id(77));
    bar.shown = false;
    h.frames(2, std::ref(bar));
    bar.shown = true;
    h.frame(std::ref(bar));
    const auto n = kit::MenuBarNavigation::load(h.ctx(), key_id);
    ASSERT_TRUE(n.has_value());
    EXPECT_TRUE(n->restore_root.is_none());
    EXPECT_EQ(n->hover_switch, 2);
    // The list of roots is whole again after a single visible frame, so it is rebuilt within that
    // frame.
    EXPECT_EQ(kit::menu_bar::load_complete(h.ctx(), key_id)->size(), 5u);
    EXPECT_NE(focused(), id(77));
}

TEST_F(MenuFrames, SweepingTheBarDiscardsAtMostOncePerSwitchAndNeverWhenSteady) {
    open_file_by_click();
    const char* roots[] = {"File", "Edit", "Playback", "View", "Help"};
    std::size_t discards = 0;
    std::size_t switches = 0;
    std::string was = "File";
    for (int sweep = 0; sweep < 3; ++sweep)
        for (const char* name : roots) {
            // Three frames of motion on each root, 45 in all, so a discard on every move would go
            // well past the number of switches.
            for (float dx : {-3.0f, 0.0f, 3.0f}) {
                h.move_to(bar.seen.at(name).rect.center() + gui::Vec2{dx, 0});
                discards += h.frame(std::ref(bar)).discard_reasons.size();
            }
            for (const char* r : roots)
                if (open(r) && was != r) {
                    ++switches;
                    was = r;
                }
        }
    // File starts open, so the first sweep can switch four times and the other two five times
    // each, 14 in total. The bound of 10 leaves some room.
    EXPECT_GE(switches, 10u);
    EXPECT_LE(discards, switches);
    EXPECT_TRUE(h.frames(5, std::ref(bar)).discard_reasons.empty());
}

// A press and release on a row lands inside the menu: the row runs, a submenu row opens
// its submenu, and a row of that submenu runs too; alone and in the title bar.
TEST_F(MenuFrames, APointerClickOnARowRunsItAndOnASubmenuRowOpensIt) {
    for (const bool in_title_bar : {false, true}) {
        SCOPED_TRACE(in_title_bar ? "in the title bar" : "alone");
        bar.in_title_bar = in_title_bar;
        // The bar may have moved with the new host, so it is laid out again before a click aims at
        // the recorded rectangles.
        h.frames(2, std::ref(bar));
        open_file_by_click();
        ASSERT_TRUE(open("File"));
        bar.clicked.clear();
        h.click(bar.seen.at("Open").rect.center()).frame(std::ref(bar));
        h.frames(2, std::ref(bar));
        // Comparing the whole list also proves that the click ran the row once, even if a frame
        // took several passes.
        EXPECT_EQ(bar.clicked, std::vector<std::string>{"Open"});

        // Brings the menus to a known closed state, since the next click on File would close a
        // menu that was still open.
        gui::popups(h.ctx()).close();
        h.frames(2, std::ref(bar));
        open_file_by_click();
        h.click(bar.seen.at("Recent").rect.center()).frame(std::ref(bar));
        h.frames(2, std::ref(bar));
        ASSERT_TRUE(open("File"));
        ASSERT_EQ(gui::menu_states(h.ctx()).open_submenu(popup("File")), bar.contexts.at("Recent").popup);
        bar.clicked.clear();
        h.click(bar.seen.at("two.mid").rect.center()).frame(std::ref(bar));
        h.frames(2, std::ref(bar));
        EXPECT_EQ(bar.clicked, std::vector<std::string>{"two.mid"});
        gui::popups(h.ctx()).close();
    }
}

// The frame of the click that opens a root paints the whole menu, also when that menu is
// shown for the first time (its invisible sizing pass is not the one presented) and right
// after another menu was closed with Escape.
TEST_F(MenuFrames, TheClickThatOpensARootPaintsItsMenuInThatFrame) {
    for (const char* root : {"Edit", "File", "Help"}) {
        SCOPED_TRACE(root);
        open_file_by_click();
        // File is opened and dismissed first on every turn. Edit and Help are therefore shown for
        // the first time by the click below, and File is reopened straight after Escape.
        key(Key::Escape);
        h.frames(2, std::ref(bar));
        ASSERT_FALSE(open("File"));
        h.click(bar.seen.at(root).rect.center()).frame(std::ref(bar));
        ASSERT_TRUE(open(root));
        // The next frame shows the settled menu and serves as the reference, so an unfinished
        // layout in the click's frame would show up as a different number of shapes.
        const std::size_t painted = h.shapes_on(gui::layer_order::kForeground).size();
        h.frame(std::ref(bar));
        EXPECT_EQ(painted, h.shapes_on(gui::layer_order::kForeground).size());
        gui::popups(h.ctx()).close();
        h.frames(2, std::ref(bar));
    }
}

// The two popups name each other as open submenu, 1 to 2 and back to 1. Returning from the call
// proves that the walk ends, and the two recorded passes prove that it reached both before
// stopping.
TEST(MenuChain, RaiseStopsOnACycle) {
    Harness h;
    gui::MenuStates& states = gui::menu_states(h.ctx());
    states.set_open_submenu(id(1), id(2));
    states.set_open_submenu(id(2), id(1));
    kit::menu_bar::raise_menu_chain(h.ctx(), id(1));
    EXPECT_TRUE(states.last_shown_pass(id(1)).has_value());
    EXPECT_TRUE(states.last_shown_pass(id(2)).has_value());
}

}  // namespace
