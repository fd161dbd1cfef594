/*
 * Drives the application frame by frame and checks what happens around its commands: window
 * requests, repeated layout passes, language, theme, stored settings and save points. A frame may
 * run several passes; the layout returns commands and edits a copy of the view, and both take
 * effect once after the last pass. The settings tests write a file, read it through a new storage
 * object and compare, so that state passes between runs only through the disk. The save tests move
 * a manual clock, and one of them plays the part of the window's sleep loop.
 */
#include <cmath>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "english_text.hpp"
#include "velmora/app/state/shell_hooks.hpp"
#include "velmora/app/state/theme_sync.hpp"
#include "velmora/app/views/workspace/page.hpp"
#include "velmora/update/update_dialog.hpp"
#include "velmora/update/update_services.hpp"
#include "velmora/update/update_texts.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/window/headless_shell.hpp"
#include "velmora/window/storage.hpp"

namespace velmora::app {
namespace {

using test::AppFixture;

// The first five fields are the input and the last two the expected result. An empty job means
// that none is running. cancel_close is whether the frame asks the window to stay open,
// quit_returned whether a Quit action comes back to be held.
struct CloseCase {
    bool close_requested;
    bool dirty;
    std::optional<JobKind> job;
    bool pending;
    bool quit_confirmed;
    bool cancel_close;
    bool quit_returned;
};

// An asked close is held when the document is dirty or a save or export is running, unless the
// quit was already confirmed. An open or analysis job does not hold it, nor does a pending action
// by itself.
TEST(WindowRequests, CloseDecisionTable) {
    const std::vector<CloseCase> cases = {
        // close asked
        {true, false, std::nullopt, false, false, false, false},
        {true, true, std::nullopt, false, false, true, true},
        {true, true, JobKind::Analysis, false, false, true, true},
        {true, true, JobKind::Open, true, false, true, true},
        {true, false, JobKind::Save, false, false, true, true},
        {true, false, JobKind::Export, false, false, true, true},
        {true, false, JobKind::Open, false, false, false, false},
        {true, false, JobKind::Analysis, false, false, false, false},
        {true, false, std::nullopt, true, false, false, false},
        // confirmed quit: the close goes through
        {true, true, std::nullopt, false, true, false, false},
        {true, false, JobKind::Save, false, true, false, false},
        // no close asked
        {false, true, std::nullopt, false, false, false, false},
        {false, false, JobKind::Save, false, false, false, false},
    };
    for (const CloseCase& c : cases) {
        gui::testing::Harness h;
        gui::ViewportInfo info;
        info.close_requested = c.close_requested;
        h.viewport(info);
        std::optional<Action> got;
        const gui::FrameOutput& out = h.frame([&](gui::Context& ctx) {
            got = App::window_requests(ctx, c.quit_confirmed, c.dirty, c.job, c.pending);
        });
        bool cancelled = false;
        // The request to stay open is not returned by the function; it leaves through the commands
        // of the frame's output.
        for (const gui::ViewportCommand& command : out.commands)
            cancelled |= std::holds_alternative<gui::ViewportCommand::CancelClose>(command.command);
        const int job = c.job ? static_cast<int>(*c.job) : -1;
        EXPECT_EQ(cancelled, c.cancel_close) << c.dirty << " job " << job << " pending " << c.pending;
        EXPECT_EQ(got == std::optional<Action>(action::Quit{}), c.quit_returned) << c.dirty << " job " << job;
        if (!c.quit_returned) {
            EXPECT_FALSE(got);
        }
    }
}

// Two files are dropped and only the first is opened. While a job runs the drop gives no action at
// all.
TEST(WindowRequests, DroppedFileOpensUnlessBusy) {
    for (const bool busy : {false, true}) {
        gui::testing::Harness h;
        h.drop_file("/music/a.mid").drop_file("/music/b.mid");
        std::optional<Action> got;
        h.frame([&](gui::Context& ctx) {
            got = App::window_requests(ctx, false, false, busy ? std::optional(JobKind::Open) : std::nullopt, false);
        });
        if (busy) {
            EXPECT_FALSE(got);
        } else {
            EXPECT_EQ(got, std::optional<Action>(action::Open{"/music/a.mid", RecordingMode::Unspecified}));
        }
    }
}

// A layout scripted per pass: pass i returns script[i] and asks to discard while more follow.
RootLayout scripted(std::vector<std::vector<WorkspaceCommand>> script) {
    // Passes count from 0, so a script of three entries asks for a discard in passes 0 and 1 and
    // settles in pass 2. The test adds to pass because size() - 1 would wrap around for an empty
    // script. A pass beyond the script returns no commands.
    return [script = std::move(script)](gui::Context& ctx, const ViewContext&, ViewState&) {
        const std::size_t pass = ctx.pass_index();
        if (pass + 1 < script.size()) ctx.request_discard("test");
        return pass < script.size() ? script[pass] : std::vector<WorkspaceCommand>{};
    };
}

// The logic step runs in the first pass only and the UI step in each pass. AppFixture::frame runs
// both whenever its callback is called, so a discarded pass there would repeat the logic step.
void run_frame(AppFixture& f) {
    f.h.frame([&](gui::Context& ctx) {
        if (ctx.pass_index() == 0) f.app->logic_step(ctx);
        f.app->ui_step(ctx);
    });
}

TEST(FrameCycle, DiscardedPassCommandsApplyOnce) {
    {
        // The discarded pass's one-shot and the next pass's repeat of a seek: each once.
        AppFixture f(scripted({{cmd::ToggleMetronome{}, cmd::Seek{0.5}}, {cmd::Seek{0.5}}}));
        // The metronome starts off and a second toggle would switch it off again, so finding it on
        // proves a single application. The seek alone could not show this, as a repeat lands on
        // the same position.
        run_frame(f);
        EXPECT_TRUE(f.app->transport().state().metronome);
        EXPECT_DOUBLE_EQ(f.app->transport().playhead(), 0.5);
    }
    {
        // A shortcut in pass 0, a scrub seek in pass 1: both arrive.
        AppFixture f(scripted({{cmd::ToggleMute{channel::click}}, {cmd::Seek{0.25}}}));
        run_frame(f);
        EXPECT_TRUE(f.app->transport().state().muted[channel::click]);
        EXPECT_DOUBLE_EQ(f.app->transport().playhead(), 0.25);
    }
    {
        // A pass with no commands keeps those parked.
        AppFixture f(scripted({{cmd::ToggleMetronome{}}, {}, {}}));
        run_frame(f);
        EXPECT_TRUE(f.app->transport().state().metronome);
        run_frame(f);  // a new frame starts empty and applies the parked command again only if made again
        EXPECT_FALSE(f.app->transport().state().metronome);
    }
}

// The update dialog is no product dialog, yet while it is on the screen the workspace
// shortcuts are off: Space and Ctrl+O make no command, and Space presses the dialog's
// focused button instead.
TEST(FrameCycle, NoShortcutActsBehindTheUpdateDialog) {
    // Collects the commands of each pass, discarded ones included, so a shortcut that acted in any
    // pass is seen.
    std::vector<WorkspaceCommand> made;
    std::vector<update::DialogAction> asked;
    bool shown = false;
    AppFixture f(
        [&](gui::Context& ctx, const ViewContext& vc, ViewState& view) {
            std::vector<WorkspaceCommand> pass = workspace::root_layout(ctx, vc, view);
            made.insert(made.end(), pass.begin(), pass.end());
            return pass;
        },
        {}, true,
        [&](gui::Context& ctx) -> std::optional<std::filesystem::path> {
            // Until the flag is set the step draws nothing, which lets the same application first
            // prove that Space works without the dialog.
            if (!shown) return std::nullopt;
            const update::DialogFrame out =
                update::UpdateDialog::frame(ctx, update::UpdateDialog::registry_id().with("modal"), "0.1.0", false,
                                            update::update_state::Idle{}, update::update_texts_for(0));
            asked.insert(asked.end(), out.actions.begin(), out.actions.end());
            return std::nullopt;
        });
    f.window({1440.0f, 900.0f});
    // The start screen is closed and a note added so that the workspace page is on the screen with
    // something to play.
    f.app->view_mut().start_screen_open = false;
    f.apply({cmd::Edit{engine::edit::AddNote{60, 0, 960}}});
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) run_frame(f);
    };
    frames(3);
    // Without the dialog Space plays: the shortcut is live on this page.
    f.h.key(gui::Key::Space);
    frames(1);
    ASSERT_NE(std::find(made.begin(), made.end(), WorkspaceCommand{cmd::Play{}}), made.end());
    f.h.key(gui::Key::Space);
    frames(2);

