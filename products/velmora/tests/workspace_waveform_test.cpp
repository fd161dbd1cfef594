#include <chrono>
#include <thread>

#include "app_fixture.hpp"
#include "english_text.hpp"
#include "velmora/gui/interaction.hpp"
#include "workspace_fixture.hpp"

namespace velmora::app::workspace {
namespace {

using namespace test;

// The peak columns the waveform painted inside `wave` (1.4 px lines, one per column).
std::size_t painted_columns(gui::testing::Harness& h, Rect wave) {
    std::size_t n = 0;
    for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kBackground, gui::ShapeKind::line)) {
        const auto& l = std::get<gui::LineShape>(s->shape);
        if (l.stroke.width == 1.4f && l.from.x == l.to.x && wave.contains(l.from)) ++n;
    }
    return n;
}

// The point of the waveform at `seconds` of the fixture's 16 s project (its plot is inset
// 4 px on each side).
Vec2 wave_point(Rect wave, double seconds) {
    return {wave.min.x + 4.0f + static_cast<float>(seconds / 16.0) * (wave.width() - 8.0f), wave.center().y};
}

// A document without a recording (the demo study) shows the rendered score's waveform once
// the sound render is done, in place of the "score only" text.
TEST(Waveform, TheDemoShowsTheRenderedScore) {
    app::test::AppFixture f(root_layout);
    f.window({1440.0f, 900.0f});
    f.apply({cmd::RequestAction{action::Demo{}}});
    f.frame();
    ASSERT_FALSE(f.app->session().has_recording());
    for (int i = 0; i < 3000 && f.app->transport().sources() == nullptr; ++i) {
        f.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(f.app->transport().sources(), nullptr);
    f.frame();
    f.frame();
    const gui::AccessNode* wave = f.h.find(english("wave.recording"));
    ASSERT_NE(wave, nullptr);
    // Columns across most of the panel: the study sounds from its first bar to its last.
    EXPECT_GT(painted_columns(f.h, wave->rect), static_cast<std::size_t>(wave->rect.width() * 0.5f));
}

// Space plays after a click that left keyboard focus on the waveform or on the roll's grid;
// the waveform keeps its arrow keys. Driven through the application with the real page.
TEST(Waveform, SpacePlaysAfterAClickOnTheWaveformOrTheRoll) {
    for (const bool on_roll : {false, true}) {
        SCOPED_TRACE(on_roll ? "roll" : "waveform");
        Commands made;
        app::test::AppFixture f([&](gui::Context& ctx, const ViewContext& vc, ViewState& view) {
            Commands pass = root_layout(ctx, vc, view);
            if (!ctx.will_discard()) made = pass;
            return pass;
        });
        f.window({1440.0f, 900.0f});
        f.apply({cmd::RequestAction{action::Demo{}}});
        f.frame();
        f.frame();
        const gui::AccessNode* target =
            on_roll ? f.h.find(gui::AccessRole::Canvas, kit::i18n::kit_text(f.h.ctx(), "roll.select_hint"))
                    : f.h.find(english("wave.recording"));
        ASSERT_NE(target, nullptr);
        // The grid's canvas spans all 128 rows; its visible part is the roll's scroll area.
        // Its top edge holds high rows where the demo has no notes.
        Rect shown = target->rect;
        if (on_roll) {
            for (const gui::AccessNode& n : f.h.tree().nodes())
                if (n.role == gui::AccessRole::ScrollArea && n.rect.intersects(target->rect) &&
                    target->rect.contains(n.rect.center()))
                    shown = n.rect.intersect(target->rect);
            ASSERT_LT(shown.height(), target->rect.height());
        }
        const Vec2 at = on_roll ? Vec2{shown.min.x + 40.0f, shown.min.y + 4.0f} : shown.center();
        f.h.click(at);
        f.frame();
        f.h.step(1.0);
        f.frame();
        ASSERT_FALSE(gui::interaction(f.h.ctx()).focused().is_none());
        f.h.key(gui::Key::Space);
        f.frame();
        EXPECT_EQ(commands_of<cmd::Play>(made).size(), 1u);
        if (on_roll) continue;
        f.h.key(gui::Key::Home);
        f.frame();
        ASSERT_EQ(commands_of<cmd::Seek>(made).size(), 1u);
        EXPECT_EQ(commands_of<cmd::Seek>(made)[0].seconds, 0.0);
    }
}

// A tap that presses and releases within one frame seeks as a held press does; a secondary
// tap and Enter on the focused waveform do not.
TEST(Waveform, AOneFrameClickSeeks) {
    Page page;
    page.frame();
    const Rect wave = page.node_rect(english("wave.recording"));
    ASSERT_TRUE(wave.is_positive());
    const Vec2 at = wave_point(wave, 4.0);
    page.h.click(at);
    page.frame();
    ASSERT_EQ(page.pushed<cmd::Seek>().size(), 1u);
    EXPECT_NEAR(page.pushed<cmd::Seek>()[0].seconds, 4.0, 0.02);
    page.h.step(1.0);
    page.h.click(wave_point(wave, 5.0), gui::PointerButton::Secondary);
    page.frame();
    EXPECT_TRUE(page.pushed<cmd::Seek>().empty());
    page.h.step(1.0);
    page.h.key(gui::Key::Enter);
    page.frame();
    EXPECT_TRUE(page.pushed<cmd::Seek>().empty());
}

TEST(Waveform, ShiftDragShorterThanTheShortestLoopPushesNothing) {
    Page page;
    page.frame();
    const Rect wave = page.node_rect(english("wave.recording"));
    ASSERT_TRUE(wave.is_positive());
    const float px_per_s = (wave.width() - 8.0f) / 16.0f;
    const Vec2 from = wave_point(wave, 5.0);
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
                EXPECT_EQ(bar->label, english(keys[stage]));
                EXPECT_EQ(bar->value, "43%");
                EXPECT_EQ(page.h.find(english("wave.recording")), nullptr);
                EXPECT_EQ(page.h.find(gui::AccessRole::Button, english("action.cancel")) != nullptr, analysis);
                EXPECT_FALSE(page.view.loop_anchor);
            } else {
                EXPECT_EQ(bar, nullptr);
                EXPECT_NE(page.h.find(english("wave.recording")), nullptr);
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
        const gui::AccessNode* bar = page.h.find(gui::AccessRole::ProgressBar, english("status.notes"));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->value, fraction == 0.0f ? "" : "0%");
        page.h.click(page.node_rect(english("action.cancel")).center());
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
    const Rect lane = page.node_rect(english("harmony.interact"));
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
    const Rect wave = page.node_rect(english("wave.recording"));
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
    const Rect wave = page.node_rect(english("wave.recording"));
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

}  // namespace
}  // namespace velmora::app::workspace
