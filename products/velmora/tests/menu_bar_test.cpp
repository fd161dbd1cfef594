// The application's menus: the enablement table, and scripted frames over the real bar in
// the kit title bar (clicks, keys, recent rows, radio rows, discarded passes).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "app_fixture.hpp"
#include "menu_host.hpp"
#include "velmora/app/text/catalog.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/kit/i18n/window.hpp"

namespace {

using namespace velmora;
using namespace velmora::app;
using gui::AccessRole;
using gui::Key;
using menu_bar::Inputs;
using menu_bar::Row;

// Every item row by key (labels for rows without one), across the roots.
std::map<std::string, Row> rows_by_key(const Inputs& in, const ViewState& view) {
    std::map<std::string, Row> out;
    // A later row with the same key replaces an earlier one, so the map holds each row only while
    // keys are unique across the root menus.
    for (const menu_bar::Menu& m : menu_bar::root_menus(in, view))
        for (const Row& r : m.rows)
            if (r.kind != Row::Kind::Separator) out[r.key] = r;
    return out;
}

// Each case lists only the rows whose state it is about. The lookups use at(), which throws for a
// key that is not there, so a row that vanished fails the test as well as one in the wrong state.
TEST(MenuEnablement, RowsFollowJobNotesContentHistoryAndTransport) {
    struct Case {
        const char* name;
        Inputs in;
        std::vector<std::string> enabled;
        std::vector<std::string> disabled;
    };
    Inputs empty;  // idle, empty project
    Inputs notes;
    notes.has_notes = notes.has_content = notes.can_undo = true;
    // Copied from the notes case and given a redo step, so that nothing but the running job can
    // explain why export, undo, redo and chord detection are disabled. Playback rows stay enabled
    // during a job.
    Inputs busy = notes;
    busy.idle = false;
    busy.can_redo = true;
    // Separates content from notes: a recording alone is enough to play and to set loop points,
    // but not to export MIDI or detect chords.
    Inputs audio;  // a recording without notes
    audio.has_content = true;
    // Rows that depend on none of the inputs; they are checked in each of the four cases, also
    // while a job runs.
    const std::vector<std::string> always{"settings.title", "harmony.on_score", "view.keyboard_menu", "score.follow",
                                          "help.shortcuts", "about.menu", "menu.appearance", "menu.language"};
    const Case cases[] = {
        {"empty",
         empty,
         {"file.new", "file.open_song_menu", "file.open_stem_menu", "file.open_midi_menu", "file.open_project_menu",
          "start.demo", "file.save", "file.save_as", "harmony.edit_at_playhead"},
         {"file.export_pdf", "file.export_midi", "file.export_musicxml", "action.undo", "action.redo", "harmony.detect",
          "transport.play", "transport.loop", "transport.loop_start", "transport.loop_end", "transport.loop_clear"}},
        {"notes",
         notes,
         {"file.export_pdf", "file.export_midi", "file.export_musicxml", "action.undo", "harmony.detect",
          "transport.play", "transport.loop_clear"},
         {"action.redo"}},
        {"job running",
         busy,
         {"transport.play", "transport.loop"},
         {"file.new", "file.open_project_menu", "start.demo", "file.save", "file.save_as", "file.export_pdf",
          "action.undo", "action.redo", "harmony.detect", "harmony.edit_at_playhead"}},
        {"audio only", audio, {"transport.play", "transport.loop_end"}, {"file.export_midi", "harmony.detect"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = rows_by_key(c.in, ViewState{});
        for (const std::string& k : c.enabled) EXPECT_TRUE(rows.at(k).enabled) << k;
        for (const std::string& k : c.disabled) EXPECT_FALSE(rows.at(k).enabled) << k;
        for (const std::string& k : always) EXPECT_TRUE(rows.at(k).enabled) << k;
        // None of the four inputs carries recent files, so the parent row has to be absent and not
        // merely disabled.
        EXPECT_FALSE(rows.count("file.recent")) << "no Recent row without recent files";
        // Only Settings shows a shortcut.
        for (const auto& [k, r] : rows) EXPECT_EQ(r.shortcut.has_value(), k == "settings.title") << k;
    }
}

// Without the separation model the song row is disabled and names the missing model; the
// keyboard row stays; with the model no row carries a hint.
TEST(MenuEnablement, WithoutTheSeparationModelTheSongRowIsDisabledWithItsHint) {
    // Inputs keeps only a pointer to the model, so both objects have to live as long as the rows
    // are being built from it.
    const SeparationModel missing = test::AppFixture::separation(false);
    const SeparationModel found = test::AppFixture::separation(true);
    Inputs in;
    in.separation = &missing;
    auto rows = rows_by_key(in, ViewState{});
    EXPECT_FALSE(rows.at("file.open_song_menu").enabled);
    EXPECT_EQ(rows.at("file.open_song_menu").disabled_hint, missing.missing_hint(kit::i18n::Language::English));
    // The equality above would also hold for two empty strings; looking for the model's file name
    // proves that the hint says something.
    EXPECT_NE(rows.at("file.open_song_menu").disabled_hint.find("htdemucs_6s_fp16weights.onnx"), std::string::npos);
    EXPECT_TRUE(rows.at("file.open_stem_menu").enabled);
    // Only the pointer changes between the two halves, so the row's new state comes from the model
    // alone. The rows are built again because the map holds copies.
    in.separation = &found;
    rows = rows_by_key(in, ViewState{});
    EXPECT_TRUE(rows.at("file.open_song_menu").enabled);
    for (const auto& [k, r] : rows) EXPECT_TRUE(r.disabled_hint.empty()) << k;
}

// The play and pause rows share one place: while playing, the play key is absent from the menu,
// not disabled. The loop rows carry the playhead inside their command, so 2.5 has to come back in
// both SetLoopStart and SetLoopEnd. The check marks are read from the view, not from the inputs.
TEST(MenuEnablement, PlayingFlipsTheFirstRowAndChecksFollowTheView) {
    Inputs in;
    in.has_content = true;
    in.playing = true;
    in.playhead = 2.5;
    ViewState view;
    view.score_chords_shown = false;
    view.live_keyboard_shown = true;
    view.score_follows_playback = false;
    auto rows = rows_by_key(in, view);
    EXPECT_FALSE(rows.count("transport.play"));
    EXPECT_EQ(rows.at("transport.pause").command, WorkspaceCommand(cmd::Pause{}));
    EXPECT_EQ(rows.at("transport.loop_start").command, WorkspaceCommand(cmd::SetLoopStart{2.5}));
    EXPECT_EQ(rows.at("transport.loop_end").command, WorkspaceCommand(cmd::SetLoopEnd{2.5}));
    EXPECT_FALSE(rows.at("harmony.on_score").checked);
    EXPECT_TRUE(rows.at("view.keyboard_menu").checked);
    EXPECT_FALSE(rows.at("score.follow").checked);
    // The view stays as it was; stopping alone brings the play row back.
    in.playing = false;
    rows = rows_by_key(in, view);
    EXPECT_EQ(rows.at("transport.play").command, WorkspaceCommand(cmd::Play{}));
    EXPECT_EQ(rows.at("transport.play").label, "Play");
}

// Nine entries go in, with even numbers opened as songs and odd ones as keyboard recordings.
// inputs_of() keeps the first seven, so take0.wav to take6.wav remain in their given order, and
// each row's command has to carry the path and mode of its own entry.
TEST(MenuRecent, LabelsOrderLimitAndModes) {
    Inputs in;
    for (int i = 0; i < 9; ++i)
        in.recent.push_back({"/music/take" + std::to_string(i) + ".wav", i % 2 ? RecordingMode::Keyboard : RecordingMode::Song});
    // The full list is kept apart because in.recent is overwritten with the shortened one, and the
    // rows are compared with the full list below. The context only points to it.
    std::vector<RecentEntry> all = in.recent;
    ViewContext vc;
    vc.recent = &all;
    in.recent = menu_bar::inputs_of(vc).recent;
    ASSERT_EQ(in.recent.size(), 7u);
    const auto rows = menu_bar::submenu_rows(menu_bar::Submenu::Recent, in, ViewState{});
    ASSERT_EQ(rows.size(), 7u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].label, "take" + std::to_string(i) + ".wav");
        EXPECT_EQ(rows[i].icon, 197);
        EXPECT_EQ(rows[i].command, WorkspaceCommand(cmd::RequestAction{action::Open{all[i].path, all[i].mode}}));
    }
    // A running job disables the entries of the submenu, while the parent row stays in the menu.
    in.idle = false;
    EXPECT_FALSE(menu_bar::submenu_rows(menu_bar::Submenu::Recent, in, ViewState{})[0].enabled);
    EXPECT_TRUE(rows_by_key(in, ViewState{}).count("file.recent"));

    // The label is the part after the last slash, so a path ending in a slash gives an empty one.
    // Valid UTF-8 passes unchanged, and each invalid byte becomes one U+FFFD: the two bytes FF FE
    // turn into two replacement characters of three bytes each.
    const struct {
        std::string path;
        std::string label;
    } labels[] = {
        {"/a/b/song.flac", "song.flac"},
        {"/a/b/", ""},  // no file name
        {std::string("/x/caf\xC3\xA9.mid"), "caf\xC3\xA9.mid"},
        {std::string("/x/bad\xFF\xFE.mid"), "bad\xEF\xBF\xBD\xEF\xBF\xBD.mid"},
    };
    for (const auto& c : labels) EXPECT_EQ(menu_bar::recent_label(c.path), c.label) << c.path;
}

// Radio rows compare their own value with the one in the view, so at most one of them is checked.
// With the language not set, no language row is checked, yet the labels still come out in English,
// as "System" shows.
TEST(MenuRadios, AppearanceAndLanguageRowsCheckTheirValue) {
    ViewState view;
    view.appearance = Appearance::Light;
    view.language = kit::i18n::Language::NotSet;
    const auto looks = menu_bar::submenu_rows(menu_bar::Submenu::Appearance, Inputs{}, view);
    ASSERT_EQ(looks.size(), 3u);
    EXPECT_EQ(looks[0].label, "System");
    EXPECT_TRUE(looks[1].checked);
    // The Light row, at index 1, has to be the only one checked.
    EXPECT_FALSE(looks[0].checked || looks[2].checked);
    const auto langs = menu_bar::submenu_rows(menu_bar::Submenu::Language, Inputs{}, view);
    ASSERT_EQ(langs.size(), 10u);
    EXPECT_EQ(langs[1].label, "简体中文");
    EXPECT_EQ(langs[9].label, "Русский");
    for (const Row& r : langs) EXPECT_FALSE(r.checked) << "no language set";
    view.language = kit::i18n::Language::German;
    // Counting from 0, German is row 5. Setting the language checks that row without any other
    // change to the inputs.
    EXPECT_TRUE(menu_bar::submenu_rows(menu_bar::Submenu::Language, Inputs{}, view)[5].checked);
}

// At this project's tempo one second is 1920 ticks, so 0.25 s gives tick 480 and 1.5 s gives 2880.
// 60 s would be tick 115200 and is held to the last tick before the end, 3840 - 1 = 3839. That
// tick still lies inside the Am7 chord, which covers 1920 up to 3840, so its label is found.
TEST(MenuChord, EditAtPlayheadClampsToTheEndAndTakesTheChordLabel) {
    project::Project p = project::Project::create("t");
    p.end_tick = 3840;
    p.chords.push_back({0, 1920, "C", 1.0f});
    p.chords.push_back({1920, 3840, "Am7", 1.0f});
    // The context stores the session's address, so the session has to outlive the activate()
    // calls.
    const engine::Session session(p, {});
    ViewContext vc;
    vc.session = &session;
    Row r;
    r.effect = menu_bar::Effect::ChordAtPlayhead;
    const struct {
        double seconds;
        std::uint64_t tick;
        const char* label;
    } cases[] = {{0.25, 480, "C"}, {1.5, 2880, "Am7"}, {60.0, 3839, "Am7"}};
    for (const auto& c : cases) {
        ViewState view;
        // An old request is put in first, to show that activating the row replaces both its tick
        // and its label instead of keeping what is there.
        view.chord_edit = ChordEditRequest{5, "old"};
        vc.playhead = c.seconds;
        std::vector<WorkspaceCommand> commands;
        menu_bar::activate(r, vc, view, commands);
        ASSERT_TRUE(view.chord_edit.has_value());
        EXPECT_EQ(view.chord_edit->tick, c.tick);
        EXPECT_EQ(view.chord_edit->label, c.label);
        // This row works by writing the view; nothing is sent to the application.
        EXPECT_TRUE(commands.empty());
    }
    // With no chord under the playhead the request is still made, with an empty label. The
    // playhead is still at 60 s from the last case, so the clamped path is taken here too.
    p.chords.clear();
    const engine::Session bare(p, {});
    vc.session = &bare;
    ViewState view;
    std::vector<WorkspaceCommand> commands;
    menu_bar::activate(r, vc, view, commands);
    ASSERT_TRUE(view.chord_edit.has_value());
    EXPECT_EQ(view.chord_edit->label, "");
}

// The real bar in the kit title bar over an application.
struct MenuBarFrames : ::testing::Test {
    // The fixture holds a reference to this page, so it is declared first and thereby destroyed
    // after the fixture.
    test::MenuPage page;
    std::unique_ptr<test::AppFixture> fx;
    // Borrowed from the fixture and set in SetUp(); it must not be used after fx is gone.
    gui::testing::Harness* h = nullptr;