    shown = true;
    frames(3);
    const std::string_view check = update::update_texts_for(0).check_button;
    ASSERT_NE(f.h.find(gui::AccessRole::Button, check), nullptr);
    // Drops the Play command made above; from here on any entry was made behind the dialog.
    made.clear();
    f.h.key(gui::Key::O, gui::Modifiers::with_ctrl());
    frames(1);
    f.h.key(gui::Key::Space);
    frames(2);
    EXPECT_TRUE(made.empty()) << made.size() << " commands behind the dialog";
    EXPECT_TRUE(f.desktop.calls().empty());

    // Tab to the dialog's check button; Space presses it.
    for (int i = 0; i < 12; ++i) {
        // Looked up again in each round, because every Tab is followed by a new frame. The loop
        // gives up after 12 presses, and the assertion after it fails if the button was not
        // reached.
        const gui::AccessNode* button = f.h.find(gui::AccessRole::Button, check);
        ASSERT_NE(button, nullptr);
        if ((button->state & gui::access_state::kFocused) != 0) break;
        f.h.key(gui::Key::Tab);
        frames(1);
    }
    ASSERT_NE(f.h.find(gui::AccessRole::Button, check)->state & gui::access_state::kFocused, 0u);
    // Cleared so that the Check action found below can only come from this press.
    asked.clear();
    f.h.key(gui::Key::Space);
    frames(2);
    EXPECT_NE(std::find(asked.begin(), asked.end(), update::DialogAction{update::dialog_action::Check{}}), asked.end());
    EXPECT_TRUE(made.empty());
}

