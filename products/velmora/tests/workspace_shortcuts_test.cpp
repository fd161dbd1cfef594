/*
 * Runs workspace::shortcuts by itself against queued key presses and checks which commands, view
 * changes and leftover presses result. Each test sets up a Keys, adjusts its view or context where
 * needed, queues presses and calls frame(), which replaces the commands and counts what the
 * handler did not consume. A leftover press matters as much as a command: it shows that a blocked
 * or unmatched shortcut stays available to other readers of the input.
 */
#include "toolbar_fixture.hpp"
#include "velmora/gui/text_edit.hpp"

namespace velmora::app {
namespace {

using namespace test;
using gui::Key;
using gui::Modifiers;

constexpr Modifiers kCtrl = Modifiers::with_ctrl();
constexpr Modifiers kShift = Modifiers::with_shift();
constexpr Modifiers kCtrlShift = Modifiers::with_ctrl() | Modifiers::with_shift();

// The shortcuts handler in a frame, after an optional text field that may hold the focus.
struct Keys {
    Keys() {
        // An open start screen blocks the shortcuts, so it is closed for the rows to fire. The
        // playhead is where A and B set the loop ends.
        view.start_screen_open = false;
        vc.playhead = 2.5;
    }
    void frame(bool field = false) {
        r.h.frame([&](gui::Context& ctx) {
            if (field) {
                gui::Ui ui(ctx, gui::WidgetId::from_key("keys"), Rect::from_min_size({}, {400.0f, 40.0f}));
                gui::TextEdit(chord, gui::WidgetId::from_key("chord-field")).show(ui);
            }
            ViewState copy = view;
            CommandList pass;
            workspace::shortcuts(ctx, vc, copy, pass);
            // Counted after the handler, so a consumed press gives 0. One term takes presses
            // without Ctrl, the other those with it; an extra Shift is ignored, so a Shift+O left
            // over counts once.
            left = ctx.input().count_presses(last_key, Modifiers::none(), gui::ModifierRule::Logical) +
                   ctx.input().count_presses(last_key, kCtrl, gui::ModifierRule::Logical);
            view = std::move(copy);
            commands = std::move(pass);
        });
    }
    void press(Key key, Modifiers modifiers = {}) {
        // Only presses made here set the key that left counts; those sent straight to the harness
        // do not.
        last_key = key;
        r.h.key_press(key, modifiers);
    }