    void SetUp() override {
        fx = std::make_unique<test::AppFixture>(std::ref(page));
        h = &fx->h;
        // Parks the pointer far below the title bar, so that no menu button is hovered when a test
        // begins. The frames that follow fill the accessibility tree, in which the tests look up
        // their widgets.
        h->move_to({1200, 700});
        run(3);
    }
    // Each frame runs the logic step before the UI step. A frame may take more than one pass, and
    // the page records the commands of each pass separately.
    void run(std::size_t n = 1) {
        for (std::size_t i = 0; i < n; ++i) h->frame([&](gui::Context& ctx) {
            fx->app->logic_step(ctx);
            fx->app->ui_step(ctx);
        });
    }
    const gui::AccessNode* node(AccessRole role, std::string_view label) { return h->find(role, label); }
    // A missing node fails the test but does not stop it; the origin is returned so that the
    // caller still has a point to use.
    gui::Vec2 at(AccessRole role, std::string_view label) {
        const gui::AccessNode* n = node(role, label);
        EXPECT_NE(n, nullptr) << label;
        return n ? n->rect.center() : gui::Vec2{};
    }
    bool menu_open() { return gui::popups(h->ctx()).any_open(); }
    // Commands of every pass since the last call, in order.
    std::vector<WorkspaceCommand> take_commands() {
        // The commands of all recorded passes are joined, discarded ones included. A row that
        // emitted its command in two passes of one frame would therefore show up twice, which is
        // what the size checks of 1 rely on. The record is emptied, so calling this before an
        // action drops whatever came earlier.
        std::vector<WorkspaceCommand> all;
        for (auto& p : page.passes) all.insert(all.end(), p.begin(), p.end());
        page.passes.clear();
        return all;
    }
    // Gives an empty string both when nothing has focus and when the focused widget has no node in
    // the tree.
    std::string focused_label() {
        const gui::AccessNode* n = h->tree().find(gui::interaction(h->ctx()).focused());
        return n ? n->label : std::string();
    }
    // Steps down to the row with the arrow keys and presses Enter (the synthetic click).
    void click_row(std::string_view label) {
        // The limit of 20 steps ends the walk when the row is missing or disabled; the assertion
        // after the loop then reports which label had focus instead.
        for (int i = 0; i < 20 && focused_label() != label; ++i) {
            h->key(Key::ArrowDown);
            run();
        }
        // An assertion that fails in a helper leaves only the helper, so the calling test goes on
        // to its own checks.
        ASSERT_EQ(focused_label(), label);
        h->key(Key::Enter);
        run(2);
    }
    // Clicks the button in the bar and lets three frames pass, so that the menu is open and its
    // rows can be found before the caller goes on.
    void open_root(std::string_view root) {
        h->click(at(AccessRole::Button, root));
        run(3);
        ASSERT_TRUE(menu_open()) << root;
    }
};

// Each case opens its menu afresh, activates one row by keyboard and compares the commands of all
// passes since then. The chord row has no command to compare, so ClearStatus serves in the table
// as the mark for it, and the view is checked instead.
TEST_F(MenuBarFrames, EachEnabledRowClickedEmitsItsCommandOnceAndCloses) {
    const struct {
        const char* root;
        const char* label;
        WorkspaceCommand command;
    } cases[] = {
        {"File", "Open song audio…", cmd::OpenFileDialog{OpenKind::Song}},
        {"File", "Open keyboard recording or stem…", cmd::OpenFileDialog{OpenKind::Keyboard}},
        {"File", "Import keyboard MIDI…", cmd::OpenFileDialog{OpenKind::Midi}},
        {"File", "Open project…", cmd::OpenFileDialog{OpenKind::Bundle}},
        {"File", "Save project as…", cmd::Save{true}},
        {"File", "New score", cmd::RequestAction{action::New{}}},
        {"Edit", "Edit chord at playhead…", cmd::ClearStatus{}},  // no command: writes the view
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        open_root(c.root);
        // Drops what opening the menu may have emitted, so that only the row's own commands are
        // counted.
        take_commands();
        click_row(c.label);
        const auto got = take_commands();
        if (std::holds_alternative<cmd::ClearStatus>(c.command)) {
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(fx->app->view().chord_edit.has_value());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], c.command);
        }
        EXPECT_FALSE(menu_open());
    }
    // Disabled rows (the exports of an empty project) are stepped over and never focused.
    open_root("File");
    std::set<std::string> visited;
    // The labels that receive focus are collected over 16 steps. Finding "Settings" among them
    // shows that the walk does move through the menu; without that, the absence of the three
    // export rows would prove nothing.
    for (int i = 0; i < 16; ++i) {
        h->key(Key::ArrowDown);
        run();
        visited.insert(focused_label());
    }
    EXPECT_TRUE(visited.count("Settings"));
    EXPECT_FALSE(visited.count("Export PDF…") || visited.count("Export MIDI…") || visited.count("Export MusicXML…"));
    EXPECT_TRUE(menu_open());
}