TEST(FrameCycle, ViewCopyReplacesTheViewAfterTheLastPass) {
    AppFixture f([](gui::Context& ctx, const ViewContext&, ViewState& view) {
        // The discarded pass and the one after it add 10 each: a width of 392 becomes 412. A fresh
        // copy for each pass would end at 402.
        view.mixer_width += 10.0f;  // each pass edits the same copy
        if (ctx.pass_index() == 0) ctx.request_discard("test");
        return std::vector<WorkspaceCommand>{};
    });
    run_frame(f);
    EXPECT_FLOAT_EQ(f.app->view().mixer_width, 412.0f);
}

// The layout only writes the field in its view copy. The frame then has to make the language
// active in the context and store its code as the user's choice.
TEST(FrameCycle, LanguageChangeInTheViewIsStored) {
    AppFixture f([](gui::Context&, const ViewContext&, ViewState& view) {
        view.language = kit::i18n::Language::German;
        return std::vector<WorkspaceCommand>{};
    });
    run_frame(f);
    EXPECT_EQ(kit::i18n::active_language(f.h.ctx()), kit::i18n::Language::German);
    EXPECT_EQ(kit::i18n::load_selection(f.h.ctx()), std::optional<std::string>("de"));
}

TEST(StartupLanguage, EnvironmentOverrides) {
    {
        // A readable but unknown code falls back to English, and that result is stored like a
        // choice.
        AppFixture f(placeholder_layout, {{"VELMORA_LANGUAGE", "xx_YY"}});
        EXPECT_EQ(f.app->view().language, kit::i18n::Language::English);
        EXPECT_EQ(kit::i18n::load_selection(f.h.ctx()), std::optional<std::string>("en"));
    }
    {
        // Only the language part counts: the region and the encoding suffix do not reach the
        // stored code.
        AppFixture f(placeholder_layout, {{"VELMORA_LANGUAGE", "fr_FR.UTF-8"}});
        EXPECT_EQ(f.app->view().language, kit::i18n::Language::French);
        EXPECT_EQ(kit::i18n::load_selection(f.h.ctx()), std::optional<std::string>("fr"));
    }
    {
        // These bytes are not valid UTF-8, so the override is passed over and LANG decides, unlike
        // the unknown code above.
        AppFixture f(placeholder_layout, {{"VELMORA_LANGUAGE", "\xff\xfe"}, {"LANG", "ja_JP.UTF-8"}});
        EXPECT_EQ(f.app->view().language, kit::i18n::Language::Japanese);
    }
}

// Starts of the program over one persisted storage: without a choice each start follows the
// desktop's language; a language chosen in the window (or given by VELMORA_LANGUAGE) is kept.
TEST(StartupLanguage, FollowsTheDesktopUntilTheUserChooses) {
    // Declared outside the runs because it is the only thing they share; each run builds its own
    // clock, context and application.
    window::MemoryStorage storage;
    // One run: the start, a few frames (`choose` picks a language in the view), the close.
    const auto run = [&](std::map<std::string, std::string> env, std::optional<kit::i18n::Language> choose) {
        const auto clock = std::make_shared<window::ManualClock>();
        gui::ContextOptions options;
        options.clock = clock;
        gui::Context ctx(options);
        window::FrameDriver shell(ctx, &storage);
        App app(ctx,
                [&](gui::Context&, const ViewContext&, ViewState& view) {
                    if (choose) view.language = *choose;
                    return std::vector<WorkspaceCommand>{};
                },
                App::Options{&storage, std::nullopt, test::env_table(std::move(env))});
        // Read before the first frame, so a run reports the language it started with. That is why
        // the run that chooses Spanish still returns French, and the run after it returns Spanish.
        const kit::i18n::Language started = app.view().language;
        AppDriver driver(app, &storage);
        for (int i = 0; i < 2; ++i) {
            clock->advance(0.02);
            (void)shell.run({}, [&](gui::Context& c) { driver.pass(c); });
        }
        // The close of one run: what it stores here is what the next start can find.
        shell.save();
        driver.exit();
        return started;
    };
    using kit::i18n::Language;
    EXPECT_EQ(run({{"LANGUAGE", "de"}}, std::nullopt), Language::German);
    EXPECT_EQ(run({{"LANGUAGE", "fr"}}, std::nullopt), Language::French);
    EXPECT_EQ(run({{"LANGUAGE", "fr"}}, Language::Spanish), Language::French);
    // The desktop asks for Russian, but the Spanish chosen in the run before wins.
    EXPECT_EQ(run({{"LANGUAGE", "ru"}}, std::nullopt), Language::Spanish);
    // The override becomes the choice; the desktop no longer decides afterwards.
    EXPECT_EQ(run({{"LANGUAGE", "ru"}, {"VELMORA_LANGUAGE", "ja_JP"}}, std::nullopt), Language::Japanese);
    EXPECT_EQ(run({{"LANGUAGE", "ko"}}, std::nullopt), Language::Japanese);
}

