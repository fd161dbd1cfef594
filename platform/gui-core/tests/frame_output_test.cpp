/*
 * Checks what a frame hands to the application shell and what survives when a pass is discarded
 * and the UI closure runs again. Viewport commands, copied texts and opened URLs are kept from
 * every pass, while the cursor and the accessibility tree come from the presented pass alone. The
 * next frame starts with empty output, but the viewport record carries over the fields the shell
 * does not report again. The last test checks the harness's own assertion helpers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/gui/context.hpp"
#include "velmora/gui/testing/harness.hpp"

namespace velmora::gui {
namespace {

using testing::Harness;

TEST(FrameOutput, CommandsAndSinksFromEveryPassAreHandedOverOnce) {
    Harness h;
    h.sinks().clipboard = "from the system";
    std::optional<std::string> pasted;
    h.frame([&](Context& ctx) {
        // The first pass issues its requests, asks for a discard and returns; the second pass
        // issues different ones. What the frame hands over therefore shows which pass each item
        // came from.
        if (ctx.pass_index() == 0) {
            ctx.send_viewport_command({ViewportCommand::Maximize{}});
            ctx.copy_text("about text");
            ctx.open_url("https://example.org/help");
            ctx.set_cursor_icon(CursorIcon::Text);
            pasted = ctx.clipboard_text();
            ctx.request_discard("again");
            return;
        }
        ctx.send_viewport_command({ViewportCommand::StartResize{ResizeDirection::NorthWest}});
        ctx.send_viewport_command({ViewportCommand::SetTitle{"Velmora"}});
        ctx.set_cursor_icon(CursorIcon::PointingHand);
    });
    const FrameOutput& out = h.ctx().output();
    ASSERT_EQ(out.commands.size(), 3u) << "a discarded pass's commands are kept (its clicks are not repeated)";
    EXPECT_TRUE(std::holds_alternative<ViewportCommand::Maximize>(out.commands[0].command));
    EXPECT_EQ(std::get<ViewportCommand::StartResize>(out.commands[1].command).direction, ResizeDirection::NorthWest);
    EXPECT_EQ(std::get<ViewportCommand::SetTitle>(out.commands[2].command).title, "Velmora");
    EXPECT_EQ(pasted, "from the system");
    // The copy and the URL were requested in the discarded pass alone, yet each reaches its sink
    // exactly once.
    EXPECT_EQ(h.sinks().clipboard_writes, (std::vector<std::string>{"about text"}));
    EXPECT_EQ(h.sinks().opened_urls, (std::vector<std::string>{"https://example.org/help"}));
    EXPECT_EQ(h.sinks().cursors, (std::vector<CursorIcon>{CursorIcon::PointingHand})) << "the presented pass's cursor";

    // An empty frame clears the commands and sets the cursor back to the default. The clipboard
    // list stays at one entry because the sink keeps a history over frames, so a second write
    // would show up here.
    h.frame([](Context&) {});
    EXPECT_TRUE(h.ctx().output().commands.empty());
    EXPECT_EQ(h.sinks().clipboard_writes.size(), 1u);
    EXPECT_EQ(h.sinks().cursors.back(), CursorIcon::Default);
}

TEST(FrameOutput, ViewportRecordKeepsWhatTheShellReported) {
    Context ctx;
    // Returns a copy of the record, so `v` is a snapshot that later frames do not alter. The null
    // UI closure is enough here, since the record is updated from the input alone.
    const auto run = [&](ViewportInfo info) {
        RawInput input;
        input.viewport = info;
        ctx.run_frame(std::move(input), nullptr);
        return ctx.viewport();
    };
    ViewportInfo v = run({});
    // A field the shell has not reported, such as fullscreen, is an empty optional, which differs
    // from a reported false.
    EXPECT_FALSE(v.content_rect || v.focused || v.maximized || v.minimized || v.fullscreen);
    v = run({.content_rect = Rect{{0, 0}, {640, 480}}, .maximized = false, .close_requested = true});
    EXPECT_EQ(v.content_rect, (Rect{{0, 0}, {640, 480}}));
    EXPECT_EQ(v.maximized, false);
    EXPECT_TRUE(v.close_requested);
    // This report leaves out content_rect and close_requested: the rectangle stays from the frame
    // before, while the close request falls back to false.
    v = run({.maximized = true});
    EXPECT_EQ(v.content_rect, (Rect{{0, 0}, {640, 480}})) << "kept";
    EXPECT_EQ(v.maximized, true);
    EXPECT_FALSE(v.close_requested) << "a close request belongs to its frame";
    EXPECT_FALSE(v.fullscreen.has_value());
}

TEST(FrameOutput, NoSinksNoClipboard) {
    Context ctx;
    ctx.run_frame({}, [](Context& c) {
        EXPECT_EQ(c.clipboard_text(), std::nullopt);
        c.copy_text("lost quietly");
    });
    // Without sinks the copied text goes nowhere, but the frame output still records it.
    EXPECT_EQ(ctx.output().copied_texts.size(), 1u);
}

TEST(Accessibility, TreeOfThePresentedPass) {
    Harness h;
    const WidgetId window = WidgetId::from_key("main");
    const WidgetId ok = window.with("ok");
    h.frame([&](Context& ctx) {
        AccessTree& tree = ctx.accessibility();
        tree.add(window, AccessRole::Window, "Velmora").rect = Rect{{0, 0}, {800, 600}};
        // Nodes added from here on become children of the window until pop_parent(). Both passes
        // reach the pop, so the parent stack is balanced even in the pass that is discarded.
        tree.push_parent(window);
        AccessNode& button = tree.add(ok, AccessRole::Button, "OK");
        // Each node is filled in through its returned reference before the next add(), so no
        // reference is held across an insertion.
        button.state = access_state::kFocused;
        button.rect = Rect{{10, 10}, {60, 34}};
        AccessNode& field = tree.add(window.with("name"), AccessRole::TextInput, "Name");
        field.value = "Clair";
        tree.text_changed(window.with("name"), "Clair");
        if (ctx.pass_index() == 0) {
            tree.add(window.with("sizing"), AccessRole::Menu, "Measured only");
            ctx.request_discard("measure");
        }
        tree.pop_parent();
    });
    const AccessTree& tree = h.tree();
    // Window, button and text field make 3; the menu was added in the first pass only.
    EXPECT_EQ(tree.size(), 3u) << "the discarded pass's nodes are gone";
    EXPECT_TRUE(h.has_node(AccessRole::Button, "OK"));
    EXPECT_FALSE(h.has_node(AccessRole::Menu, "Measured only"));
    const AccessNode* button = h.find("OK");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->id, ok);
    EXPECT_EQ(button->parent, window);
    EXPECT_TRUE(button->has(access_state::kFocused));
    EXPECT_FALSE(button->has(access_state::kDisabled));
    EXPECT_EQ(tree.find(window)->parent, WidgetId::none());
    EXPECT_EQ(tree.children_of(window).size(), 2u);
    EXPECT_EQ(h.find(AccessRole::TextInput, "Name")->value, "Clair");
    // Both passes report the text change, but just the presented pass's report is left. Viewport
    // commands behave the other way and are kept from each pass.
    ASSERT_EQ(tree.text_changes().size(), 1u);
    EXPECT_EQ(tree.text_changes()[0].text, "Clair");
    EXPECT_EQ(access_role_name(AccessRole::TextInput), "text input");

    h.frame([](Context&) {});
    EXPECT_EQ(h.tree().size(), 0u);
    EXPECT_TRUE(h.tree().text_changes().empty());
}

}  // namespace
}  // namespace velmora::gui

namespace velmora::gui {
namespace {

TEST(Harness, AssertionsExplainWhatTheyFound) {
    testing::Harness h;
    const WidgetId id = WidgetId::from_key("slider");
    h.frame([&](Context& ctx) {
        ctx.accessibility().add(id, AccessRole::Slider, "Volume").value = "70";
        ctx.memory().insert(id, 0.7f);
    });
    EXPECT_TRUE(h.memory_is<float>(id, 0.7f));
    EXPECT_FALSE(h.memory_is<float>(id, 0.5f));
    // The lookup depends on the stored type: 0.7f was inserted as a float, so asking for a double
    // finds no match.
    EXPECT_FALSE(h.memory_is<double>(id, 0.7));
    EXPECT_TRUE(h.memory_absent<int>(id));
    // The label exists, but on a slider, and role and label must both match. The failure message
    // has to list the nodes that are there, so that a failing test explains itself.
    const auto missing = h.has_node(AccessRole::Button, "Volume");
    EXPECT_FALSE(missing);
    EXPECT_NE(std::string(missing.message()).find("[slider \"Volume\"]"), std::string::npos) << missing.message();
    EXPECT_TRUE(h.no_discard());
    EXPECT_FALSE(h.discarded_with("anything"));
}

}  // namespace
}  // namespace velmora::gui
