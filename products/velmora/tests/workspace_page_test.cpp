#include <cmath>

#include <gtest/gtest.h>

#include "velmora/app/state/theme_sync.hpp"
#include "velmora/app/views/workspace/page.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/kit/components/status.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/kit/window_chrome.hpp"
#include "velmora/window/frame_driver.hpp"

namespace velmora::app::workspace {
namespace {

using gui::Rect;
using gui::Vec2;
using kit::i18n::Language;

constexpr double kTicksPerSecond = 1920.0;  // 960 per quarter at 120 BPM

std::uint64_t tick(double seconds) { return static_cast<std::uint64_t>(seconds * kTicksPerSecond); }

// The page at 1440 × 900 over a 16 s project, with the pane slots recording their rectangles.
struct Page {
    Page() {
        gui::FontDefinitions d;
        d.font_data["fixed"] = gui::FontData::fixed_advance();
        d.families[std::string(gui::kProportional)] = {"fixed"};
        d.families[std::string(gui::kMonospace)] = {"fixed"};
        gui::install_default_fonts(h.ctx(), std::move(d));
        resize({1440.0f, 900.0f});
        vc.session = &session;
        slots.score_panel = [this](gui::Ui& ui, const ViewContext&, Shared) { score = ui.max_rect(); };
        slots.piano_roll = [this](gui::Ui& ui, const ViewContext&, Shared) { roll = ui.max_rect(); };
        slots.mixer = [this](gui::Ui& ui, const ViewContext&, Shared) { mixer = ui.max_rect(); };
    }
    void resize(Vec2 size, bool maximized = false) {
        gui::ViewportInfo info;
        info.content_rect = Rect::from_min_size({}, size);
        info.maximized = maximized;
        h.viewport(info);
    }
    const gui::FrameOutput& frame() {
        return h.frame([&](gui::Context& ctx) {
            theme::sync_frame(view.appearance, ctx);
            ViewState copy = view;
            Commands pass = root_layout_with(ctx, vc, copy, slots);
            if (ctx.will_discard()) return;
            view = std::move(copy);
            commands = std::move(pass);
        });
    }
    Rect node_rect(std::string_view label) const {
        const gui::AccessNode* n = h.find(label);
        return n != nullptr ? n->rect : Rect::nothing();
    }
    // Press at `from`, move to `to` over a few frames, release there.
    void drag(Vec2 from, Vec2 to, gui::PointerButton button = gui::PointerButton::Primary) {
        h.move_to(from);
        frame();
        h.press(button);
        frame();
        for (int i = 1; i <= 4; ++i) {
            h.move_to(from + (to - from) * (static_cast<float>(i) / 4.0f));
            frame();
        }
        h.release(button);
        frame();
    }
    template <class C>
    std::vector<C> pushed() const {
        std::vector<C> out;
        for (const WorkspaceCommand& c : commands)
            if (const auto* got = std::get_if<C>(&c)) out.push_back(*got);
        return out;
    }

    gui::testing::Harness h;
    engine::Session session{project::Project::create("Study"), {}};
    ViewState view = ViewState::create(Appearance::Dark, Language::English);
    ViewContext vc;
    Slots slots;
    Commands commands;
    Rect score = Rect::nothing();
    Rect roll = Rect::nothing();
    Rect mixer = Rect::nothing();
};

engine::Session session_with_chords() {
    project::Project p = project::Project::create("Chords");
    p.chords.push_back({tick(2.0), tick(4.0), "Am", 0.9f});
    p.chords.push_back({tick(6.0), tick(8.0), "F", 0.9f});
    return engine::Session(std::move(p), {});
}

// EWMH directions: the borders clockwise from the top-left corner.
struct ZoneCase {
    Vec2 at;
    std::optional<std::uint8_t> code;
    gui::ResizeDirection shell;
    std::uint32_t hit;
    long wm_direction;
};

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
        EXPECT_EQ(border_zone(window, c.at), c.code);
        if (!c.code) continue;
        EXPECT_EQ(kit::window::hit_code(border_direction(*c.code)), c.hit);