TEST(ThemeSync, ReplacesExactlyTheNineRoles) {
    using gui::Color32;
    // A pointer to member lets the loop below read a role from the applied theme and overwrite the
    // same role in the expected one. Colours are written as 0xRRGGBB.
    struct Row {
        Color32 vantle::Theme::*role;
        std::uint32_t dark, light;
    };
    const std::vector<Row> rows = {
        {&vantle::Theme::window_background, 0x0F0E11, 0xFAF9F6}, {&vantle::Theme::panel_surface, 0x161519, 0xF2F0EB},
        {&vantle::Theme::raised_surface, 0x1F1E23, 0xFFFFFF},    {&vantle::Theme::border, 0x302E36, 0xE0DCD4},
        {&vantle::Theme::accent, 0xCEA248, 0x946612},            {&vantle::Theme::accent_strong, 0xEAC676, 0x7E540A},
        {&vantle::Theme::text_on_accent, 0x141009, 0xFFFFFF},    {&vantle::Theme::accent_wash, 0x2E2719, 0xF3ECDD},
        {&vantle::Theme::subtle_fill, 0x29272E, 0xEBE8E0},
    };
    for (const Appearance appearance : {Appearance::Dark, Appearance::Light}) {
        gui::testing::Harness h;
        h.frame([&](gui::Context& ctx) { theme::sync_frame(appearance, ctx); });
        const vantle::Theme applied = vantle::theme::current_for_ctx(h.ctx());
        // Starts from the kit's own theme for this appearance. The loop puts the nine roles into
        // it, so the final comparison also fails if the sync touched any other role.
        vantle::Theme expected = vantle::Theme::from_appearance(
            vantle::appearance_word(static_cast<std::uint8_t>(appearance), 1, true, false), h.ctx());
        EXPECT_EQ(applied.dark, appearance == Appearance::Dark);
        for (const Row& row : rows) {
            const std::uint32_t hex = appearance == Appearance::Dark ? row.dark : row.light;
            // The casts keep the lowest byte of each shift: 0xCEA248 gives 0xCE, 0xA2 and 0x48.
            const Color32 want = Color32::from_rgb(static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                                                   static_cast<std::uint8_t>(hex));
            EXPECT_EQ(applied.*row.role, want) << std::hex << hex;
            expected.*row.role = want;
        }
        EXPECT_EQ(applied, expected);  // every other role is the kit's
    }
}

// Each colour channel is multiplied by the alpha and then rounded to a whole 8-bit step: 12 * 180
// / 255 is about 8.47, so the expected value is 8 / 255. The alpha itself is 180 / 255.
TEST(ShellHooks, ClearColourIsPremultiplied) {
    const auto c = ShellHooks::clear_colour();
    const float a = 180.0f / 255.0f;
    EXPECT_NEAR(c[3], a, 1e-6f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], std::round(12.0f * a) / 255.0f, 1e-6f);
}

