/*
 * Tests the start screen, the demo study, and the about and shortcuts dialogs, first through the
 * functions that map a decision to a result and then by clicking in a harness. DialogRig draws one
 * dialog per frame and commits the view state and commands from the pass that is kept, so a test
 * clicks, runs one frame and reads the commands before the next frame replaces them. Where the
 * application itself must react, as with unsaved changes, AppFixture takes the place of the rig.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app_fixture.hpp"
#include "command_print.hpp"
#include "velmora/app/state/theme_sync.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/app/views/workspace/start_screen.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "workspace_fixture.hpp"
#include "velmora/kit/dialogs/texts.hpp"
#include "velmora/window/desktop.hpp"

namespace velmora::app {
namespace {

using kit::StartupDecision;
using kit::i18n::Language;

// The byte 0xE9 is an accented e in Latin-1, but in UTF-8 it opens a longer sequence that the
// following dot breaks off, so the path is not valid UTF-8. Adding it as a char keeps the byte
// exactly as written.
const std::string kLatin1Name = std::string("/home/pianist/Songs/caf") + char(0xE9) + ".wav";

// Three entries of which two can be shown as text. The modes differ so that a test can tell
// whether the mode was taken from the entry.
std::vector<RecentEntry> three_recent() {
    return {{"/home/pianist/Songs/Clair de lune.wav", RecordingMode::Song},
            {kLatin1Name, RecordingMode::Song},
            {"/home/pianist/Takes/warm-up.mid", RecordingMode::Keyboard}};
}

// One of the product's dialogs alone over a harness, committing the view only for shown passes.
struct DialogRig {
    // The context points at the rig's own list, so changing `recent` shows in the next frame and
    // the rig has to stay where it was built.
    DialogRig() {
        workspace::test::install_fixed_fonts(h.ctx());
        gui::ViewportInfo info;
        info.content_rect = gui::Rect::from_min_size({}, {1200.0f, 800.0f});
        h.viewport(info);
        vc.recent = &recent;
    }
    // Hands the body a copy of the view and an empty command list and takes both over at the end.
    // `commands` therefore holds the last kept pass and does not add up over frames.
    template <class Body>
    void frame(Body body) {
        h.frame([&](gui::Context& ctx) {
            theme::sync_frame(view.appearance, ctx);
            ViewState copy = view;
            std::vector<WorkspaceCommand> pass;
            body(ctx, copy, pass);
            // A pass about to be discarded is drawn again, so its changes are dropped here;
            // otherwise the repeated pass would start from a view already changed.
            if (ctx.will_discard()) return;
            view = std::move(copy);
            commands = std::move(pass);
        });
    }
    void start_frames(int n = 1) {
        for (int i = 0; i < n; ++i)
            frame([&](gui::Context& ctx, ViewState& v, auto& out) { start_screen::show(ctx, vc, v, out); });
    }
    void about_frames(int n = 1) {
        // The same call serves the about and the shortcuts dialog; the flags in the view state
        // decide which one appears.
        for (int i = 0; i < n; ++i) frame([&](gui::Context& ctx, ViewState& v, auto&) { about_dialog::show(ctx, v); });
    }
    void click(std::string_view label) {
        const gui::AccessNode* n = h.find(label);
        // A failed ASSERT leaves this function but not the calling test, which goes on without the
        // click.
        ASSERT_NE(n, nullptr) << label;
        h.click(n->rect.center());
    }

    gui::testing::Harness h;
    std::vector<RecentEntry> recent = three_recent();
    ViewState view = ViewState::create(Appearance::Dark, Language::English);
    ViewContext vc;
    std::vector<WorkspaceCommand> commands;
};

// Tag 1 carries the key of a tile, 2 the path of a recent row, 4 is the demo and 5 the blank
// start. The second part of an outcome says whether the screen closes, and an empty outcome means
// no command and a screen that stays. For a recent row the mode comes from the matching entry,
// since the decision holds just the path.
TEST(StartScreen, OutcomeToCommand) {
    const std::vector<RecentEntry> recent = three_recent();
    using O = start_screen::Outcome;
    struct Case {
        StartupDecision decision;
        O expected;
    };
    const Case cases[] = {
        {{1, "song"}, {cmd::OpenFileDialog{OpenKind::Song}, true}},
        {{1, "project"}, {cmd::OpenFileDialog{OpenKind::Bundle}, true}},
        {{1, "keyboard"}, {cmd::OpenFileDialog{OpenKind::Keyboard}, true}},
        {{1, "other"}, {}},
        {{2, "/home/pianist/Takes/warm-up.mid"},
         {cmd::RequestAction{action::Open{"/home/pianist/Takes/warm-up.mid", RecordingMode::Keyboard}}, true}},
        {{2, "/home/pianist/Songs/Clair de lune.wav"},
         {cmd::RequestAction{action::Open{"/home/pianist/Songs/Clair de lune.wav", RecordingMode::Song}}, true}},
        {{2, "/nowhere/gone.wav"}, {}},  // no entry equals the row: the screen stays
        {{3, {}}, {}},                   // Clear
        {{4, {}}, {cmd::RequestAction{action::Demo{}}, true}},
        {{5, {}}, {std::nullopt, true}},  // blank start: the untitled document stays
        {{0, {}}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(start_screen::outcome(c.decision, recent), c.expected) << int(c.decision.tag) << c.decision.payload;
}

TEST(StartScreen, RecentTextsLeaveOutNonUtf8Paths) {
    const std::vector<RecentEntry> recent = three_recent();
    // The entry that is not valid UTF-8 drops out and the other two keep their order.
    EXPECT_EQ(start_screen::recent_texts(recent),
              (std::vector<std::string>{"/home/pianist/Songs/Clair de lune.wav", "/home/pianist/Takes/warm-up.mid"}));
    EXPECT_TRUE(start_screen::recent_texts({}).empty());
    const kit::StartupDialog d = start_screen::dialog(Language::English, recent);
    EXPECT_EQ(d.recent.size(), 2u);
    // Stops before the indexed reads below if the number of tiles changes.
    ASSERT_EQ(d.actions.size(), 2u);
    EXPECT_EQ(d.actions[0].key, "song");
    EXPECT_TRUE(d.actions[0].emphasis);
    EXPECT_EQ(d.actions[0].icon, 57);
    EXPECT_EQ(d.actions[1].key, "project");
    EXPECT_FALSE(d.actions[1].emphasis);
    EXPECT_EQ(d.actions[1].icon, 51);
    EXPECT_FALSE(d.actions[0].description.has_value());
}

TEST(StartScreen, ChoicesThroughTheDialog) {
    // A tile, a recent row, the demo and the blank start, each on a fresh screen.
    struct Case {
        std::string label;
        std::vector<WorkspaceCommand> expected;
    };
    const Case cases[] = {
        {std::string(product_text(Language::English, "file.open_song")), {cmd::OpenFileDialog{OpenKind::Song}}},
        {std::string(product_text(Language::English, "file.open_project")), {cmd::OpenFileDialog{OpenKind::Bundle}}},
        {std::string(product_text(Language::English, "start.demo")), {cmd::RequestAction{action::Demo{}}}},
        {std::string(product_text(Language::English, "action.close")), {}},
    };
    for (const Case& c : cases) {
        // The screen closes after a choice, so each label needs a rig of its own.
        DialogRig r;
        r.start_frames(3);
        ASSERT_TRUE(r.view.start_screen_open);
        r.click(c.label);
        // This frame takes up the click. The commands are compared before the next frame, which
        // would replace them with an empty list.
        r.start_frames();
        EXPECT_EQ(r.commands, c.expected) << c.label;
        // For the blank start this flag is the whole result, as it sends no command.
        EXPECT_FALSE(r.view.start_screen_open) << c.label;
        r.start_frames();
        EXPECT_EQ(r.h.find(c.label), nullptr) << "the screen is gone: " << c.label;
    }
}

// Without the separation model the screen offers the keyboard recording first; a click on it
// asks for a keyboard take.
TEST(StartScreen, WithoutTheSeparationModelTheKeyboardRecordingComesFirst) {
    // The last argument says whether the separation model is there. With false the keyboard tile
    // takes the place and the emphasis of the song tile.
    const kit::StartupDialog d = start_screen::dialog(Language::English, three_recent(), false);
    ASSERT_EQ(d.actions.size(), 2u);
    EXPECT_EQ(d.actions[0].key, "keyboard");
    EXPECT_TRUE(d.actions[0].emphasis);
    EXPECT_EQ(d.actions[1].key, "project");

    DialogRig r;
    const SeparationModel missing = test::AppFixture::separation(false);
    // The context keeps a pointer, so `missing` has to last through the frames below.
    r.vc.separation = &missing;
    r.start_frames(3);
    // The song tile must be gone, not merely moved behind the keyboard tile.
    EXPECT_EQ(r.h.find(product_text(Language::English, "file.open_song")), nullptr);
    r.click(product_text(Language::English, "start.open_keyboard"));
    r.start_frames();
    EXPECT_EQ(r.commands, (std::vector<WorkspaceCommand>{cmd::OpenFileDialog{OpenKind::Keyboard}}));
    EXPECT_FALSE(r.view.start_screen_open);
}

TEST(StartScreen, RecentRowOpensWithItsMode) {
    DialogRig r;
    r.start_frames(3);
    // The row shows the file name; the non-UTF-8 entry has no row.
    const gui::AccessNode* row = nullptr;
    // Goes through the whole tree, so the entry that cannot be shown is looked for in labels of
    // every kind.
    for (const gui::AccessNode& n : r.h.tree().nodes()) {
        EXPECT_EQ(n.label.find("caf"), std::string::npos) << n.label;
        if (n.label.find("warm-up.mid") != std::string::npos) row = &n;
    }
    ASSERT_NE(row, nullptr);
    // The node is used before another frame runs, while the tree it was found in is still the
    // current one.
    r.h.click(row->rect.center());
    r.start_frames();
    // The row shows a file name, yet the command carries the full path and the entry's own mode.
    EXPECT_EQ(r.commands, (std::vector<WorkspaceCommand>{cmd::RequestAction{
                              action::Open{"/home/pianist/Takes/warm-up.mid", RecordingMode::Keyboard}}}));
    // The unshown entry stays in the list.
    EXPECT_EQ(r.recent.size(), 3u);
}

TEST(StartScreen, EmptyRecentListStillOffersTilesAndDemo) {
    DialogRig r;
    // Clears the list the context points to, so the screen sees an empty list and not a missing
    // one.
    r.recent.clear();
    r.start_frames(3);
    EXPECT_NE(r.h.find(product_text(Language::English, "file.open_song")), nullptr);
    EXPECT_NE(r.h.find(product_text(Language::English, "file.open_project")), nullptr);
    EXPECT_NE(r.h.find(product_text(Language::English, "start.demo")), nullptr);
}

TEST(DemoStudy, BarsNotesAndChords) {
    const engine::Session s = demo::build_study("Demo");
    const project::Project& p = s.project();
    EXPECT_EQ(p.title, "Demo");
    EXPECT_FALSE(s.has_recording());
    // Eight bars of nine notes each make the 72, and eight bars of 3840 ticks the end tick of
    // 30720.
    ASSERT_EQ(p.notes.size(), 72u);
    EXPECT_EQ(p.notes.front().start, 0u);
    EXPECT_EQ(p.end_tick, 30720u);
    EXPECT_FLOAT_EQ(p.clock.bpm_at(0), 104.0f);
    // A multiset ignores the order of the notes but keeps repeats, such as the two 72s in the
    // first bar.
    const std::multiset<int> bars[8] = {
        {36, 48, 60, 64, 67, 72, 76, 74, 72}, {33, 45, 60, 64, 69, 81, 76, 74, 72},
        {41, 53, 60, 65, 69, 77, 76, 72, 69}, {43, 55, 59, 62, 67, 79, 74, 71, 74},
        {40, 52, 59, 64, 67, 76, 79, 76, 74}, {33, 45, 60, 64, 69, 72, 76, 81, 84},
        {41, 53, 60, 65, 69, 81, 77, 74, 77}, {36, 48, 60, 64, 67, 76, 74, 72, 72},
    };
    // Bar k takes the notes that start from k * 3840 up to, but not including, the next bar: the
    // second bar is 3840 to 7679. A note counts where it starts, however long it sounds.
    for (std::uint64_t k = 0; k < 8; ++k) {
        std::multiset<int> got;
        for (const project::Note& n : p.notes)
            if (n.start >= k * 3840 && n.start < (k + 1) * 3840) got.insert(n.pitch);
        EXPECT_EQ(got, bars[k]) << "bar " << k + 1;
    }
    EXPECT_FALSE(p.chords.empty());
    EXPECT_EQ(p.chords.front().label, "C");
    ASSERT_TRUE(p.key.has_value());
    // The key finder hears the relative minor of the C major study (same signature).
    EXPECT_EQ(p.key->fifths, 0);

    // The untitled document is the opposite case: it has a title but no notes, and the title alone
    // does not count as content.
    const engine::Session blank = Document::new_untitled("Untitled");
    EXPECT_EQ(blank.project().title, "Untitled");
    EXPECT_TRUE(blank.project().notes.empty());
    EXPECT_FALSE(blank.has_content());
}

TEST(DemoStudy, OpensClean) {
    test::AppFixture f;
    // The 72 notes come from opening, not from an edit, so the document must not be marked as
    // changed. The command also closes the start screen.
    f.apply({cmd::RequestAction{action::Demo{}}});
    EXPECT_EQ(f.app->session().project().notes.size(), 72u);
    EXPECT_FALSE(f.app->dirty());
    EXPECT_FALSE(f.app->view().start_screen_open);
}

TEST(DemoStudy, UnsavedChangesAreAskedAboutFirst) {
    test::AppFixture f;
    // Passing a copy of the same project is enough to mark the document as changed; it still has
    // no notes, which the check on the empty list below relies on.
    f.app->after_edit(std::make_shared<const project::Project>(f.app->session().project()));
    ASSERT_TRUE(f.app->dirty());
    f.apply({cmd::RequestAction{action::Demo{}}});
    // The demo is held back as the pending action, and the session stays as it was until
    // ContinuePending carries it out.
    EXPECT_EQ(f.app->pending(), PendingAction(action::Demo{}));
    EXPECT_TRUE(f.app->session().project().notes.empty());
    f.apply({cmd::ContinuePending{}});
    EXPECT_EQ(f.app->session().project().notes.size(), 72u);
    // Going on gives up the marked changes, so the mark must be gone along with the old document.
    EXPECT_FALSE(f.app->dirty());
}

TEST(AboutDialog, OutcomeMapping) {
    struct Case {
        kit::AboutDecision decision;
        bool about, shortcuts;
    };
    // Decision 1 closes the dialog and 3 closes it and opens the shortcuts. The other four leave
    // both flags as they were, so copying or following a link does not close the dialog.
    for (const Case c : {Case{0, true, false}, Case{1, false, false}, Case{2, true, false}, Case{3, false, true},
                         Case{4, true, false}, Case{5, true, false}}) {
        ViewState v;
        v.about_open = true;
        about_dialog::apply_outcome(c.decision, v);
        EXPECT_EQ(v.about_open, c.about) << int(c.decision);
        EXPECT_EQ(v.shortcuts_open, c.shortcuts) << int(c.decision);
    }
}

TEST(AboutDialog, CopyInfoLinksAndHandOver) {
    DialogRig r;
    r.view.about_open = true;
    r.about_frames(3);
    const kit::dialogs::DialogTexts& texts = kit::dialogs::texts(r.h.ctx());
    r.click(texts.copy_info);
    r.about_frames();
    // The expected text is built by the kit's own function from the same dialog data, so the test
    // does not repeat its wording.
    const std::string info = kit::dialogs::copy_info_text(about_dialog::dialog(Language::English), texts);
    EXPECT_EQ(r.h.sinks().clipboard, std::optional<std::string>(info));
    EXPECT_NE(info.find(kit::dialogs::platform_text()), std::string::npos);
    EXPECT_TRUE(r.view.about_open);

    r.about_frames(2);
    r.click(texts.website);
    r.about_frames();
    // The harness records the address in its sink, so no browser is started.
    EXPECT_EQ(r.h.sinks().opened_urls, (std::vector<std::string>{std::string(kit::dialogs::kWebsiteAddress)}));
    // The window shell hands the address to its opener as one argument of its own.
    const auto argv = window::open_web_page_command(kit::dialogs::kWebsiteAddress);
    ASSERT_TRUE(argv.has_value());
    // The address must be the last argument, whole and unchanged.
    EXPECT_EQ(argv->back(), kit::dialogs::kWebsiteAddress);

    r.about_frames(2);
    r.click(texts.shortcuts);
    r.about_frames();
    // The two flags change together, so the shortcuts dialog takes over from this one instead of
    // opening on top of it.
    EXPECT_FALSE(r.view.about_open);
    EXPECT_TRUE(r.view.shortcuts_open);
    r.about_frames(3);
    EXPECT_NE(r.h.find(texts.shortcuts_title), nullptr);
}

TEST(ShortcutsContent, NineRowsWithLinuxKeys) {
    const std::vector<kit::ShortcutCategory> groups = about_dialog::shortcut_groups(Language::English);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].title, product_text(Language::English, "help.group_playback"));
    EXPECT_EQ(groups[0].icon, 104);
    EXPECT_EQ(groups[1].icon, 115);
    // Joins the rows of both groups into one list. The first group has four rows, so index 4 is
    // the first row of the second group, the same row that is read as categories[1].rows[0] below.
    std::vector<std::string> keys;
    std::vector<std::string> labels;
    for (const kit::ShortcutCategory& g : groups)
        for (const kit::ShortcutRow& row : g.rows) {
            keys.emplace_back(row.keys);
            labels.emplace_back(row.label);
        }
    EXPECT_EQ(keys, (std::vector<std::string>{"Space", "A / B / L", "Shift + Drag", "Ctrl + Wheel", "Ctrl + O",
                                              "Ctrl + S", "Ctrl + Z", "K", "C"}));
    EXPECT_EQ(labels[4], product_text(Language::English, "file.open"));
    EXPECT_EQ(labels[8], product_text(Language::English, "help.toggle_chords"));
    // The kit shows them as written, all nine.
    const kit::ShortcutFilter shown = kit::ShortcutsDialog::filter(groups, "", std::nullopt);
    EXPECT_EQ(shown.matched, 9u);
    EXPECT_EQ(shown.categories[1].rows[0].keys, "Ctrl + O");
    // Of the two names for the modifier the one for Linux is kept: "Ctrl / ⌘ + Z" becomes "Ctrl +
    // Z".
    EXPECT_EQ(about_dialog::platform_keys("Ctrl / ⌘ + Z"), "Ctrl + Z");
}

TEST(ShortcutsContent, DialogClosesItsFlag) {
    DialogRig r;
    r.view.shortcuts_open = true;
    r.about_frames(3);
    EXPECT_NE(r.h.find(product_text(Language::English, "help.loop_wave")), nullptr);
    // Escape has to clear the flag in the view state; were it left set, the dialog would be drawn
    // again in the next frame.
    r.h.key(gui::Key::Escape);
    r.about_frames(2);
    EXPECT_FALSE(r.view.shortcuts_open);
}

}  // namespace
}  // namespace velmora::app