// The other tests activate rows with Enter through click_row(); this one uses the pointer on the
// row itself, so that both ways are covered.
TEST_F(MenuBarFrames, APrimaryClickOnARowActivatesIt) {
    open_root("View");
    const bool chords = fx->app->view().score_chords_shown;
    h->click(at(AccessRole::MenuItem, "Score chords"));
    run(2);
    EXPECT_EQ(fx->app->view().score_chords_shown, !chords);
}

// These rows act on the view and not through commands. The chord setting is compared with its
// value before the click, so the test does not depend on the default.
TEST_F(MenuBarFrames, ViewChecksAndSettingsWriteTheViewState) {
    const bool chords = fx->app->view().score_chords_shown;
    open_root("View");
    click_row("Score chords");
    EXPECT_EQ(fx->app->view().score_chords_shown, !chords);
    EXPECT_FALSE(menu_open());
    open_root("File");
    click_row("Settings");
    EXPECT_TRUE(fx->app->view().settings_open);
    open_root("Help");
    click_row("About Velmora");
    EXPECT_TRUE(fx->app->view().about_open);
}

// Goes through the ways to open the bar from the keyboard in one run: F10, Alt alone, and Alt with
// another key. Each part relies on the menu state that the part before it left behind, so their
// order matters.
TEST_F(MenuBarFrames, F10AndAltOpenFileThenArrowsAndEnterActivate) {
    h->key(Key::F10);
    run(3);
    ASSERT_TRUE(menu_open());
    const gui::WidgetId focused = gui::interaction(h->ctx()).focused();
    EXPECT_EQ(h->tree().find(focused)->label, "New score");
    h->key(Key::ArrowDown);
    run();
    EXPECT_EQ(h->tree().find(gui::interaction(h->ctx()).focused())->label, "Open song audio…");
    // Cleared just before Enter, so the one command counted below is that of the focused row.
    take_commands();
    h->key(Key::Enter);
    run(2);
    const auto got = take_commands();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], WorkspaceCommand(cmd::OpenFileDialog{OpenKind::Song}));
    EXPECT_FALSE(menu_open());

    // Alt held over a frame and released alone opens; Alt used with a key does not.
    h->hold(gui::Modifiers::with_alt());
    // A frame has to pass with Alt down, otherwise press and release would fall together and there
    // would be no held key to see.
    run();
    h->hold(gui::Modifiers::none());
    run(3);
    EXPECT_TRUE(menu_open());
    // With a menu open F10 closes it. This also gives the Alt+F4 part below a closed menu to start
    // from.
    h->key(Key::F10);
    run(2);
    EXPECT_FALSE(menu_open());
    h->hold(gui::Modifiers::with_alt());
    run();
    // A key pressed while Alt is down uses up the Alt press, so the release that follows must not
    // open a menu.
    h->key(Key::F4, gui::Modifiers::with_alt());
    run();
    h->hold(gui::Modifiers::none());
    run(3);
    EXPECT_FALSE(menu_open());

    // Right moves to Edit, whose first enabled row ("Edit chord at playhead…") takes focus.
    h->key(Key::F10);
    run(3);
    h->key(Key::ArrowRight);
    run(3);
    EXPECT_EQ(h->tree().find(gui::interaction(h->ctx()).focused())->label, "Edit chord at playhead…");
    h->key(Key::Enter);
    run(2);
    EXPECT_TRUE(fx->app->view().chord_edit.has_value());
}

