/*
 * Runs the whole application page without a window and works the keyboard strip and the piano roll
 * as a user would, by pointer events with a frame after each. ShellRig owns the shell, the app and
 * its driver and keeps the commands of the last kept frame. The helpers find targets in what was
 * actually drawn: note bodies among the painted shapes, the grid, tools and faders in the
 * accessibility tree. Tests then compare the project before and after by note id. The reset test
 * works without the shell, applying commands to an app fixture.
 */
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "app_fixture.hpp"
#include "pane_fixture.hpp"
#include "velmora/app/state/shell_hooks.hpp"
#include "velmora/app/views/score/keyboard.hpp"
#include "velmora/app/views/workspace/roll_view.hpp"
#include "velmora/app/views/workspace/page.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/painter.hpp"
#include "velmora/piano_roll/painting.hpp"
#include "velmora/window/headless_shell.hpp"

namespace velmora::app {
namespace {

using gui::Rect;
using gui::Vec2;
namespace pr = piano_roll;

// The program's page in the headless shell, over the demo study, recording each frame's
// commands; nothing is heard.
window::WindowOptions sized(Vec2 size) {
    window::WindowOptions options;
    options.inner_size = size;
    return options;
}

// Auditions that never sound: every player fails to open its output, at once.
TransportServices failing_output() {
    TransportServices s;
    // Preparing the audition succeeds with 480 mono samples at 48000 Hz, 10 ms of sound, so the
    // failure comes from opening the player and not from missing material.
    s.prepare_audition = [](std::uint8_t, std::uint8_t, project::Patch,
                            const CancelFlag&) -> engine::JobResult<PlaybackSources> {
        PlaybackSources sources;
        sources.clips.push_back({device::MixerChannel::Score,
                                 playback::make_playback_source(pcm::AudioBuffer{
                                     pcm::ChannelLayout::mono(), std::vector<float>(480, 0.1f), 48000, false})});
        return sources;
    };
    s.create_player = [](const PlaybackSources&, double,
                         const device::TransportState&) -> engine::JobResult<std::unique_ptr<TransportPlayer>> {
        return engine::fail(engine::ErrorKind::Io, "audio device error: no default output device available");
    };
    // Runs the job on the calling thread before returning, so its result is ready at once. With a
    // real thread, the frame in which the error strip appears would depend on timing.
    s.start_thread = [](std::unique_ptr<engine::detail::WorkerBody> body) -> std::error_code {
        (*body)();
        return {};
    };
    return s;
}

// Opens the page at a given size, with the demo study or an empty document, past the start screen
// and ready for pointer input. The layout callback holds this, so a rig must not be moved.
struct ShellRig {
    explicit ShellRig(bool demo = true, Vec2 size = {1440.0f, 900.0f}, TransportServices transport = {})
        : shell(sized(size)) {
        App::Options options{&shell.storage(), std::nullopt, test::env_table()};
        options.transport = std::move(transport);
        const RootLayout recording_layout = [this](gui::Context& ctx, const ViewContext& vc, ViewState& view) {
            std::vector<WorkspaceCommand> c = workspace::root_layout(ctx, vc, view);
            // Commands of a discarded pass are still returned to the app but not recorded, since
            // the pass is built again. Each kept frame replaces the list, so a test must read it
            // right after the frame it cares about.
            if (!ctx.will_discard()) commands = c;
            return c;
        };
        app = std::make_unique<App>(shell.context(), recording_layout, std::move(options));
        driver = std::make_unique<AppDriver>(*app, nullptr);
        frame();
        // The action needs a context, so it is performed inside a frame of its own.
        if (demo) shell.frame([&](gui::Context& ctx) { app->perform_action(action::Demo{}, ctx); });
        app->view_mut().start_screen_open = false;
        // The page gets a few frames to settle, so that the positions tests read from the
        // accessibility tree are those of the final layout.
        for (int i = 0; i < 3; ++i) frame();
    }
    void frame() {
        shell.frame([&](gui::Context& ctx) { driver->pass(ctx); });
    }
    void move(Vec2 at) {
        pointer = at;
        shell.event(gui::PointerMovedEvent{at});
        frame();
    }
    // Presses or releases at the last position given to move. Press and release each get their own
    // frame, so a click takes two calls.
    void button(bool down) {
        shell.event(gui::PointerButtonEvent{pointer, gui::PointerButton::Primary, down, {}});
        frame();
    }