        Page page;
        page.h.move_to(c.at);
        page.frame();
        page.h.press();
        const gui::FrameOutput& out = page.frame();
        std::optional<gui::ResizeDirection> started;
        for (const gui::ViewportCommand& command : out.commands)
            if (const auto* r = std::get_if<gui::ViewportCommand::StartResize>(&command.command)) started = r->direction;
        ASSERT_TRUE(started);
        EXPECT_EQ(*started, c.shell);
        EXPECT_EQ(window::move_resize_message(*started, {}, c.at).data[2], c.wm_direction);
        EXPECT_NE(out.cursor, gui::CursorIcon::Default);
    }
}

TEST(BorderZones, MaximisedWindowHasNone) {
    Page page;
    page.resize({1440.0f, 900.0f}, true);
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
    ASSERT_EQ(page.pushed<cmd::RequestAction>().size(), 1u);
    EXPECT_EQ(page.pushed<cmd::RequestAction>()[0].action, Action(action::Quit{}));
}

TEST(Splits, ClampsHoldUnderDragsBeyondTheEndsAndUnderResizes) {
    Page page;
    page.frame();
    ASSERT_TRUE(page.score.is_positive());
    EXPECT_FLOAT_EQ(page.score.min.y - page.node_rect("wave.recording").min.y, 116.0f + 8.0f);

    // The wave divider lies 4 px above the score panel.
    page.drag({700.0f, page.score.min.y - 4.0f}, {700.0f, 800.0f});
    EXPECT_EQ(page.view.wave_pane_height, 204.0f);
    page.frame();
    page.drag({700.0f, page.score.min.y - 4.0f}, {700.0f, 0.0f});
    EXPECT_EQ(page.view.wave_pane_height, 94.0f);

    // The score divider, far down: the fraction stops at 0.75 and the panel follows.
    page.frame();
    page.drag({700.0f, page.score.max.y + 4.0f}, {700.0f, 890.0f});
    EXPECT_EQ(page.view.score_fraction, 0.75f);
    page.frame();
    const float b = std::max(page.score.height() + page.roll.height() + 8.0f, 338.0f) - 8.0f;
    EXPECT_NEAR(page.score.height(), std::min(0.75f * b, b - std::min(0.46f * b, 154.0f)), 0.5f);
    page.drag({700.0f, page.score.max.y + 4.0f}, {700.0f, 50.0f});
    EXPECT_EQ(page.view.score_fraction, 0.35f);

    // The mixer divider beyond both ends: the panes keep their minimums.
    for (const float to : {0.0f, 1440.0f}) {
        page.frame();
        page.drag({page.mixer.min.x - 11.0f, page.mixer.center().y}, {to, page.mixer.center().y});
        page.frame();
        EXPECT_GE(page.mixer.width() + 14.0f, 354.0f - 0.5f) << to;
        EXPECT_GE(page.roll.width(), 450.0f - 0.5f) << to;
    }
    // A smaller window keeps every split within its clamps.
    page.resize({990.0f, 690.0f});
    page.frame();
    page.frame();
    EXPECT_GE(page.roll.width(), 450.0f - 0.5f);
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
    const std::vector<Case> cases = {
        {200.0f, 0.57f, 330.0f, 0.54f * 330.0f},  // shorter than the minimums: b = 338 − 8, at most 0.54 b
        {808.0f, 0.57f, 800.0f, 456.0f},
        {808.0f, 0.95f, 800.0f, 646.0f},            // at most b − 154
        {808.0f, 0.05f, 800.0f, 158.0f},            // at least 158
        {808.0f, NAN, 800.0f, 456.0f},
    };
    for (const Case& c : cases) {
        const split::ScoreSizes s = split::score_sizes(c.height, c.fraction);
        EXPECT_FLOAT_EQ(s.b, c.b) << c.height;
        EXPECT_NEAR(s.handed_in, c.handed_in, 1e-3) << c.height << " " << c.fraction;
    }
    EXPECT_EQ(split::score_fraction_after(700.0f, 800.0f), 0.75f);
    EXPECT_EQ(split::score_fraction_after(10.0f, 800.0f), 0.35f);
    EXPECT_EQ(split::wave_height_after(NAN), 116.0f);
}