TEST_F(MenuBarFrames, LanguageRowTakesEffectOnTheNextFrameAndAppearanceIsWritten) {
    open_root("View");
    // Resting the pointer on the parent row is enough to open its submenu; there is no click. The
    // frames after it give the submenu time to appear before click_row() walks its rows.
    h->move_to(at(AccessRole::MenuItem, "Language"));
    run(3);
    click_row("Deutsch");
    EXPECT_EQ(fx->app->view().language, kit::i18n::Language::German);
    // The view holds the choice and the GUI context the language in use. The two frames that
    // click_row() runs after Enter are enough for the context to follow.
    EXPECT_EQ(kit::i18n::active_language(h->ctx()), kit::i18n::Language::German);
    EXPECT_FALSE(menu_open());

    // The menus now read German.
    const auto german = [](std::string_view key) { return std::string(product_text(kit::i18n::Language::German, key)); };
    // Labels are looked up by key in the catalog from here on, because the English ones would no
    // longer find a widget.
    open_root(german("menu.view"));
    h->move_to(at(AccessRole::MenuItem, german("menu.appearance")));
    run(3);
    click_row(german("theme.light"));
    EXPECT_EQ(fx->app->view().appearance, Appearance::Light);
}

TEST_F(MenuBarFrames, RecentSubmenuOpensTheEntryWithItsMode) {
    // The two entries differ in mode and the second one is opened, so a row that used the first
    // entry's path or mode would fail.
    fx->app->recent_mut() = {{"/songs/first.wav", RecordingMode::Keyboard}, {"/songs/second.mp3", RecordingMode::Song}};
    run(2);
    open_root("File");
    h->move_to(at(AccessRole::MenuItem, "Recent"));
    run(3);
    take_commands();
    click_row("second.mp3");
    const auto got = take_commands();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], WorkspaceCommand(cmd::RequestAction{action::Open{"/songs/second.mp3", RecordingMode::Song}}));
    EXPECT_FALSE(menu_open());
}

