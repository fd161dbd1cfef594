/*
 * Drives the workspace page with pointer, keyboard and file input and checks the layout, view
 * state and commands that come out. Most tests build a Page, whose score, roll and mixer slots
 * only record their rectangles; the Tab test runs the application fixture with the full layout
 * instead, and the score size test calls the split functions directly. Widgets are mostly found by
 * label in the accessibility tree, so a frame has to run before a widget's position is read.
 */
#include "app_fixture.hpp"
#include "english_text.hpp"
#include "velmora/gui/interaction.hpp"
#include "workspace_fixture.hpp"

namespace velmora::app::workspace {
namespace {

using namespace test;

// EWMH directions: the borders clockwise from the top-left corner.
struct ZoneCase {
    Vec2 at;
    // Empty where the point lies in no resize zone; the remaining fields are then unused.
    std::optional<std::uint8_t> code;
    gui::ResizeDirection shell;
    std::uint32_t hit;
    long wm_direction;
};

// Tab goes through the whole workspace of the demo study: along the transport row with the
// toolbar at its right end, and along the score header, it goes left to right; the mixer's
// faders and their S and M buttons are reached.
TEST(TabOrder, ReachesEveryControlLeftToRightTheMixerIncluded) {
    app::test::AppFixture f(root_layout);
    f.window({1440.0f, 900.0f});
    f.apply({cmd::RequestAction{action::Demo{}}});
    f.frame();
    f.frame();
    std::vector<gui::AccessNode> stops;
    std::vector<gui::WidgetId> seen;
    // Ends when focus comes back to the first stop; the bound keeps a focus order that never wraps
    // from looping forever.
    for (int i = 0; i < 400; ++i) {
        f.h.key(gui::Key::Tab);
        f.frame();
        const gui::WidgetId id = gui::interaction(f.h.ctx()).focused();
        ASSERT_FALSE(id.is_none());
        if (!seen.empty() && id == seen.front()) break;
        ASSERT_EQ(std::find(seen.begin(), seen.end(), id), seen.end()) << "a control reached twice before the wrap";
        seen.push_back(id);
        // A focused widget without a node in the accessibility tree still counts for the wrap
        // check, but not as a stop.
        if (const gui::AccessNode* n = f.h.tree().find(id)) stops.push_back(*n);
    }
    ASSERT_GT(stops.size(), 20u);
    // The stops on the line of a control come one after another, each right of the last.
    const auto along_line_of = [&](gui::AccessRole role, std::string_view label) {
        // Marks the line: a stop belongs to it when its centre height falls within this control's
        // rectangle.
        const gui::AccessNode* first = f.h.tree().find(role, label);
        // A failed ASSERT leaves only this lambda; the test goes on after the call.
        ASSERT_NE(first, nullptr) << label;
        std::vector<std::size_t> on_line;
        for (std::size_t i = 0; i < stops.size(); ++i) {
            const float y = stops[i].rect.center().y;
            if (y >= first->rect.min.y && y <= first->rect.max.y) on_line.push_back(i);
        }
        // With fewer stops the loop below would compare little or nothing and still pass.
        ASSERT_GT(on_line.size(), 3u) << label;
        for (std::size_t k = 1; k < on_line.size(); ++k) {
            // These are indices into the Tab order: 5, 6, 7 pass, while 5, 6, 9 means focus left
            // the line and came back.
            EXPECT_EQ(on_line[k], on_line[k - 1] + 1) << stops[on_line[k]].label << " is not next on the line";
            EXPECT_GT(stops[on_line[k]].rect.center().x, stops[on_line[k - 1]].rect.center().x)
                << stops[on_line[k - 1]].label << " then " << stops[on_line[k]].label;
        }
    };
    along_line_of(gui::AccessRole::Button, english("transport.play"));
    along_line_of(gui::AccessRole::Button, english("harmony.on_score"));
    const auto reached = [&](gui::AccessRole role, std::string_view label) {
        return std::any_of(stops.begin(), stops.end(),
                           [&](const gui::AccessNode& n) { return n.role == role && n.label == label; });
    };
    for (const char* strip : {"Synth", "Master"}) EXPECT_TRUE(reached(gui::AccessRole::Slider, strip)) << strip;
    EXPECT_TRUE(reached(gui::AccessRole::ToggleButton, "Synth " + std::string(english("mixer.mute"))));
    EXPECT_TRUE(reached(gui::AccessRole::ToggleButton, "Synth " + std::string(english("mixer.solo"))));
    EXPECT_TRUE(reached(gui::AccessRole::Button, kit::i18n::kit_text(f.h.ctx(), "settings.title")));
}

TEST(BorderZones, EachCornerAndEdgeMapsOntoTheShellsResize) {
    const std::vector<ZoneCase> cases = {
        {{720.0f, 3.0f}, 0, gui::ResizeDirection::North, 12, 1},
        {{720.0f, 896.0f}, 1, gui::ResizeDirection::South, 15, 5},
        {{1436.0f, 450.0f}, 2, gui::ResizeDirection::East, 11, 3},
        {{2.0f, 450.0f}, 3, gui::ResizeDirection::West, 10, 7},
        {{1430.0f, 10.0f}, 4, gui::ResizeDirection::NorthEast, 14, 2},
        {{1430.0f, 890.0f}, 5, gui::ResizeDirection::SouthEast, 17, 4},
        {{11.0f, 11.0f}, 6, gui::ResizeDirection::NorthWest, 13, 0},
        {{0.0f, 899.0f}, 7, gui::ResizeDirection::SouthWest, 16, 6},
        // 7 px from an edge is inside; within 12 px of a corner but past 7 px of both edges
        // is still the corner.
        {{720.0f, 7.0f}, std::nullopt, {}, 0, 0},
        {{9.0f, 9.0f}, 6, gui::ResizeDirection::NorthWest, 13, 0},
        {{720.0f, 20.0f}, std::nullopt, {}, 0, 0},
        {{1440.0f, 450.0f}, std::nullopt, {}, 0, 0},
    };
    const Rect window = Rect::from_min_size({}, {1440.0f, 900.0f});
    for (const ZoneCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
        // x = 1440 lies just past the right end of the window, so that case expects no zone, while
        // 1436 is on the east border.
        EXPECT_EQ(border_zone(window, c.at), c.code);
        if (!c.code) continue;
        EXPECT_EQ(kit::window::hit_code(border_direction(*c.code)), c.hit);

        // A fresh page per point, since the press below is not released.
        Page page;
        page.h.move_to(c.at);
        page.frame();
        page.h.press();
        const gui::FrameOutput& out = page.frame();
        // The resize has to start on the press itself, without a drag or a release.
        std::optional<gui::ResizeDirection> started;
        for (const gui::ViewportCommand& command : out.commands)
            if (const auto* r = std::get_if<gui::ViewportCommand::StartResize>(&command.command)) started = r->direction;
        ASSERT_TRUE(started);
        EXPECT_EQ(*started, c.shell);
        // EWMH carries the direction in the third data item of the move-resize message.
        EXPECT_EQ(window::move_resize_message(*started, {}, c.at).data[2], c.wm_direction);
        EXPECT_NE(out.cursor, gui::CursorIcon::Default);
    }
}

TEST(BorderZones, MaximisedWindowHasNone) {
    Page page;
    page.resize({1440.0f, 900.0f}, true);
    // The table above gives this point the south-east zone, so only the maximised state can remove
    // it.
    page.h.move_to({1430.0f, 890.0f});
    page.frame();
    page.h.press();
    const gui::FrameOutput& out = page.frame();
    for (const gui::ViewportCommand& command : out.commands)
        EXPECT_FALSE(std::holds_alternative<gui::ViewportCommand::StartResize>(command.command));
    EXPECT_EQ(out.cursor, gui::CursorIcon::Default);
}

TEST(TitleBar, TileOpensAboutAndCloseAsksToQuit) {
    Page page;
    page.frame();
    page.h.click({24.0f, 22.0f});
    page.frame();
    EXPECT_TRUE(page.view.about_open);
    const std::string close = kit::window_controls::labels(Language::English).close;
    const Rect button = page.node_rect(close);
    ASSERT_TRUE(button.is_positive());
    page.h.click(button.center());
    page.frame();
    // Commands hold the last frame only, so the earlier click on the tile does not count here.
    ASSERT_EQ(page.pushed<cmd::RequestAction>().size(), 1u);
    EXPECT_EQ(page.pushed<cmd::RequestAction>()[0].action, Action(action::Quit{}));
}

TEST(Splits, ClampsHoldUnderDragsBeyondTheEndsAndUnderResizes) {
    Page page;
    page.frame();
    ASSERT_TRUE(page.score.is_positive());
    // The waveform starts 116 px high, with an 8 px gap for the divider below it.
    EXPECT_FLOAT_EQ(page.score.min.y - page.node_rect(english("wave.recording")).min.y, 116.0f + 8.0f);

    // The wave divider lies 4 px above the score panel.
    page.drag({700.0f, page.score.min.y - 4.0f}, {700.0f, 800.0f});
    EXPECT_EQ(page.view.wave_pane_height, 204.0f);
    // Lets page.score catch up with the new height, as the next drag starts from it.
    page.frame();
    page.drag({700.0f, page.score.min.y - 4.0f}, {700.0f, 0.0f});
    EXPECT_EQ(page.view.wave_pane_height, 94.0f);

    // The score divider, far down: the fraction stops at 0.75, or where the roll keeps the 194 px
    // of its tool strip, and the panel follows.
    page.frame();
    page.drag({700.0f, page.score.max.y + 4.0f}, {700.0f, 890.0f});
    page.frame();
    // b is the height that score and roll share without the 8 px divider, and at least 330. At b =
    // 500 the roll decides: (500 − 194) / 500 = 0.612. From b = 776 up the 0.75 limit does, as a
    // quarter of b then covers the 194 px.
    const float b = std::max(page.score.height() + page.roll.height() + 8.0f, 338.0f) - 8.0f;
    EXPECT_NEAR(page.view.score_fraction, std::min(0.75f, (b - 194.0f) / b), 1e-3f);
    EXPECT_NEAR(page.score.height(), std::min(0.75f * b, b - 194.0f), 0.5f);
    page.drag({700.0f, page.score.max.y + 4.0f}, {700.0f, 50.0f});
    EXPECT_EQ(page.view.score_fraction, 0.35f);

    // The mixer divider beyond both ends: the panes keep their minimums.
    for (const float to : {0.0f, 1440.0f}) {
        page.frame();
        // The grab point lies 11 px left of the mixer's rectangle. The checks add 14 px to that
        // rectangle's width, so a slot of 340 px meets the 354 px minimum.
        page.drag({page.mixer.min.x - 11.0f, page.mixer.center().y}, {to, page.mixer.center().y});
        page.frame();
        EXPECT_GE(page.mixer.width() + 14.0f, 354.0f - 0.5f) << to;
        EXPECT_GE(page.roll.width(), 600.0f - 0.5f) << to;
    }
    // A smaller window keeps every split within its clamps.
    page.resize({990.0f, 690.0f});
    page.frame();
    page.frame();
    EXPECT_GE(page.roll.width(), 600.0f - 0.5f);
    EXPECT_GE(page.roll.height(), 194.0f - 0.5f);
    EXPECT_GE(page.mixer.width() + 14.0f, 354.0f - 0.5f);
    EXPECT_GE(page.view.wave_pane_height, 94.0f);
    EXPECT_LE(page.view.wave_pane_height, 204.0f);
    EXPECT_GE(page.view.score_fraction, 0.35f);
    EXPECT_LE(page.view.score_fraction, 0.75f);
}

TEST(Splits, ScoreSizesForShortAndTallAreas) {
    struct Case {
        float height, fraction, b, handed_in;
    };
    // In the first row 0.57 · 330 = 188.1 is cut to 330 − 194 = 136; in the second 0.57 · 800 =
    // 456 fits. NaN gives the same 456 as a fraction of 0.57.
    const std::vector<Case> cases = {
        {200.0f, 0.57f, 330.0f, 136.0f},  // shorter than the minimums: b = 338 − 8, the roll keeps 194
        {808.0f, 0.57f, 800.0f, 456.0f},
        {808.0f, 0.95f, 800.0f, 606.0f},            // at most b − 194, the roll's tool strip
        {808.0f, 0.05f, 800.0f, 158.0f},            // at least 158
        {808.0f, NAN, 800.0f, 456.0f},
    };
    for (const Case& c : cases) {
        const split::ScoreSizes s = split::score_sizes(c.height, c.fraction);
        EXPECT_FLOAT_EQ(s.b, c.b) << c.height;
        EXPECT_NEAR(s.handed_in, c.handed_in, 1e-3) << c.height << " " << c.fraction;
    }
    // 700 / 800 = 0.875 and 10 / 800 = 0.0125 fall outside 0.35 to 0.75. That range limits a
    // dragged fraction, while score_sizes above lets 0.95 through up to 606 of 800 px.
    EXPECT_EQ(split::score_fraction_after(700.0f, 800.0f), 0.75f);
    EXPECT_EQ(split::score_fraction_after(10.0f, 800.0f), 0.35f);
    EXPECT_EQ(split::wave_height_after(NAN), 116.0f);
}

TEST(ErrorStrip, DetailsOpenTheDialogAndCloseClearsTheStatus) {
    Page page;
    const StatusLine error = StatusLine::error("error.playback", "device gone");
    // The context keeps a pointer, so the status line must outlive the frames that show it.
    page.vc.status = &error;
    page.frame();
    page.frame();
    ASSERT_NE(page.h.find(english("error.playback")), nullptr);
    const Rect wave_with_strip = page.node_rect(english("wave.recording"));
    page.h.click(page.node_rect(english("action.details")).center());
    page.frame();
    EXPECT_TRUE(page.view.error_details_open);
    // Opening the details is a change of view state only; no command goes out.
    EXPECT_TRUE(page.commands.empty());
    page.h.step(1.0);
    // The strip's own close button, not the window's, which reads the same.
    const Rect details = page.node_rect(english("action.details"));
    Rect dismiss = Rect::nothing();
    // Takes the close button whose centre lies between the top and bottom of the details button,
    // which sits in the strip too.
    for (const gui::AccessNode& n : page.h.tree().nodes())
        if (n.label == english("action.close") && n.rect.center().y > details.min.y && n.rect.center().y < details.max.y)
            dismiss = n.rect;
    ASSERT_TRUE(dismiss.is_positive());
    page.h.click(dismiss.center());
    page.frame();
    EXPECT_EQ(page.pushed<cmd::ClearStatus>().size(), 1u);
    // Without an error the strip is gone and the waveform moves up.
    page.vc.status = nullptr;
    page.frame();
    EXPECT_LT(page.node_rect(english("wave.recording")).min.y, wave_with_strip.min.y);
}

TEST(Dialogs, HeldActionIsAnsweredInTheStandardDialogsSlot) {
    // Holds how many commands of each kind one click on the button must push.
    struct Case {
        const char* button;
        std::size_t save, go_on, cancel;
    };
    for (const Case c : {Case{"file.save", 1, 0, 0}, Case{"file.discard", 0, 1, 0}, Case{"action.cancel", 0, 0, 1}}) {
        Page page;
        // Page sets no dialogs slot of its own, so the standard one is put in to draw the
        // question.
        page.slots.dialogs = standard_slots().dialogs;
        const Action quit = action::Quit{};
        page.vc.pending = &quit;
        // Past the dialog's entrance, which still moves it.
        for (int i = 0; i < 20; ++i) page.frame();
        const Rect button = page.node_rect(english(c.button));
        ASSERT_TRUE(button.is_positive()) << c.button;
        page.h.click(button.center());
        page.frame();
        // All three kinds are counted, so a button that also sent a second answer would fail.
        EXPECT_EQ(page.pushed<cmd::SaveBeforePending>().size(), c.save) << c.button;
        EXPECT_EQ(page.pushed<cmd::ContinuePending>().size(), c.go_on) << c.button;
        EXPECT_EQ(page.pushed<cmd::CancelPending>().size(), c.cancel) << c.button;
    }
}

TEST(DropOverlay, ShownWhileFilesHoverAndGoneAfter) {
    Page page;
    page.h.hover_files({"/tmp/song.wav"});
    page.frame();
    EXPECT_NE(page.h.find(gui::AccessRole::Group, english("file.drop")), nullptr);
    EXPECT_TRUE(page.h.has_shape_on(gui::layer_order::kForeground, gui::ShapeKind::rect));
    EXPECT_TRUE(page.commands.empty());
    page.h.hover_files({});
    page.frame();
    EXPECT_EQ(page.h.find(gui::AccessRole::Group, english("file.drop")), nullptr);

    // The drop itself becomes one Open action.
    page.h.drop_file("/tmp/song.wav");
    std::optional<Action> action;
    // Page::frame() runs only the layout; the dropped file is turned into an action by
    // App::window_requests, so that gets a frame of its own.
    page.h.frame([&](gui::Context& ctx) { action = App::window_requests(ctx, false, false, std::nullopt, false); });
    ASSERT_TRUE(action);
    EXPECT_EQ(*action, Action(action::Open{"/tmp/song.wav", RecordingMode::Unspecified}));
}

}  // namespace
}  // namespace velmora::app::workspace