TEST(Waveform, ShiftDragShorterThanTheShortestLoopPushesNothing) {
    Page page;
    page.frame();
    const Rect wave = page.node_rect("wave.recording");
    ASSERT_TRUE(wave.is_positive());
    const float px_per_s = (wave.width() - 8.0f) / 16.0f;
    const Vec2 from{wave.min.x + 4.0f + 5.0f * px_per_s, wave.center().y};
    page.h.hold(gui::Modifiers::with_shift());
    page.h.move_to(from);
    page.frame();
    page.h.press();
    page.frame();
    page.h.move_to(from + Vec2{0.05f * px_per_s, 0.0f});
    page.frame();
    EXPECT_TRUE(page.pushed<cmd::SetLoopRange>().empty());
    ASSERT_TRUE(page.view.loop_anchor);
    EXPECT_NEAR(*page.view.loop_anchor, 5.0, 0.02);
    page.h.move_to(from + Vec2{2.0f * px_per_s, 0.0f});
    page.frame();
    ASSERT_EQ(page.pushed<cmd::SetLoopRange>().size(), 1u);
    EXPECT_NEAR(page.pushed<cmd::SetLoopRange>()[0].start, 5.0, 0.02);
    EXPECT_NEAR(page.pushed<cmd::SetLoopRange>()[0].end, 7.0, 0.02);
    page.h.release();
    page.frame();
    EXPECT_FALSE(page.view.loop_anchor);
    // Without Shift and with no anchor left, the next press seeks.
    page.h.hold({});
    page.h.move_to(from);
    page.frame();
    page.h.press();
    page.frame();
    ASSERT_EQ(page.pushed<cmd::Seek>().size(), 1u);
    EXPECT_NEAR(page.pushed<cmd::Seek>()[0].seconds, 5.0, 0.02);
}

TEST(Waveform, ProgressCardOnlyForStagesZeroToFour) {
    const char* keys[] = {"status.opening", "status.isolate", "status.notes", "status.harmony", "status.preparing"};
    for (std::uint8_t stage = 0; stage <= 6; ++stage) {
        for (const bool analysis : {false, true}) {
            SCOPED_TRACE(testing::Message() << int(stage) << " analysis " << analysis);
            Page page;
            page.vc.job = JobView{stage, 0.426f, analysis};
            page.view.loop_anchor = 3.0;
            page.frame();
            const gui::AccessNode* bar = nullptr;
            for (const gui::AccessNode& n : page.h.tree().nodes())
                if (n.role == gui::AccessRole::ProgressBar) bar = &n;
            if (stage <= 4) {
                ASSERT_NE(bar, nullptr);
                EXPECT_EQ(bar->label, keys[stage]);
                EXPECT_EQ(bar->value, "43%");
                EXPECT_EQ(page.h.find("wave.recording"), nullptr);
                EXPECT_EQ(page.h.find(gui::AccessRole::Button, "action.cancel") != nullptr, analysis);
                EXPECT_FALSE(page.view.loop_anchor);
            } else {
                EXPECT_EQ(bar, nullptr);
                EXPECT_NE(page.h.find("wave.recording"), nullptr);
            }
        }
    }
}

TEST(Waveform, CardCancelsAnAnalysisAndReadsAZeroOrNanFractionAsBusy) {
    for (const float fraction : {0.0f, NAN}) {
        Page page;
        page.vc.job = JobView{2, fraction, true};
        page.frame();
        page.frame();
        const gui::AccessNode* bar = page.h.find(gui::AccessRole::ProgressBar, "status.notes");
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->value, fraction == 0.0f ? "" : "0%");
        page.h.click(page.node_rect("action.cancel").center());
        page.frame();
        EXPECT_EQ(page.pushed<cmd::CancelJob>().size(), 1u);
    }
}