// Gives each settings test a file of its own in the temporary directory, with one way to write it
// raw and one through the storage.
class Settings : public velmora::testing::TempDirTest {
protected:
    std::filesystem::path file() const { return temp.path() / "velmora" / "settings.json"; }
    // Opens a new storage each time, so the result comes from the file and not from values another
    // object still holds.
    StartupSettings read() const {
        window::FileStorage storage(file());
        return read_settings(&storage);
    }
    // Goes around the storage to place text it would not write itself. The folder has to be made
    // first, because opening a stream does not create it.
    void write_raw(std::string_view text) const {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
    void save(Appearance appearance, const std::vector<RecentEntry>& recent) const {
        window::FileStorage storage(file());
        save_settings(storage, appearance, recent);
        // The values reach the disk with the flush. ASSERT_TRUE leaves only this helper when it
        // fails, so the calling test goes on.
        ASSERT_TRUE(storage.flush().has_value());
    }
};

TEST_F(Settings, MissingGivesDarkAndNothingRecent) {
    const StartupSettings s = read();
    EXPECT_EQ(s.appearance, Appearance::Dark);
    EXPECT_TRUE(s.recent.empty());
    // No storage at all is accepted and gives the default too.
    EXPECT_EQ(read_settings(nullptr).appearance, Appearance::Dark);
}

// The words match exactly: "Dark" with a capital and an empty string both read as System, while a
// missing key gives Dark.
TEST_F(Settings, AppearanceWords) {
    for (const auto& [word, appearance] : std::vector<std::pair<std::string, Appearance>>{
             {"dark", Appearance::Dark}, {"light", Appearance::Light}, {"system", Appearance::System},
             {"Dark", Appearance::System}, {"", Appearance::System}}) {
        gui::testing::FakeStorage storage;
        storage.values[std::string(kAppearanceKey)] = word;
        EXPECT_EQ(read_settings(&storage).appearance, appearance) << word;
    }
    for (const Appearance a : {Appearance::System, Appearance::Light, Appearance::Dark}) {
        save(a, {});
        EXPECT_EQ(read().appearance, a);
    }
}

TEST_F(Settings, RoundTripKeepsOrderAndModes) {
    const std::vector<RecentEntry> recent = {{"/songs/é take.wav", RecordingMode::Keyboard},
                                             {"/songs/b.vmora", RecordingMode::Song},
                                             {"/songs/c.mid", RecordingMode::Unspecified}};
    save(Appearance::Light, recent);
    EXPECT_EQ(read().recent, recent);
}

TEST_F(Settings, LegacyListIsReadAndWrittenOnlyUnderTheNewKey) {
    // The list is JSON text inside a JSON string, hence the escaped quotes. The old form holds
    // bare paths, so the modes come back as Unspecified.
    write_raw(R"({"velm.recent":"[\"/a.wav\",\"/b.mid\"]"})");
    const StartupSettings s = read();
    const std::vector<RecentEntry> want = {{"/a.wav", RecordingMode::Unspecified},
                                           {"/b.mid", RecordingMode::Unspecified}};
    EXPECT_EQ(s.recent, want);
    // Saved into an empty storage, so whatever is found there was written by this save.
    gui::testing::FakeStorage storage;
    save_settings(storage, s.appearance, s.recent);
    EXPECT_EQ(storage.values.count(std::string(kLegacyRecentKey)), 0u);
    EXPECT_EQ(decode_recent(storage.values.at(std::string(kRecentKey))), want);
}

TEST_F(Settings, DamagedFileGivesDefaultsAndIsKeptAside) {
    for (const std::string_view bad : {"{not json", R"({"velm.recent_with_mode":"[]",})", ""}) {
        // Clears what the round before left, including its kept file, so that each damaged text
        // starts from an empty place.
        std::filesystem::remove_all(file().parent_path());
        write_raw(bad);
        window::FileStorage storage(file());
        const StartupSettings s = read_settings(&storage);
        EXPECT_EQ(s.appearance, Appearance::Dark) << bad;
        EXPECT_TRUE(s.recent.empty()) << bad;
        // The unreadable file is kept under another path with the same bytes. That holds for the
        // empty file as well, which counts as damaged.
        ASSERT_TRUE(storage.set_aside()) << bad;
        std::ifstream kept(*storage.set_aside(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), bad);
    }
    // After a reset the same location can be written and read again as usual.
    save(Appearance::Light, {{"/x.mid", RecordingMode::Song}});
    EXPECT_EQ(read().appearance, Appearance::Light);
    EXPECT_EQ(read().recent.size(), 1u);
}

TEST_F(Settings, TheStatusLineSaysOnceThatTheSettingsWereReset) {
    write_raw("{\"velm.appearance\": \"light\",");
    // The first round finds the broken file and the second what the first one saved. Without the
    // save and flush at the end of the body the second start would not have a readable file to
    // open.
    for (const bool damaged : {true, false}) {
        window::HeadlessShell shell;
        window::FileStorage storage(file());
        App::Options options{&storage, std::nullopt, test::env_table()};
        // The application does not look for damage itself; the path of the kept file is handed to
        // it through the options.
        options.settings_set_aside = storage.set_aside();
        App app(shell.context(), placeholder_layout, std::move(options));
        if (damaged) {
            ASSERT_TRUE(storage.set_aside());
            EXPECT_EQ(app.status(), StatusLine::info_path("status.settings_reset", *storage.set_aside()));
            EXPECT_EQ(app.status()->text(kit::i18n::Language::English),
                      "The settings could not be read and were reset; the old file was kept as " +
                          storage.set_aside()->string());
        } else {
            EXPECT_EQ(app.status(), std::nullopt);
        }
        app.save(storage);
        ASSERT_TRUE(storage.flush());
    }
}

// A settings folder that cannot be written: said at start when it is so already, else at the
// first save point that fails, and only once a run; the stored file stays as it was.
TEST_F(Settings, SettingsThatCannotBeSavedAreSaidOnce) {
    write_raw("{\"velm.appearance\": \"light\"}");
    const std::filesystem::path folder = file().parent_path();
    // Swaps the settings folder for a plain file of the same name, and back. On the way back the
    // file has to go first, since a folder cannot be renamed over it.
    const auto blocked = [&](bool yes) {
        // A file where the folder's parent should be: no flush can write, whoever runs it.
        const std::filesystem::path away = temp.path() / "away";
        if (yes) {
            std::filesystem::rename(folder, away);
            std::ofstream(folder) << "not a folder";
        } else {
            std::filesystem::remove(folder);
            std::filesystem::rename(away, folder);
        }
    };
    const std::string said = "Settings cannot be saved; this folder cannot be written: " + folder.string();
    {
        window::HeadlessShell shell;
        window::FileStorage storage(file());
        ASSERT_TRUE(storage.writable());
        App::Options options{&storage, std::nullopt, test::env_table()};
        App app(shell.context(), placeholder_layout, std::move(options));
        EXPECT_EQ(app.status(), std::nullopt);
        // Blocked only after the start, so this run learns of the problem at its first failed
        // flush and not from the options.
        blocked(true);
        EXPECT_FALSE(storage.writable());
        storage.set_string("velm.appearance", "dark");
        ASSERT_FALSE(storage.flush());
        app.settings_not_saved(storage.folder());
        ASSERT_TRUE(app.status());
        EXPECT_EQ(app.status()->text(kit::i18n::Language::English), said);
        shell.frame([&](gui::Context& ctx) { app.apply_command(cmd::ClearStatus{}, ctx); });
        ASSERT_EQ(app.status(), std::nullopt);
        // The line was cleared by the user, and a second failure in the same run must not bring it
        // back.
        app.settings_not_saved(storage.folder());
        EXPECT_EQ(app.status(), std::nullopt) << "said once a run";
    }
    {
        window::HeadlessShell shell;
        window::FileStorage storage(file());
        App::Options options{&storage, std::nullopt, test::env_table()};
        // The other way to the message: the folder is already blocked when the run begins, so the
        // options carry it.
        if (!storage.writable()) options.settings_unwritable = storage.folder();
        App app(shell.context(), placeholder_layout, std::move(options));
        EXPECT_EQ(app.status(), StatusLine::info_path("status.settings_unsaved", folder)) << "said at start";
    }
    // The folder is put back before reading. The "dark" set above never reached the disk, so the
    // stored word is still "light".
    blocked(false);
    EXPECT_EQ(read().appearance, Appearance::Light) << "the stored file is kept as it was";
}

// A damaged "updates.json": the update dialog's load, on its job, keeps it under a name of
// its own, and the status line says once where; the next start has nothing to say. No
// check goes out (the check job is a stand-in).
TEST_F(Settings, TheStatusLineSaysOnceThatTheUpdateSettingsWereReset) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string, because the pointer from getenv need not survive the setenv that
    // follows.
    const std::optional<std::string> saved = config != nullptr ? std::optional<std::string>(config) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
    const std::filesystem::path folder = temp.path() / "config/corvel-software/velmora";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "updates.json", std::ios::binary) << R"({"automatic":tr)";
    update::UpdateServices services = update::UpdateServices::system();
    services.check_job = [](auto&&...) { return update::UpdateServices::Job([] {}); };
    // One run of the program. It returns the status lines that appeared, in order, so that both
    // the number and the text can be checked.
    const auto start = [&] {
        window::HeadlessShell shell;
        window::FileStorage storage(file());
        App::Options options{&storage, std::nullopt, test::env_table()};
        // Runs the dialog's own update and passes on the path of a settings file it has set aside,
        // if there is one.
        options.update_step = [&](gui::Context& ctx) {
            update::UpdateDialog::update(ctx, "velmora", "0.1.0", services);
            return update::UpdateDialog::take_prefs_set_aside(ctx);
        };
        App app(shell.context(), placeholder_layout, std::move(options));
        std::vector<std::optional<StatusLine>> said;
        // The settings are loaded on another thread, so frames are run with pauses of 10 ms, at
        // most 300 of them, which gives the load at least 3 s.
        for (int i = 0; i < 300; ++i) {
            shell.frame([&](gui::Context& ctx) { app.ui_step(ctx); });
            // Each line is noted and cleared at once; a message repeated later would appear as a
            // second entry.
            if (app.status()) {
                said.push_back(app.status());
                shell.frame([&](gui::Context& ctx) { app.apply_command(cmd::ClearStatus{}, ctx); });
            }
            const auto dialog = update::UpdateDialog::find(shell.context());
            // Does not stop before the eleventh frame, even when loading ends sooner, which leaves
            // frames in which a repeated message could show.
            if (i >= 10 && dialog && !dialog->snapshot().loading) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return said;
    };
    std::vector<std::string> kept;
    const auto first = start();
    // The kept file carries a suffix the test does not know in advance, so it is found by its
    // prefix, and exactly one is expected.
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().filename().string().starts_with("updates.json.unreadable-")) kept.push_back(e.path().string());
    }
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(first.size(), 1u) << "said once";
    EXPECT_EQ(first[0], StatusLine::info_path("status.update_settings_reset", kept[0]));
    EXPECT_EQ(first[0]->text(kit::i18n::Language::English),
              "The update settings could not be read and were reset; the old file was kept as " + kept[0]);
    std::ifstream old(kept[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), R"({"automatic":tr)") << "the old file is kept";
    EXPECT_TRUE(start().empty()) << "the next start";
    if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Settings, BadValuesGiveTheirDefaultsAndBadRecentEntriesDropOnlyThemselves) {
    // An appearance that is a number counts as missing and gives Dark. The recent entry has four
    // items and is dropped.
    write_raw(R"({"velm.recent_with_mode":"[[\"/a\", 7, 1, 2]]", "velm.appearance": 3})");
    EXPECT_EQ(read().appearance, Appearance::Dark);
    EXPECT_TRUE(read().recent.empty());
    write_raw(R"({"velm.recent_with_mode":"[[\"/good.wav\", 1], [1, 1], [\"/a%zz\", 1, \"escaped\"], [\"\", 0],)"
              R"( [\"/x\", -1], [\"/y\", 1, \"other\"], \"/plain\", [\"/b.mid\", 2], [\"/c%41.wav\", 0, \"escaped\"]]"})");
    // Three entries are left. Mode 1 is Song, 2 is Unspecified and 0 is Keyboard, and %41 in an
    // entry marked "escaped" becomes A. Dropped are the numeric path, the broken escape %zz, the
    // empty path, mode -1, the unknown marker and the bare string.
    const std::vector<RecentEntry> want = {{"/good.wav", RecordingMode::Song},
                                           {"/b.mid", RecordingMode::Unspecified},
                                           {"/cA.wav", RecordingMode::Keyboard}};
    EXPECT_EQ(read().recent, want);
    // The old list follows the same rule: the number and the empty string go, their neighbours
    // stay.
    write_raw(R"({"velm.recent":"[\"/a.wav\", 3, \"\", \"/b.mid\"]"})");
    EXPECT_EQ(read().recent, (std::vector<RecentEntry>{{"/a.wav", RecordingMode::Unspecified},
                                                       {"/b.mid", RecordingMode::Unspecified}}));
}

TEST_F(Settings, NonUtf8PathSurvivesSaveAndReload) {
    // The first path mixes bytes that are not UTF-8 with a literal %41, which has to come back as
    // three characters although reading an escaped entry turns %41 into A. The second has the same
    // text in a plain path, where it must not be decoded either.
    const std::vector<RecentEntry> recent = {{std::string("/takes/\xff\xfe%41.wav"), RecordingMode::Keyboard},
                                             {"/takes/%41 plain.wav", RecordingMode::Song},
                                             {std::string("/takes/caf\xe9.mid"), RecordingMode::Unspecified}};
    save(Appearance::Dark, recent);
    EXPECT_EQ(read().recent, recent);
}

TEST(Utf8, Validity) {
    EXPECT_TRUE(is_valid_utf8("plain é ♯ 𝄞"));
    // In order: a byte that never occurs in UTF-8, a cut-off two-byte sequence, the surrogate
    // U+D800, an overlong slash, U+110000 just past the last code point, and a three-byte sequence
    // cut off after its second byte.
    for (const std::string& bad : {std::string("\xff"), std::string("\xc3"), std::string("\xed\xa0\x80"),
                                  std::string("\xc0\xaf"), std::string("\xf4\x90\x80\x80"), std::string("a\xe2\x99")})
        EXPECT_FALSE(is_valid_utf8(bad));
}

TEST(AppDriverRun, AutosaveEveryThirtySecondsAndAtExit) {
    window::HeadlessShell shell;
    // Counts the writes on their way to the shell's storage, so the number of saves can be seen
    // and not only the last value.
    test::CountingStorage storage(shell.storage());
    App app(shell.context(), placeholder_layout, App::Options{&storage, std::nullopt, test::env_table()});
    AppDriver driver(app, &storage);
    const auto ui = [&](gui::Context& ctx) { driver.pass(ctx); };
    shell.frame(ui);
    for (int i = 0; i < 5; ++i) {
        shell.clock().advance(10.0);
        shell.frame(ui);
    }
    // 50 s after the first frame: one autosave at 30 s.
    EXPECT_EQ(storage.writes["velm.appearance"], 1);
    // Brings the clock to 60 s, where the second autosave is due.
    shell.clock().advance(10.0);
    shell.frame(ui);
    EXPECT_EQ(storage.writes["velm.recent_with_mode"], 2);
    shell.request_close();
    shell.frame(ui);
    ASSERT_TRUE(shell.closed());
    driver.exit();
    // The saves at 30 s and 60 s, and the one made at the exit.
    EXPECT_EQ(driver.saves(), 3u);
    EXPECT_EQ(shell.storage().values().at("velm.appearance"), "dark");
}

// A window left alone after a change sleeps until its next save point and stores the new
// appearance and recent list there, within 31 s, with no input meanwhile. The loop is the
// window shell's: sleep for the wait the frame driver gives, run a frame when one is due.
TEST(AppDriverRun, AnIdleWindowReachesItsSavePoint) {
    // The first frame starts the 30 s period and the change comes at 12 s, so the save point lies
    // about 18 s later.
    window::MemoryStorage storage;
    const auto clock = std::make_shared<window::ManualClock>();
    gui::ContextOptions options;
    options.clock = clock;
    gui::Context ctx(options);
    window::FrameDriver shell(ctx, &storage);
    App app(ctx, placeholder_layout, App::Options{&storage, std::nullopt, test::env_table()});
    AppDriver driver(app, &storage);
    const auto ui = [&](gui::Context& c) { driver.pass(c); };
    (void)shell.run({}, ui);
    clock->advance(12.0);
    (void)shell.run({}, ui);
    // Changed directly and outside a frame, as no input or command is to wake the window.
    app.view_mut().appearance = Appearance::Light;
    app.recent_mut().push_back({"/home/pianist/take.wav", RecordingMode::Keyboard});
    const double changed = clock->now_seconds();
    int frames = 0;
    while (storage.get_string("velm.appearance") != std::optional<std::string>("light")) {
        const double wait = shell.wait_seconds();
        ASSERT_TRUE(std::isfinite(wait)) << "the window would sleep for good";
        // Moves at least a millisecond, since a wait of 0 would leave the clock standing and the
        // loop without an end. The limit on the next line ends it if the save never comes.
        clock->advance(std::max(wait, 0.001));
        ASSERT_LE(clock->now_seconds() - changed, 31.0);
        if (shell.repaint_due()) {
            (void)shell.run({}, ui);
            ++frames;
        }
    }
    EXPECT_LE(clock->now_seconds() - changed, 31.0);
    // Shows that the window sleeps meanwhile: drawing 60 frames a second for 18 s would take 1080.
    EXPECT_LT(frames, 20);
    // An entry is stored as a pair of path and mode number, with Keyboard as 0.
    EXPECT_EQ(storage.get_string("velm.recent_with_mode"), std::optional<std::string>(R"([["/home/pianist/take.wav",0]])"));
    EXPECT_TRUE(storage.get_string(gui::Memory::kStorageKey).has_value());
}

TEST(AppDriverRun, CloseOverUnsavedChangesIsHeldAsQuit) {
    window::HeadlessShell shell;
    App app(shell.context(), placeholder_layout, App::Options{&shell.storage(), std::nullopt, test::env_table()});
    AppDriver driver(app, &shell.storage());
    const auto ui = [&](gui::Context& ctx) { driver.pass(ctx); };
    shell.frame(ui);
    // The edit makes the document dirty, and only that makes the close below wait.
    shell.frame([&](gui::Context& ctx) {
        app.apply_command(cmd::Edit{engine::edit::AddNote{60, 0, 960}}, ctx);
    });
    shell.request_close();
    shell.frame(ui);
    EXPECT_FALSE(shell.closed());
    EXPECT_EQ(app.pending(), PendingAction(action::Quit{}));
    // Confirming sets quit_confirmed and closes the window within this frame; no second request
    // from outside is needed.
    shell.frame([&](gui::Context& ctx) { app.apply_command(cmd::ContinuePending{}, ctx); });
    EXPECT_TRUE(app.quit_confirmed());
    EXPECT_TRUE(shell.closed());
}

}  // namespace
}  // namespace velmora::app

namespace velmora::app {
namespace {

TEST(PlaceholderPage, HeldActionCanBeAnswered) {
    test::AppFixture f;
    const auto frame = [&] { run_frame(f); };
    // The order matters: the edit makes the document dirty first, so New is held and the page has
    // a question to show.
    f.apply({cmd::Edit{engine::edit::AddNote{60, 0, 960}}, cmd::RequestAction{action::New{}}});
    frame();
    const gui::AccessNode* discard = f.h.find(english("file.discard"));
    ASSERT_NE(discard, nullptr);
    // Clicks where the last frame placed the button, so a frame must have run before the lookup.
    f.h.click(discard->rect.center());
    frame();
    EXPECT_FALSE(f.app->pending());
    EXPECT_TRUE(f.app->session().project().notes.empty());
    frame();  // commands apply after the layout: the next frame no longer asks
    EXPECT_EQ(f.h.find(english("file.discard")), nullptr);
}

}  // namespace
}  // namespace velmora::app