    // Declared first, as view and vc refer to its members.
    Region r;
    ViewState& view = r.view;
    ViewContext& vc = r.vc;
    CommandList commands;
    std::string chord;
    Key last_key = Key::None;
    std::size_t left = 0;
};

struct Row {
    std::string name;
    Key key;
    Modifiers modifiers;
    // Empty together with a null flag means that the press must do nothing.
    std::optional<WorkspaceCommand> command;
    bool ViewState::* flag = nullptr;
};

TEST(WorkspaceShortcuts, EachRowFiresItsCommand) {
    const std::vector<Row> rows = {
        {"Ctrl+Comma", Key::Comma, kCtrl, {}, &ViewState::settings_open},
        {"K", Key::K, {}, {}, &ViewState::live_keyboard_shown},
        {"C", Key::C, {}, {}, &ViewState::score_chords_shown},
        {"Ctrl+O", Key::O, kCtrl, cmd::OpenFileDialog{OpenKind::Any}},
        {"Ctrl+N", Key::N, kCtrl, cmd::RequestAction{action::New{}}},
        {"Ctrl+Shift+S", Key::S, kCtrlShift, cmd::Save{true}},
        {"Ctrl+S", Key::S, kCtrl, cmd::Save{false}},
        {"Ctrl+Shift+Z", Key::Z, kCtrlShift, cmd::Redo{}},
        {"Ctrl+Z", Key::Z, kCtrl, cmd::Undo{}},
        {"Space", Key::Space, {}, cmd::Play{}},
        {"L", Key::L, {}, cmd::ToggleLoop{}},
        {"Shift+L (Shift not listed, ignored)", Key::L, kShift, cmd::ToggleLoop{}},
        {"A", Key::A, {}, cmd::SetLoopStart{2.5}},
        {"B", Key::B, {}, cmd::SetLoopEnd{2.5}},
        {"Ctrl+K (Ctrl must match)", Key::K, kCtrl, {}},
        {"Ctrl+Space", Key::Space, kCtrl, {}},
        {"Shift+O (Ctrl missing)", Key::O, kShift, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Keys k;
        const ViewState before = k.view;
        k.press(row.key, row.modifiers);
        k.frame();
        if (row.command) {
            ASSERT_EQ(k.commands.size(), 1u);
            EXPECT_EQ(k.commands[0], *row.command);
        } else {
            EXPECT_TRUE(k.commands.empty());
        }
        if (row.flag) {
            // Compared with the value before, as some flags start on and others off:
            // score_chords_shown goes from true to false.
            EXPECT_NE(k.view.*row.flag, before.*row.flag);
        }
        const bool fired = row.command.has_value() || row.flag != nullptr;
        EXPECT_EQ(k.left, fired ? 0u : 1u) << "a fired press is consumed, another is left";
    }
}

TEST(WorkspaceShortcuts, EscapeCancelsOnlyAnAnalysis) {
    for (const bool analysis : {true, false}) {
        SCOPED_TRACE(analysis);
        Keys k;
        // The stage and the analysis flag change together here; with a job that is no analysis,
        // Escape must be left unconsumed.
        k.vc.job = JobView{analysis ? std::uint8_t{2} : std::uint8_t{5}, 0.5f, analysis};
        k.press(Key::Escape);
        k.frame();
        EXPECT_EQ(k.commands.size(), analysis ? 1u : 0u);
        if (analysis) {
            EXPECT_EQ(k.commands[0], WorkspaceCommand(cmd::CancelJob{}));
        }
        EXPECT_EQ(k.left, analysis ? 0u : 1u);
    }
}

TEST(WorkspaceShortcuts, RowsFireInTableOrderOncePerFrame) {
    Keys k;
    k.press(Key::Z, kCtrl);
    k.press(Key::S, kCtrlShift);
    k.press(Key::Space);
    k.press(Key::Comma, kCtrl);
    // A held key's repeats arrive as presses of the same frame; the row still fires once.
    k.r.h.key_press(Key::Space, Modifiers::none(), true);
    k.r.h.key_press(Key::Space, Modifiers::none(), true);
    k.frame();
    // The presses came as Z, S, Space, Comma, yet Save precedes Undo, so the handler's order
    // decides. Three presses of Space give one Play, and Comma shows up only as the settings flag.
    const CommandList expected{cmd::Save{true}, cmd::Undo{}, cmd::Play{}};
    EXPECT_EQ(k.commands, expected);
    EXPECT_TRUE(k.view.settings_open);

    // A repeat alone in a later frame is a press like any other.
    k.view.settings_open = false;
    k.r.h.key_press(Key::L, Modifiers::none(), true);
    k.frame();
    EXPECT_EQ(k.commands, CommandList{cmd::ToggleLoop{}});
}

TEST(WorkspaceShortcuts, NothingFiresWhileTheChordFieldHasFocus) {
    Keys k;
    // The field has to be laid out once before a press can land on it.
    k.frame(true);
    k.r.h.move_to({100.0f, 12.0f}).press();
    k.frame(true);
    k.r.h.release();
    k.frame(true);
    ASSERT_TRUE(workspace::text_field_focused(k.r.h.ctx()));
    k.press(Key::Space);
    // A keystroke is sent both as a key press and as text; the field must get the text while the
    // handler ignores the press.
    k.r.h.type(" ");
    k.press(Key::C);
    k.r.h.type("c");
    k.frame(true);
    EXPECT_TRUE(k.commands.empty());
    EXPECT_TRUE(k.view.score_chords_shown);
    EXPECT_EQ(k.chord, " c");
}

TEST(WorkspaceShortcuts, BlockedByTheStartScreenDialogsAndAHeldAction) {
    const Action held = action::New{};
    // Each entry sets one blocking condition on a fresh Keys, so none can hide behind another.
    const std::vector<std::pair<std::string, std::function<void(Keys&)>>> blocks = {
        {"start screen", [](Keys& k) { k.view.start_screen_open = true; }},
        {"settings", [](Keys& k) { k.view.settings_open = true; }},
        {"about", [](Keys& k) { k.view.about_open = true; }},
        {"shortcuts", [](Keys& k) { k.view.shortcuts_open = true; }},
        {"error details", [](Keys& k) { k.view.error_details_open = true; }},
        {"chord edit", [](Keys& k) { k.view.chord_edit = ChordEditRequest{0, ""}; }},
        {"clock dialog", [](Keys& k) { k.view.clock_dialog.open = true; }},
        {"unsaved changes", [&](Keys& k) { k.vc.pending = &held; }},
    };
    for (const auto& [name, block] : blocks) {
        SCOPED_TRACE(name);
        Keys k;
        block(k);
        k.press(Key::Space);
        k.frame();
        EXPECT_TRUE(k.commands.empty());
        EXPECT_EQ(k.left, 1u);
    }
}

}  // namespace
}  // namespace velmora::app