TEST(ChordLane, ClickSeeksToTheChordStartButNotBeforeTheWindow) {
    Page page;
    page.session = session_with_chords();
    // Zoom 4 at scroll 0.25: the window shows 3 s .. 7 s.
    page.view.roll.zoom = 4.0f;
    page.view.roll.scroll = 0.25f;
    page.frame();
    const Rect lane = page.node_rect("harmony.interact");
    ASSERT_TRUE(lane.is_positive());
    const auto x_at = [&](double s) { return lane.min.x + static_cast<float>((s - 3.0) / 4.0) * lane.width(); };
    struct Case {
        double at, seek;
    };
    for (const Case c : {Case{3.5, 3.0}, Case{6.5, 6.0}, Case{5.0, 5.0}}) {
        page.h.click({x_at(c.at), lane.center().y});
        page.frame();
        ASSERT_EQ(page.pushed<cmd::Seek>().size(), 1u) << c.at;
        EXPECT_NEAR(page.pushed<cmd::Seek>()[0].seconds, c.seek, 0.01) << c.at;
        page.h.step(1.0);
    }
    // A secondary click opens the chord editor at the tick, with the chord's label.
    page.h.click({x_at(6.5), lane.center().y}, gui::PointerButton::Secondary);
    page.frame();
    ASSERT_TRUE(page.view.chord_edit);
    EXPECT_EQ(page.view.chord_edit->label, "F");
    EXPECT_NEAR(static_cast<double>(page.view.chord_edit->tick), 6.5 * kTicksPerSecond, 3.0);
    // Not while a document job runs.
    page.view.chord_edit.reset();
    page.vc.job = JobView{5, 0.5f, false};
    page.h.step(1.0);
    page.h.click({x_at(5.0), lane.center().y}, gui::PointerButton::Secondary);
    page.frame();
    EXPECT_FALSE(page.view.chord_edit);
}

TEST(Waveform, KeyboardSeekStepsAndSecondaryDragPansTheSharedWindow) {
    Page page;
    page.vc.playhead = 2.0;
    page.frame();
    const Rect wave = page.node_rect("wave.recording");
    page.h.click(wave.center());
    page.frame();
    page.h.step(1.0);
    struct Case {
        gui::Key key;
        gui::Modifiers mods;
        double to;
    };
    for (const Case c : {Case{gui::Key::ArrowRight, {}, 2.01}, Case{gui::Key::ArrowLeft, gui::Modifiers::with_shift(), 1.0},
                         Case{gui::Key::End, {}, 16.0}, Case{gui::Key::Home, {}, 0.0}}) {
        page.h.key(c.key, c.mods);
        page.frame();
        ASSERT_EQ(page.pushed<cmd::Seek>().size(), 1u) << static_cast<int>(c.key);
        EXPECT_NEAR(page.pushed<cmd::Seek>()[0].seconds, c.to, 1e-9);
    }

    // At zoom 4 the window is 4 s wide; dragging 100 px left with the secondary button
    // moves its start right by 4 s · 100 / width.
    page.view.roll.zoom = 4.0f;
    page.view.roll.scroll = 0.0f;
    page.frame();
    page.drag(wave.center(), wave.center() - Vec2{100.0f, 0.0f}, gui::PointerButton::Secondary);
    const double start = static_cast<double>(page.view.roll.scroll) * 12.0;
    EXPECT_NEAR(start, 4.0 * 100.0 / wave.width(), 0.01);
    EXPECT_TRUE(page.pushed<cmd::Seek>().empty());
}