    // The order matters: the app uses the shell's storage and context, and the driver refers to
    // the app. Members are destroyed in reverse, so the driver goes first and the shell last.
    window::HeadlessShell shell;
    std::unique_ptr<App> app;
    std::unique_ptr<AppDriver> driver;
    std::vector<WorkspaceCommand> commands;
    Vec2 pointer;
};

// The painted note bodies of the roll: rectangles about one row tall in the note colours
// (velocity colours, faded as a note that is neither selected nor dragged).
std::vector<Rect> note_bodies(gui::Context& ctx, const project::Project& project, float row, bool dark) {
    // The expected fills are computed with the roll's own palette and fade and then matched
    // exactly, so a change to the 0.84 fade in the painting must be repeated here.
    std::vector<gui::Color32> colours;
    for (const project::Note& n : project.notes) 
        colours.push_back(piano_roll::fade(piano_roll::note_palette(n.velocity, dark), 0.84f));
    std::vector<Rect> out;
    for (const gui::ClippedShape* s : gui::recorded_shapes(gui::paint_layers(ctx), gui::ShapeKind::rect)) {
        const auto* r = std::get_if<gui::RectShape>(&s->shape);
        // Keeps heights from row - 4 to row + 1, which is 6 to 11 px for a 10 px row, and drops
        // bodies narrower than 8 px, which are poor targets for a drag.
        if (r == nullptr || r->rect.width() < 8.0f || r->rect.height() > row + 1.0f || r->rect.height() < row - 4.0f) continue;
        if (std::find(colours.begin(), colours.end(), r->fill) == colours.end()) continue;
        // A body whose centre is clipped away cannot be reached by the pointer, so the result
        // covers what is visible and not the whole project.
        if (!s->clip.contains(r->rect.center())) continue;
        out.push_back(r->rect);
    }
    return out;
}

TEST(RollReset, DocumentSwapDropsGesturesAndSelectionButKeepsTheUsersChoices) {
    test::AppFixture f;
    // The note is the document's first and gets id 1, which the selection and the gestures below
    // refer to.
    f.apply({cmd::Edit{engine::edit::AddNote{60, 0, 960}}, cmd::SelectNote{1}});
    ASSERT_FALSE(f.app->selection().empty());
    ViewState& view = f.app->view_mut();
    view.roll.zoom = 8.0f;
    view.roll.scroll = 0.4f;
    view.roll.row_height = 24.0f;
    view.roll.viewport_ready = true;
    // From here to the menu target the fields describe gestures under way. They name notes and
    // places of the old document and would point at the wrong thing after a swap.
    view.roll.note_press = pr::NotePress{1, 10.0f, 10.0f, pr::NoteHandle::Body, 0.0, 0.5, 60};
    view.roll.draw_anchor = pr::DrawAnchor{1.0, 60};
    view.roll.marquee_anchor = pr::MarqueeAnchor{1.0, 3.0f, false};
    view.roll.velocity_drag = pr::VelocityDrag{};
    view.roll.note_menu_target = 1;
    // These are choices of the user, not of the document, and must come through both swaps
    // unchanged.
    view.roll.tool = pr::Tool::Draw;
    view.roll.snap = pr::Snap::Eighth;
    view.roll.ruler_units = pr::RulerUnits::Beats;
    view.roll.lane_collapsed = true;
    view.score_zoom = 1500;

    for (const bool demo : {true, false}) {
        // Built apart from the command: g++ 12 takes the path inside a ternary's variant
        // temporary for uninitialised (-Wmaybe-uninitialized) at -O1.
        cmd::RequestAction request{Action(action::New{})};
        if (demo) request.action = action::Demo{};
        f.apply({request});
        // With unsaved edits, such as the note added above, the request may wait for the user's
        // answer. Continuing it carries out the swap.
        if (f.app->pending()) f.apply({cmd::ContinuePending{}});
        const pr::PianoRollView& roll = f.app->view().roll;
        EXPECT_TRUE(f.app->selection().empty()) << demo;
        EXPECT_FALSE(pr::is_interacting(roll)) << demo;
        EXPECT_FALSE(roll.note_press || roll.draw_anchor || roll.marquee_anchor || roll.velocity_drag ||
                     roll.note_menu_target)
            << demo;
        EXPECT_EQ(roll.zoom, 1.0f) << demo;
        EXPECT_FALSE(roll.viewport_ready) << demo;
        // The height depends on the document that was opened, 10 for the demo and 16 for an empty
        // one. The 24 set above must not survive in either case.
        EXPECT_EQ(roll.row_height, demo ? 10.0f : 16.0f);
        EXPECT_EQ(roll.tool, pr::Tool::Draw);
        EXPECT_EQ(roll.snap, pr::Snap::Eighth);
        EXPECT_EQ(roll.ruler_units, pr::RulerUnits::Beats);
        EXPECT_TRUE(roll.lane_collapsed);
        EXPECT_EQ(f.app->view().score_zoom, 1500);
        // The tempo shown in the roll follows the new document's clock at tick 0.
        EXPECT_EQ(roll.tempo, f.app->session().project().clock.bpm_at(0));
    }
}

TEST(ScoreAndRollInTheShell, AuditionAKeyThenDragANoteUpAndUndo) {
    ShellRig rig;
    ASSERT_EQ(rig.app->session().project().notes.size(), 72u);

    // A click on C4 of the keyboard strip auditions it.
    const gui::AccessNode* strip = rig.shell.context().accessibility().find(gui::WidgetId::from_key("velm-keyboard"));
    ASSERT_NE(strip, nullptr);
    // The keys are inset by 3 px within the strip, so the same inset is needed to get the
    // rectangles the strip uses.
    const score_keyboard::KeyLayout keys = score_keyboard::layout_keys(strip->rect.shrink(3.0f));
    // White keys count from A0: A0 and B0, then three octaves of seven, make 23 keys before C4.
    const Rect c4 = keys.white[23].rect;
    ASSERT_EQ(keys.white[23].pitch, 60);
    // Near the bottom edge, where black keys do not reach.
    rig.move({c4.center().x, c4.max.y - 4.0f});
    rig.button(true);
    rig.button(false);
    // The click counts on release, so the command is in the frame that the release has just run.
    EXPECT_EQ(test::pushed<cmd::PreviewNote>(rig.commands), (std::vector<cmd::PreviewNote>{cmd::PreviewNote{60, 92}}));
    EXPECT_FALSE(rig.app->session().can_undo());

    // Drag a painted note two rows up.
    const project::Project before = rig.app->session().project();
    const float row = rig.app->view().roll.row_height;
    const std::vector<Rect> bodies =
        note_bodies(rig.shell.context(), before, row, rig.app->view().appearance == Appearance::Dark);
    ASSERT_FALSE(bodies.empty());
    // The widest body puts its centre farthest from its ends, so the press takes hold of the note
    // itself and not of an edge.
    const Rect body = *std::max_element(bodies.begin(), bodies.end(),
                                        [](const Rect& a, const Rect& b) { return a.width() < b.width(); });
    const Vec2 from = body.center();
    rig.move(from);
    rig.button(true);
    // Four moves of half a row each, straight up. With 10 px rows that is 5 px at a time and 20 px
    // in all, and the time position is not touched.
    for (int i = 1; i <= 4; ++i) rig.move(from - Vec2{0.0f, 2.0f * row * static_cast<float>(i) / 4.0f});
    rig.button(false);
    rig.frame();

    const project::Project& after = rig.app->session().project();
    ASSERT_EQ(after.notes.size(), before.notes.size());
    std::vector<std::pair<project::Note, project::Note>> changed;
    // Notes are matched by id, since their place in the list may change with the pitch.
    for (const project::Note& n : before.notes) {
        const project::Note* now = after.note_by_id(n.id);
        ASSERT_NE(now, nullptr);
        if (!(*now == n)) changed.emplace_back(n, *now);
    }
    ASSERT_EQ(changed.size(), 1u);
    // One row is one semitone, so two rows up add 2.
    EXPECT_EQ(changed[0].second.pitch, changed[0].first.pitch + 2);
    EXPECT_EQ(changed[0].second.start, changed[0].first.start);
    EXPECT_EQ(changed[0].second.end, changed[0].first.end);
    EXPECT_TRUE(rig.app->session().can_undo());
    // The several moves of one drag make a single undo step, which is why one Undo restores all
    // the notes below.
    EXPECT_EQ(rig.app->session().history().undo.size(), 1u);

    rig.shell.frame([&](gui::Context& ctx) { rig.app->apply_command(cmd::Undo{}, ctx); });
    EXPECT_EQ(rig.app->session().project().notes, before.notes);
    EXPECT_FALSE(rig.app->session().can_undo());
}

// The visible part of the roll's note grid: the scroll area above the velocity lane.
Rect visible_grid(const gui::Context& ctx) {
    const gui::AccessTree& access = ctx.accessibility();
    const gui::AccessNode* lane = access.find(gui::AccessRole::Canvas, "Velocity");
    if (lane == nullptr) return Rect::nothing();
    // The score can have scroll areas too. Of those that end above the velocity lane, within half
    // a pixel, the one reaching lowest is the grid just above it. Without a lane the result is
    // Rect::nothing().
    Rect best = Rect::nothing();
    for (const gui::AccessNode& n : access.nodes())
        if (n.role == gui::AccessRole::ScrollArea && n.rect.max.y <= lane->rect.min.y + 0.5f &&
            (best == Rect::nothing() || n.rect.max.y > best.max.y))
            best = n.rect;
    return best;
}

// Drawing selects the new note, and the note inspector opens over the score: the roll under the
// pointer stays where it was, so notes drawn at one pointer height keep one pitch.
TEST(ScoreAndRollInTheShell, FourNotesDrawnAtOnePointerHeightHaveOnePitch) {
  // The score divider raised (the inspector then takes its row from a small score panel); the
  // demo's notes leave no free row in the smallest window's few visible rows.
  // With an output that fails, the first stroke's audition puts the error strip above the
  // panes while the stroke is drawn.
  for (const auto& [demo, size, raise, fails] :
       {std::tuple{true, Vec2{1440.0f, 900.0f}, 0.0f, false}, std::tuple{true, Vec2{1440.0f, 900.0f}, 300.0f, false},
        std::tuple{true, Vec2{1440.0f, 900.0f}, 0.0f, true}, std::tuple{false, Vec2{1440.0f, 900.0f}, 0.0f, true},
        std::tuple{false, Vec2{990.0f, 690.0f}, 0.0f, false}, std::tuple{false, Vec2{990.0f, 690.0f}, 0.0f, true}}) {
    SCOPED_TRACE(::testing::Message() << (demo ? "the demo study" : "an empty document") << " at " << size.x
                                      << " x " << size.y << ", divider raised by " << raise << " px"
                                      << (fails ? ", the output failing" : ""));
    ShellRig rig(demo, size, fails ? failing_output() : TransportServices{});
    if (raise > 0.0f) {
        const gui::AccessNode* strip = rig.shell.context().accessibility().find(gui::WidgetId::from_key("velm-keyboard"));
        ASSERT_NE(strip, nullptr);
        const Vec2 from{strip->rect.center().x, strip->rect.max.y + 4.0f};
        rig.move(from);
        rig.button(true);
        // Dragged in five steps of 60 px. The way up is longer than the panel can shrink, so the
        // fraction stops exactly at its minimum of 0.35.
        for (int i = 1; i <= 5; ++i) rig.move(from - Vec2{0.0f, raise * static_cast<float>(i) / 5.0f});
        rig.button(false);
        rig.frame();
        ASSERT_EQ(rig.app->view().score_fraction, 0.35f) << "the score panel at its smallest";
    }
    const gui::AccessNode* draw = rig.shell.context().accessibility().find_label("Draw");
    ASSERT_NE(draw, nullptr);
    rig.move(draw->rect.center());
    rig.button(true);
    rig.button(false);
    ASSERT_EQ(rig.app->view().roll.tool, pr::Tool::Draw);
    // Nothing is selected, so the inspector is still closed and has to open during the strokes,
    // which is the shift this test is about.
    ASSERT_TRUE(rig.app->selection().empty());

    // Measured once, before the first stroke. The strokes reuse these positions on purpose: if the
    // roll moved under the pointer, the later notes would get another pitch.
    const Rect grid = visible_grid(rig.shell.context());
    const project::Project before = rig.app->session().project();
    const float row = rig.app->view().roll.row_height;
    ASSERT_GT(grid.height(), 2.0f * row);
    const std::vector<Rect> bodies =
        note_bodies(rig.shell.context(), before, row, rig.app->view().appearance == Appearance::Dark);
    // Four strokes of 24 px, in a row that no painted note crosses, nearest the grid's middle.
    std::vector<float> xs;
    for (int k = 0; k < 4; ++k) xs.push_back(grid.min.x + grid.width() * (0.3f + 0.15f * static_cast<float>(k)));
    // The box spans the 24 px stroke with 2 px to spare on both sides, and a row above and below,
    // so no stroke starts on or runs into a painted note.
    const auto clear = [&](float at) {
        for (const float x : xs)
            for (const Rect& b : bodies)
                if (b.intersects(Rect{{x - 2.0f, at - row}, {x + 26.0f, at + row}})) return false;
        return true;
    };
    float y = grid.center().y;
    // Searches outwards from the middle a row at a time, above before below, and stays two rows
    // away from the edges. With 10 px rows and a 200 px grid, d runs from 0 to 70. In a grid of
    // four rows or fewer the loop does not run, and the middle itself has to be clear.
    for (float d = 0.0f; d < grid.height() / 2.0f - 2.0f * row; d += row) {
        if (clear(grid.center().y - d)) {
            y = grid.center().y - d;
            break;
        }
        if (clear(grid.center().y + d)) {
            y = grid.center().y + d;
            break;
        }
    }
    ASSERT_TRUE(clear(y)) << bodies.size() << " notes painted in " << grid.min.y << ".." << grid.max.y;

    for (const float x : xs) {
        rig.move({x, y});
        rig.button(true);
        for (int i = 1; i <= 4; ++i) rig.move({x + 6.0f * static_cast<float>(i), y});
        rig.button(false);
        // One more frame after the release, so that the layout has taken in the new selection
        // before the next stroke.
        rig.frame();
    }
    std::vector<project::Note> drawn;
    for (const project::Note& n : rig.app->session().project().notes)
        if (before.note_by_id(n.id) == nullptr) drawn.push_back(n);
    ASSERT_EQ(drawn.size(), 4u);
    for (const project::Note& n : drawn) EXPECT_EQ(int{n.pitch}, int{drawn[0].pitch}) << "note " << n.id;
    EXPECT_FALSE(rig.app->selection().empty()) << "the inspector's note";
    // The error strip must be there exactly when the output fails, which also proves that the
    // failing cases really had the panes pushed down.
    EXPECT_EQ(rig.shell.context().accessibility().find_label("Playback failed.") != nullptr, fails);
  }
}

// Presses the roll's Draw tool and paints one 24 px note at the middle of the visible grid; the
// new notes, or nothing when there is no Draw tool.
std::optional<std::vector<project::Note>> draw_one_note(ShellRig& rig) {
    const gui::AccessNode* draw = rig.shell.context().accessibility().find_label("Draw");
    if (draw == nullptr) return std::nullopt;
    rig.move(draw->rect.center());
    rig.button(true);
    rig.button(false);
    const Rect grid = visible_grid(rig.shell.context());
    const project::Project before = rig.app->session().project();
    // No free row is looked for here, so this suits an empty document, where the stroke cannot
    // meet a note.
    const Vec2 at{grid.min.x + 0.4f * grid.width(), grid.center().y};
    rig.move(at);
    rig.button(true);
    for (int i = 1; i <= 4; ++i) rig.move(at + Vec2{6.0f * static_cast<float>(i), 0.0f});
    rig.button(false);
    rig.frame();
    std::vector<project::Note> drawn;
    for (const project::Note& n : rig.app->session().project().notes)
        if (before.note_by_id(n.id) == nullptr) drawn.push_back(n);
    return drawn;
}

// The mixer's faders, by the accessibility tree.
std::vector<Rect> faders(const gui::Context& ctx) {
    std::vector<Rect> out;
    for (const gui::AccessNode& n : ctx.accessibility().nodes())
        if (n.role == gui::AccessRole::Slider &&
            (n.label == "Original" || n.label == "Synth" || n.label == "Click" || n.label == "Master"))
            out.push_back(n.rect);
    return out;
}

// At the smallest window, and with the score divider dragged 150 px down, the roll keeps its
// tool strip and Draw paints a note; the faders keep well above their 20 px floor.
TEST(ScoreAndRollInTheShell, AtTheSmallestWindowAndUnderALowDividerDrawWorks) {
    struct Layout {
        const char* what;
        Vec2 size;
        float divider_drop;
    };
    for (const Layout& c : {Layout{"990 x 690", {990.0f, 690.0f}, 0.0f},
                            Layout{"divider 150 px down", {1440.0f, 900.0f}, 150.0f}}) {
        SCOPED_TRACE(c.what);
        ShellRig rig(false, c.size);
        if (c.divider_drop > 0.0f) {
            // The divider lies just below the score panel, whose last row is the keyboard strip.
            const gui::AccessNode* strip =
                rig.shell.context().accessibility().find(gui::WidgetId::from_key("velm-keyboard"));
            ASSERT_NE(strip, nullptr);
            const Vec2 from{strip->rect.center().x, strip->rect.max.y + 4.0f};
            rig.move(from);
            rig.button(true);
            // Five steps of 30 px, downwards this time, which takes room from the roll and the
            // mixer.
            for (int i = 1; i <= 5; ++i) rig.move(from + Vec2{0.0f, c.divider_drop * static_cast<float>(i) / 5.0f});
            rig.button(false);
            rig.frame();
            EXPECT_GT(rig.app->view().score_fraction, 0.57f) << "the divider moved down";
        }
        const auto drawn = draw_one_note(rig);
        // A missing Draw tool is told apart from a stroke that painted nothing: the first gives no
        // value, the second an empty list.
        ASSERT_TRUE(drawn.has_value()) << "no Draw tool";
        EXPECT_EQ(drawn->size(), 1u);
        const std::vector<Rect> strips = faders(rig.shell.context());
        // Fixes the number of faders first, since the height check would pass on an empty list.
        ASSERT_EQ(strips.size(), 4u);
        for (const Rect& f : strips) EXPECT_GE(f.height(), 60.0f);
    }
}

}  // namespace
}  // namespace velmora::app
