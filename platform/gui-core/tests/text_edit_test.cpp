/*
 * Plays keyboard, clipboard, input method and pointer input into a single-line text editor and
 * checks the text, cursor, focus and accessibility output. The fixture owns the string and
 * rebuilds the editor on it in each frame, while cursor, selection, undo and scroll position live
 * in the context under one widget id. Input is queued on the harness and takes effect when run()
 * plays the next frame. Most tests therefore alternate between the two, with one step per frame
 * where order matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velmora/gui/text_edit.hpp"
#include "widget_fixture.hpp"

namespace velmora::gui {
namespace {

using test_widgets::screen;
using test_widgets::use_exact_text;
using testing::Harness;

// The same id draws the editor, requests focus and loads the stored state, so these must agree for
// the tests to reach the right widget.
const WidgetId kEdit = WidgetId::from_key("edit");
constexpr Modifiers kCtrl = Modifiers::with_ctrl();
constexpr Modifiers kCtrlShift = Modifiers::with_ctrl() | Modifiers::with_shift();

// One editor in a 200 × 100 screen, focused, with the cursor at the start.
struct EditFixture {
    Harness h;
    std::string text;
    bool secret = false;
    bool enabled = true;
    Response r;

    explicit EditFixture(std::string initial, bool secret_mode = false) : text(std::move(initial)), secret(secret_mode) {
        use_exact_text(h.ctx());
        // The editor is drawn before focus is requested for it, and once more afterwards so that
        // the response already shows the focus when a test begins.
        run(2);
        interaction(h.ctx()).request_focus(kEdit);
        run();
    }
    void run(std::size_t n = 1) {
        h.frames(n, [&](Context& ctx) {
            Ui root(ctx, WidgetId::from_key("root"), screen());
            // Disabling must come before the editor is added, since the editor is shown inside
            // this region.
            if (!enabled) root.disable();
            r = TextEdit(text, kEdit).hint_text("Name").secret(secret).desired_width(150.0f).show(root);
        });
    }
    TextEditState state() { return TextEditState::load(h.ctx(), kEdit); }
};

struct EditCase {
    const char* name;
    const char* initial;
    std::function<void(EditFixture&)> script;
    const char* expected;
};

// Each press gets a frame of its own, so a later key acts on the text and cursor that the earlier
// one left.
void keys(EditFixture& f, std::initializer_list<std::pair<Key, Modifiers>> presses) {
    for (const auto& [k, m] : presses) {
        f.h.key(k, m);
        f.run();
    }
}

TEST(TextEdit, EditingTable) {
    const std::string long_text(10000, 'x');
    const EditCase cases[] = {
        {"typing", "", [](EditFixture& f) { f.h.type("hello"); f.run(); }, "hello"},
        {"typing at the cursor", "world", [](EditFixture& f) { f.h.type("hello "); f.run(); }, "hello world"},
        {"shift selects a word, typing replaces it", "hello world",
         [](EditFixture& f) {
             // From the end, Ctrl+Shift+Left selects back to the start of "world", and the typed
             // text then replaces that selection.
             keys(f, {{Key::End, {}}, {Key::ArrowLeft, kCtrlShift}});
             f.h.type("there");
             f.run();
         },
         "hello there"},
        {"word move and home", "one two",
         [](EditFixture& f) {
             // Ctrl+Right from the start stops after "one" and before the space, which is where
             // the exclamation mark lands.
             keys(f, {{Key::End, {}}, {Key::Home, {}}, {Key::ArrowRight, kCtrl}});
             f.h.type("!");
             f.run();
         },
         "one! two"},
        {"backspace and delete", "abcd",
         [](EditFixture& f) { keys(f, {{Key::Delete, {}}, {Key::End, {}}, {Key::Backspace, {}}}); }, "bc"},
        {"undo twice, redo once", "",
         [](EditFixture& f) {
             // Typing in two frames makes two undo steps: "ab" goes back to "a", then to "", and
             // the redo returns to "a".
             f.h.type("a");
             f.run();
             f.h.type("b");
             f.run();
             keys(f, {{Key::Z, kCtrl}, {Key::Z, kCtrl}, {Key::Z, kCtrlShift}});
         },
         "a"},
        {"paste of several lines drops the newlines", "",
         [](EditFixture& f) { f.h.paste("line1\nline2\r\n"); f.run(); }, "line1line2"},
        {"clipboard paste with Ctrl+V", "<>",
         [](EditFixture& f) {
             // The newline in the clipboard is dropped here too, so "xy" arrives between the
             // brackets.
             f.h.sinks().clipboard = "x\ny";
             keys(f, {{Key::ArrowRight, {}}, {Key::V, kCtrl}});
         },
         "<xy>"},
        {"cut everything", "gone",
         [](EditFixture& f) { keys(f, {{Key::A, kCtrl}, {Key::X, kCtrl}}); }, ""},
        {"caller clears, undo brings it back", "kept",
         [](EditFixture& f) {
             // The clearing comes from the caller and not from a key, yet it must enter the undo
             // history for Ctrl+Z to restore the text.
             clear_text_edit(f.h.ctx(), kEdit, f.text);
             f.run();
             EXPECT_EQ(f.text, "");
             keys(f, {{Key::Z, kCtrl}});
         },
         "kept"},
        {"multi-byte characters step whole", "\u00e9a",
         [](EditFixture& f) { keys(f, {{Key::ArrowRight, {}}, {Key::Backspace, {}}}); }, "a"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        EditFixture f(c.initial);
        // Without focus the keys would not reach the editor, so the script is not worth running.
        ASSERT_TRUE(f.r.has_focus);
        c.script(f);
        EXPECT_EQ(f.text, c.expected);
        EXPECT_TRUE(f.r.has_focus);
    }
}

TEST(TextEdit, CopyGoesToTheClipboardAndChangesAreReported) {
    EditFixture f("abc");
    keys(f, {{Key::A, kCtrl}, {Key::C, kCtrl}});
    EXPECT_EQ(f.h.sinks().clipboard_writes, std::vector<std::string>{"abc"});
    // Everything is still selected from Ctrl+A, so the typed letter replaces "abc" as a single
    // reported change.
    f.h.type("z");
    f.run();
    ASSERT_EQ(f.h.tree().text_changes().size(), 1u);
    EXPECT_EQ(f.h.tree().text_changes()[0].text, "z");
    const AccessNode* node = f.h.tree().find(kEdit);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role, AccessRole::TextInput);
    EXPECT_EQ(node->value, "z");
}

TEST(TextEdit, TenThousandCharacterPasteKeepsTheCursorInView) {
    EditFixture f("");
    const std::string big(10000, 'q');
    f.h.paste(big);
    f.run(2);
    EXPECT_EQ(f.text, big);
    // The cursor is an offset in bytes, which here equals the number of characters.
    EXPECT_EQ(f.state().cursor, big.size());
    // 10,000 characters of 5 points, scrolled so that the end shows in the box.
    EXPECT_GT(f.state().scroll_x, 49000.0f);
}

TEST(TextEdit, PreeditThenCommitInsertsOnce) {
    EditFixture f("ab");
    keys(f, {{Key::End, {}}});
    // The single line shape is the cursor's bar, the baseline for the count of two below.
    EXPECT_EQ(f.h.shapes_on(layer_order::kMiddle, ShapeKind::line).size(), 1u);
    f.h.ime_preedit("ni");
    f.run();
    // The composition lives in the editor's state; the caller's string must not change until the
    // commit.
    EXPECT_EQ(f.text, "ab");
    EXPECT_EQ(f.state().preedit, "ni");
    // The composition shows underlined at the cursor: the underline beside the cursor's bar.
    EXPECT_EQ(f.h.shapes_on(layer_order::kMiddle, ShapeKind::line).size(), 2u);
    f.h.ime_commit("\u4f60");
    // The extra frames would show the character being inserted a second time. It takes 3 bytes, so
    // the cursor ends at 2 + 3 = 5.
    f.run(3);
    EXPECT_EQ(f.text, "ab\u4f60");
    EXPECT_EQ(f.state().preedit, "");
    EXPECT_EQ(f.state().cursor, f.text.size());
}

TEST(TextEdit, EscapeDuringPreeditKeepsTextAndFocus) {
    EditFixture f("ab");
    f.h.ime_preedit("ka");
    f.run();
    keys(f, {{Key::Escape, {}}});
    EXPECT_EQ(f.text, "ab");
    EXPECT_TRUE(f.r.has_focus);
    // Without a composition Escape leaves the field.
    f.h.ime_commit("");
    f.run();
    keys(f, {{Key::Escape, {}}});
    // One more frame, so that the response reflects the focus that Escape gave up.
    f.run();
    EXPECT_FALSE(f.r.has_focus);
    EXPECT_EQ(f.text, "ab");
}

TEST(TextEdit, SecretModeCopiesNothingAndReportsNoValue) {
    EditFixture f("pw", true);
    // Ctrl+X has to do nothing at all here: it neither writes to the clipboard nor removes the
    // selected text.
    keys(f, {{Key::A, kCtrl}, {Key::C, kCtrl}, {Key::X, kCtrl}});
    EXPECT_TRUE(f.h.sinks().clipboard_writes.empty());
    EXPECT_EQ(f.text, "pw");
    // Drops the selection left by Ctrl+A; otherwise the typed letter would replace "pw".
    keys(f, {{Key::End, {}}});
    f.h.type("x");
    f.run();
    ASSERT_EQ(f.h.tree().text_changes().size(), 1u);
    // The change is still announced, but with empty text so that the content is not given away.
    EXPECT_EQ(f.h.tree().text_changes()[0].text, "");
    keys(f, {{Key::Z, kCtrl}});
    EXPECT_EQ(f.text, "pwx");
    // No earlier text is kept in secret mode, which is why Ctrl+Z above left "pwx" as it was.
    EXPECT_TRUE(f.state().undo.empty());
    const AccessNode* node = f.h.tree().find(kEdit);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role, AccessRole::PasswordInput);
    EXPECT_EQ(node->value, "");
}

TEST(TextEdit, DisabledRegionIgnoresInputAndEnterLeaves) {
    EditFixture f("a");
    f.enabled = false;
    f.run();
    f.h.type("b");
    f.run();
    EXPECT_EQ(f.text, "a");

    EditFixture g("a");
    keys(g, {{Key::Enter, {}}});
    g.run();
    EXPECT_FALSE(g.r.has_focus);
}

TEST(TextEdit, HintShowsOnlyWhileEmpty) {
    EditFixture f("");
    f.run();
    ASSERT_NE(f.h.tree().find(kEdit), nullptr);
    // While the editor is empty, the hint also serves as the label of its node.
    EXPECT_EQ(f.h.tree().find(kEdit)->label, "Name");
    EXPECT_TRUE(f.h.has_shape_on(layer_order::kMiddle, ShapeKind::text));
}

}  // namespace
}  // namespace velmora::gui

namespace velmora::gui {
namespace {

TEST(TextEdit, PressPlacesTheCursorAndDragSelects) {
    EditFixture f("abcdefgh");
    // Characters are 5 wide from the inner left edge at 4: a press at 16 falls between "b" and "c".
    const float y = f.r.rect.center().y;
    f.h.click({16.0f, y});
    f.run();
    EXPECT_EQ(f.state().cursor, 2u);
    // Pressing again without a release fixes one end of the selection at 2. The drag to 40 lies 36
    // from the inner edge, or 7.2 characters, so the other end falls at 7.
    f.h.move_to({16.0f, y}).press();
    f.run();
    f.h.move_to({40.0f, y});
    f.run();
    f.h.release();
    f.run();
    EXPECT_EQ(f.state().selection_start(), 2u);
    EXPECT_EQ(f.state().selection_end(), 7u);
}

}  // namespace
}  // namespace velmora::gui