// Two sweeps make ten visits. File is already open at the first one, which leaves nine changes of
// menu: four in the first sweep and five in the second, as it begins by going from Help back to
// File. The test asks for at least eight and allows no more discarded passes than there were
// changes.
TEST_F(MenuBarFrames, SweepingTheFiveRootsDiscardsAtMostOncePerNewlyHoveredMenu) {
    open_root("File");
    const char* roots[] = {"File", "Edit", "Playback", "View", "Help"};
    std::map<std::string, int> reasons;
    std::size_t discards = 0;
    std::size_t switches = 0;
    for (int sweep = 0; sweep < 2; ++sweep)
        for (const char* name : roots) {
            const gui::Vec2 c = at(AccessRole::Button, name);
            // Noted before the pointer moves, so that a different popup id after the three frames
            // counts as one switch.
            const gui::WidgetId before = gui::popups(h->ctx()).open_popup() ? gui::popups(h->ctx()).open_popup()->id
                                                                            : gui::WidgetId::none();
            // Three frames with small moves inside the same button. Only the first of them enters
            // a new menu, so a discard repeated on each move would push the total above the number
            // of switches.
            for (float dx : {-3.0f, 0.0f, 3.0f}) {
                h->move_to(c + gui::Vec2{dx, 0});
                const gui::FrameOutput& out = h->frame([&](gui::Context& ctx) {
                    fx->app->logic_step(ctx);
                    fx->app->ui_step(ctx);
                });
                for (const gui::DiscardRequest& d : out.discard_reasons) {
                    ++reasons[d.reason];
                    ++discards;
                }
            }
            ASSERT_TRUE(menu_open()) << name;
            if (gui::popups(h->ctx()).open_popup()->id != before) ++switches;
        }
    for (const auto& [reason, n] : reasons) std::printf("discarded %d x \"%s\"\n", n, reason.c_str());
    std::printf("menu switches %zu, discarded passes %zu\n", switches, discards);
    EXPECT_GE(switches, 8u);
    EXPECT_LE(discards, switches);
    // With the pointer at rest and the menu open, five more frames must not discard a single pass;
    // otherwise an open menu would cost extra passes all the time.
    std::size_t steady = 0;
    for (int i = 0; i < 5; ++i) {
        const gui::FrameOutput& out = h->frame([&](gui::Context& ctx) {
            fx->app->logic_step(ctx);
            fx->app->ui_step(ctx);
        });
        steady += out.discard_reasons.size();
    }
    EXPECT_EQ(steady, 0u);
}

}  // namespace