TEST(Waveform, ZoomBarTextsAndLimits) {
    for (const Language language : {Language::English, Language::German}) {
        Page page;
        page.view.language = language;
        page.frame();
        const std::string hundred = language == Language::German ? "100\u00A0%" : "100%";
        const Rect fit = page.node_rect(hundred);
        ASSERT_TRUE(fit.is_positive()) << static_cast<int>(language);
        // Zoom in twice from the bar, then fit again.
        const Rect in = page.node_rect(kit::i18n::kit_text(page.h.ctx(), "zoom.in"));
        page.h.click(in.center());
        page.frame();
        page.frame();
        EXPECT_NEAR(page.view.roll.zoom, 1.5f, 1e-4);
        EXPECT_NE(page.h.find(language == Language::German ? "150\u00A0%" : "150%"), nullptr);
    }
    EXPECT_EQ(kit::i18n::format_percent(Language::German, kit::ProgressBar::percent(0.426f)), "43\u00A0%");
    EXPECT_EQ(kit::i18n::format_percent(Language::English, kit::ProgressBar::percent(0.426f)), "43%");
    EXPECT_EQ(kit::ProgressBar::percent(NAN), 0u);
    EXPECT_EQ(kit::i18n::localize_decimal(Language::German, "0.5"), "0,5");
    EXPECT_EQ(kit::i18n::localize_decimal(Language::English, "0.5"), "0.5");
    EXPECT_EQ(kit::i18n::localize_decimal(Language::German, "\u22121.25"), "\u22121,25");
    EXPECT_EQ(kit::i18n::localize_decimal(Language::German, "v1.2"), "v1.2");

    // A project of 0 s: the window is 0.1 s, so neither zoom button works.
    Page empty;
    empty.session = engine::Session(project::Project::create("Empty"), {});
    project::Project p = empty.session.project();
    p.end_tick = 0;
    empty.session = engine::Session(std::move(p), {});
    empty.frame();
    const gui::AccessNode* in = empty.h.find(gui::AccessRole::Button, "Zoom in");
    const gui::AccessNode* out = empty.h.find(gui::AccessRole::Button, "Zoom out");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(in->has(gui::access_state::kDisabled));
    EXPECT_TRUE(out->has(gui::access_state::kDisabled));
}

TEST(Waveform, CtrlWheelZoomsAroundThePointerAndShiftWheelPans) {
    // Driven through the page: a Ctrl wheel over the waveform zooms, one elsewhere does not.
    Page page;
    page.frame();
    const Rect wave = page.node_rect("wave.recording");
    page.h.move_to(wave.center());
    page.h.hold(gui::Modifiers::with_ctrl());
    page.h.wheel({0.0f, 2.0f});
    page.frame();
    EXPECT_NEAR(page.view.roll.zoom, 1.18f * 1.18f, 1e-3);
    page.h.hold(gui::Modifiers::with_shift());
    page.h.wheel({0.0f, -1.0f});
    page.frame();
    EXPECT_GT(page.view.roll.scroll, 0.0f);
    const float zoom = page.view.roll.zoom;
    page.h.hold(gui::Modifiers::with_ctrl());
    page.h.move_to({700.0f, 700.0f});
    page.h.wheel({0.0f, 2.0f});
    page.frame();
    EXPECT_EQ(page.view.roll.zoom, zoom);
}

TEST(DropOverlay, ShownWhileFilesHoverAndGoneAfter) {
    Page page;
    page.h.hover_files({"/tmp/song.wav"});
    page.frame();
    EXPECT_NE(page.h.find(gui::AccessRole::Group, "file.drop"), nullptr);
    EXPECT_TRUE(page.h.has_shape_on(gui::layer_order::kForeground, gui::ShapeKind::rect));
    EXPECT_TRUE(page.commands.empty());
    page.h.hover_files({});
    page.frame();
    EXPECT_EQ(page.h.find(gui::AccessRole::Group, "file.drop"), nullptr);

    // The drop itself becomes one Open action.
    page.h.drop_file("/tmp/song.wav");
    std::optional<Action> action;
    page.h.frame([&](gui::Context& ctx) { action = App::window_requests(ctx, false, false, std::nullopt, false); });
    ASSERT_TRUE(action);
    EXPECT_EQ(*action, Action(action::Open{"/tmp/song.wav", RecordingMode::Unspecified}));
}

}  // namespace
}  // namespace velmora::app::workspace
