/*
 * Exercises the document side of the application: the recent list, the file dialogs, and the open,
 * analysis, save and export jobs with the status lines, held actions and questions they leave
 * behind. Tests feed commands to an App built over a headless GUI harness and a desktop that
 * returns queued dialog answers, then run logic steps, which take up the result of a finished job.
 * Jobs come in two forms: real ones on worker threads, waited for by polling, and manual ones
 * whose body is parked until the test runs it, so that events can be placed exactly between start
 * and finish. In both, a result shows in the App only after a further logic step.
 */
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "velmora/app/state/recent.hpp"
#include "velmora/app/state/shell_hooks.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/app/views/workspace/page.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/kit/dialogs/texts.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/window/headless_shell.hpp"

namespace velmora::app {
namespace {

using test::parked_bodies;

// Reads in binary mode so that the comparison is byte for byte. A file that cannot be opened gives
// an empty string, not an error.
std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The rules of the recent list: which spellings count as one path, how many entries are kept and
// in what order, and how a remembered mode and a requested one are weighed against each other.
TEST(RecentFiles, Table) {
    using recent_files::same_path;
    // Doubled and trailing slashes do not make a different path, while letter case and a missing
    // leading slash do.
    EXPECT_TRUE(same_path("/music//song.wav", "/music/song.wav"));
    EXPECT_TRUE(same_path("/music/takes/", "/music/takes"));
    EXPECT_FALSE(same_path("/music/Song.wav", "/music/song.wav"));
    EXPECT_FALSE(same_path("/music/a", "music/a"));

    // Eight paths go into a list that keeps seven, newest first, so /f7 leads and /f1 closes it.
    std::vector<RecentEntry> recent;
    for (int i = 0; i < 8; ++i) recent_files::record(recent, "/f" + std::to_string(i), RecordingMode::Song);
    ASSERT_EQ(recent.size(), 7u);
    EXPECT_EQ(recent.front().path, "/f7");
    EXPECT_EQ(recent.back().path, "/f1");  // the oldest, /f0, is gone
    // Recording a path that is already there under another spelling moves it to the front instead
    // of adding an entry. The new spelling and mode replace the stored ones, and the size stays at
    // seven.
    recent_files::record(recent, "//f3", RecordingMode::Keyboard);
    EXPECT_EQ(recent.size(), 7u);
    EXPECT_EQ(recent.front(), (RecentEntry{"//f3", RecordingMode::Keyboard}));
    EXPECT_EQ(std::count_if(recent.begin(), recent.end(), [](const RecentEntry& e) { return same_path(e.path, "/f3"); }),
              1);

    // The arguments are the path, the requested mode, the list and whether the separation model is
    // present; the result is true when the stems are to be separated. A request that names a mode
    // wins over the remembered one, and an unspecified request falls back to it. A path that is
    // not in the list is separated.
    EXPECT_FALSE(recent_files::mode_for("/f3", RecordingMode::Unspecified, recent, true));  // remembered keyboard take
    EXPECT_TRUE(recent_files::mode_for("/f3", RecordingMode::Song, recent, true));
    EXPECT_FALSE(recent_files::mode_for("/f7", RecordingMode::Keyboard, recent, true));
    EXPECT_TRUE(recent_files::mode_for("/f7", RecordingMode::Unspecified, recent, true));
    EXPECT_TRUE(recent_files::mode_for("/never", RecordingMode::Unspecified, recent, true));
    // An entry stored without a mode gives no hint, so it is treated like an unknown path. This
    // eighth path also pushes /f1 out, leaving /u, /f3, /f7, /f6, /f5, /f4 and /f2 for the checks
    // below.
    recent_files::record(recent, "/u", RecordingMode::Unspecified);
    EXPECT_TRUE(recent_files::mode_for("/u", RecordingMode::Unspecified, recent, true));
    // Without the separation model every open is a keyboard take, a path remembered as a song
    // and a request for a song (a Recent entry stored as one) included.
    EXPECT_FALSE(recent_files::mode_for("/never", RecordingMode::Unspecified, recent, false));
    EXPECT_FALSE(recent_files::mode_for("/f7", RecordingMode::Unspecified, recent, false));
    EXPECT_FALSE(recent_files::mode_for("/f7", RecordingMode::Song, recent, false));

    // Removing an unknown path changes nothing. Removal compares paths as recording does, so /f5/
    // takes out the entry stored as /f5.
    const std::vector<RecentEntry> before = recent;
    recent_files::remove_path(recent, "/missing");
    EXPECT_EQ(recent, before);
    recent_files::remove_path(recent, "/f5/");
    EXPECT_EQ(recent.size(), before.size() - 1);
}

TEST(FileDialogs, ABrokenSequenceTakesNoReservedCharacterWithIt) {
    // A lead byte without its continuations: the slash or question mark after it is replaced,
    // the stray bytes kept (a lone C1 byte counts as a control character).
    EXPECT_EQ(save_dialog::safe_title("a\xe2\x82/b", "file.untitled"), "a\xe2__b");
    // The byte c3 announces one continuation byte and the question mark is not one, so the
    // question mark is judged by itself and becomes an underscore.
    EXPECT_EQ(save_dialog::safe_title("q\xc3?", "file.untitled"), "q\xc3_");
    // Here the sequence is cut off by the end of the title, and the lone lead byte is kept with
    // nothing added.
    EXPECT_EQ(save_dialog::safe_title("x\xc3", "file.untitled"), "x\xc3");
}

TEST(FileDialogs, SafeTitleAndArguments) {
    // Each reserved or control character becomes exactly one underscore. The pair c2 85 is a
    // single control character in UTF-8 and so gives one underscore, while the two-byte é passes
    // through. Characters special to a shell are left alone, apart from the double quote, which is
    // reserved in file names.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"My/Song: Take?", "My_Song_ Take_"}, {"a\"b*c<d>e\\f|g", "a_b_c_d_e_f_g"},
        {"tab\there\x7f", "tab_here_"},       {"ok \xc2\x85 é", "ok _ é"},
        {"", "file.untitled"},                {"; $HOME `id` 'q' \"d\"", "; $HOME `id` 'q' _d_"},
    };
    for (const auto& [title, safe] : cases)
        EXPECT_EQ(save_dialog::safe_title(title, "file.untitled"), safe) << title;

    // The title is full of shell syntax but holds no character that file names reserve, so it must
    // reach the request unchanged with just the extension added.
    const std::string title = "; rm -rf $HOME `id` 'it''s'";
    const window::FileDialogRequest request = save_dialog::save_request(
        save_dialog::Target::Midi, title, std::filesystem::path("/songs"), kit::i18n::Language::English);
    EXPECT_EQ(request.default_name, title + ".mid");
    EXPECT_EQ(request.start_folder, std::optional<std::filesystem::path>("/songs"));
    // The command is a list of arguments, not one shell line. Exactly one argument holds the
    // complete name, which shows that the spaces and quotes in the title neither split it nor
    // repeat it.
    const std::vector<std::string> argv = window::zenity_file_command(request);
    EXPECT_EQ(std::count_if(argv.begin(), argv.end(),
                            [&](const std::string& a) { return a.find(title + ".mid") != std::string::npos; }),
              1);
    // With this option zenity itself asks before an existing file is chosen, which is why the
    // application does not ask again when the chosen name is kept as it is.
    EXPECT_NE(std::find(argv.begin(), argv.end(), "--confirm-overwrite"), argv.end());
}

TEST(FileDialogs, OpenKinds) {
    // One kind of open dialog with what it must ask for: the text key of its title, the number of
    // extensions in its single filter, and the mode handed on with the chosen file. The 11
    // extensions of Any equal the 8 for recordings, 2 for MIDI and 1 for projects together.
    struct Row {
        OpenKind kind;
        std::string title;
        std::size_t extensions;
        RecordingMode mode;
    };
    for (const Row& row : std::vector<Row>{{OpenKind::Any, "file.open_any", 11, RecordingMode::Unspecified},
                                           {OpenKind::Song, "file.open_song", 8, RecordingMode::Song},
                                           {OpenKind::Keyboard, "file.open_stem", 8, RecordingMode::Keyboard},
                                           {OpenKind::Midi, "file.open_midi", 2, RecordingMode::Unspecified},
                                           {OpenKind::Bundle, "file.open_project", 1, RecordingMode::Unspecified}}) {
        window::RecordingDesktopServices desktop;
        // One answer is queued for two picks. The first pick uses it up, so the second gets none
        // and must come back empty, as it does when the user cancels.
        desktop.queue_dialog_answer(std::filesystem::path("/x/take.wav"));
        const auto open = file_menu::pick_file_to_open(row.kind, kit::i18n::Language::English, desktop);
        ASSERT_TRUE(open);
        EXPECT_EQ(open->mode, row.mode);
        const window::FileDialogRequest& req = *desktop.calls().at(0).request;
        EXPECT_EQ(req.title, product_text(kit::i18n::Language::English, row.title));
        ASSERT_EQ(req.filters.size(), 1u);
        EXPECT_EQ(req.filters[0].extensions.size(), row.extensions);
        EXPECT_FALSE(file_menu::pick_file_to_open(row.kind, kit::i18n::Language::English, desktop));  // cancelled
    }
}

// A MIDI file written by mido: one track of quarter notes at the pitches, one after another.
void write_midi(const std::filesystem::path& path, std::string_view pitches) {
    // The pitches are pasted into a Python tuple, and the comma added after them makes a single
    // pitch work too: "60" becomes (60,). The path travels as an argument of the script and needs
    // no quoting. Times in MIDI are distances from the previous event, so with 480 ticks to the
    // beat each note lasts one quarter and the next starts on the tick where it ends.
    const auto made = velmora::testing::run_tool(
        {"/usr/bin/python3", "-c",
         "import mido,sys\n"
         "m=mido.MidiFile(ticks_per_beat=480);t=mido.MidiTrack();m.tracks.append(t)\n"
         "for p in (" + std::string(pitches) + ",):\n"
         "  t.append(mido.Message('note_on',note=p,velocity=80,time=0));"
         "t.append(mido.Message('note_off',note=p,velocity=0,time=480))\n"
         "m.save(sys.argv[1])\n",
         path.string()});
    // A failed ASSERT leaves just this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop their own test as well.
    ASSERT_EQ(made.exit_code, 0) << made.output;
}

// An application with scripted dialogs and a temporary folder.
struct JobApp : test::AppFixture {
    // The defaults give an application with the separation model, the placeholder layout and an
    // empty environment. A test that looks at the title bar passes the workspace layout instead.
    explicit JobApp(bool separation_model = true, RootLayout layout = placeholder_layout,
                    std::map<std::string, std::string> env = {})
        : AppFixture(std::move(layout), std::move(env), separation_model) {}
    // Runs one frame with the logic step alone and draws no interface. This is the step in which a
    // finished job's result reaches the document, the status and the held action.
    void logic() {
        h.frame([&](gui::Context& ctx) { app->logic_step(ctx); });
    }
    // Runs logic steps until the job slot is idle (real jobs on worker threads).
    void wait_idle() {
        // The limit of 2000 rounds with a pause of 2 ms gives a job at least four seconds before
        // the test fails instead of hanging. The logic step has to be inside the loop, since the
        // slot becomes idle when the result is taken up, not when the thread ends.
        for (int i = 0; i < 2000 && !app->job().idle(); ++i) {
            logic();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(app->job().idle());
    }
    // Besides adding a note this makes the document dirty, and that is what causes a later New,
    // Open or Demo request to be held as pending instead of being performed at once.
    void add_note() { apply({cmd::Edit{engine::edit::AddNote{60, 0, 960}}}); }
    velmora::testing::TempDir temp;
};

// Makes a job handle whose body does not start by itself: park_body is given in place of a thread
// starter and the body waits in parked_bodies. A test can therefore cancel, replace the document
// or ask to close while the job counts as running, and then finish it with run_last_body.
template <class T>
engine::JobHandle<T> manual_job(std::function<engine::JobResult<T>(const CancelFlag&)> body) {
    return engine::worker::spawn_job<T>(
        0, [body = std::move(body)](const CancelFlag& flag, engine::JobProgress&) { return body(flag); },
        &test::park_body);
}
// Runs the most recently parked body on the calling thread, so its result is ready on return,
// though the App sees it only at its next logic step. At least one body must be parked. It is
// taken off the list before it runs, so no body is run twice.
void run_last_body() {
    auto body = std::move(parked_bodies().back());
    parked_bodies().pop_back();
    (*body)();
}

// A job belongs to the document that was open when it was set. If another document arrives first,
// the late result is thrown away whole: no new title, no recent entry and no status.
TEST(DocumentJobs, OlderDocumentResultIsDropped) {
    JobApp f;
    f.app->set_job(JobSlot::Open{manual_job<engine::LoadedDocument>([](const CancelFlag&) {
                                     return engine::LoadedDocument{project::Project::create("Late"), {}, {}, {}, {}};
                                 }),
                                 "/late.mid", RecordingMode::Unspecified});
    f.apply({cmd::RequestAction{action::New{}}});  // dropped: a job runs
    // The document has to be replaced between setting the job and running its body; the other way
    // round, the result would still match the document.
    f.app->replace_document(engine::Session(project::Project::create("Newer"), {}), project::Patch::Acoustic,
                            std::nullopt, false);
    run_last_body();
    f.logic();
    EXPECT_TRUE(f.app->job().idle());
    EXPECT_EQ(f.app->session().project().title, "Newer");
    EXPECT_TRUE(f.app->recent().empty());
    EXPECT_FALSE(f.app->status());
}

// How the end of an analysis becomes a status line, and what happens to a New request that was
// waiting for it.
TEST(DocumentJobs, FailuresAndCancellation) {
    using engine::ErrorKind;
    // The error the job body gives, whether the user cancels before the body runs, and the status
    // line expected afterwards.
    struct Row {
        engine::EngineError failure;
        bool cancel_flag;
        StatusLine status;
    };
    // The first row has "cancelled" in its file name and is still an error, so the text of a
    // message does not decide. In the second the body reports an internal error after the user
    // cancelled, and the cancellation wins. The last one stands for a worker that ends with an
    // exception.
    const std::vector<Row> rows = {
        {{ErrorKind::InputUnreadable, "Could not read /music/cancelled-takes/a.wav"}, false,
         StatusLine::error("error.transcribe", "Could not read /music/cancelled-takes/a.wav")},
        {{ErrorKind::Internal, "anything"}, true, StatusLine::info("status.cancelled")},
        {engine::EngineError::cancelled(), false, StatusLine::info("status.cancelled")},
        {{ErrorKind::Cancelled, "operation cancelled"}, false, StatusLine::info("status.cancelled")},
        {{ErrorKind::Internal, std::string(engine::worker_exited_message)}, false,
         StatusLine::error("error.transcribe", std::string(engine::worker_exited_message))},
    };
    for (const Row& row : rows) {
        JobApp f;
        f.add_note();
        // The added note is unsaved, so New is held and not performed. The end of the loop checks
        // whether it is still held.
        f.apply({cmd::RequestAction{action::New{}}});
        ASSERT_TRUE(f.app->pending());
        const engine::EngineError failure = row.failure;
        f.app->set_job(JobSlot::Analysis{manual_job<engine::LoadedDocument>(
            [failure](const CancelFlag&) -> engine::JobResult<engine::LoadedDocument> {
                // For this row the body throws instead of returning an error. The text "boom" must
                // not appear: the job layer turns the exception into its own message, which the
                // row expects as the detail.
                if (failure.detail == engine::worker_exited_message) throw std::runtime_error("boom");
                return std::unexpected(failure);
            })});
        // The cancel comes before the body runs, and the body ignores its flag, so the App has to
        // combine the request it made with the error that comes back.
        if (row.cancel_flag) f.apply({cmd::CancelJob{}});
        run_last_body();
        f.logic();
        EXPECT_EQ(f.app->status(), std::optional<StatusLine>(row.status)) << row.failure.detail;
        // A cancellation keeps the held action; a failure drops it.
        EXPECT_EQ(f.app->pending().has_value(), row.status.kind == StatusLine::Kind::Info) << row.failure.detail;
    }
}

// A cancelled job is told by its kind, whatever its text: an open and an analysis stopped at
// the engine's cancel check, and the score's render stopped inside the engine's render.
TEST(DocumentJobs, CancelledOpenAnalysisAndRenderShowTheCancelledStatus) {
    // Goes through the engine's real cancel check, so the error is the one a running job would
    // return. If the flag were not set, the internal error would show as an error status and fail
    // the test.
    const auto stop_at_check = [](const CancelFlag& flag) -> engine::JobResult<engine::LoadedDocument> {
        if (auto ok = engine::check_cancel(flag); !ok) return std::unexpected(ok.error());
        return engine::fail(engine::ErrorKind::Internal, "the flag was not set");
    };
    for (const JobKind kind : {JobKind::Open, JobKind::Analysis}) {
        JobApp f;
        f.add_note();
        f.apply({cmd::RequestAction{action::New{}}});
        ASSERT_TRUE(f.app->pending());
        // The cancelled flag is one the test made, not the one belonging to the job. The App has
        // not asked for a cancel here, so it can recognise the outcome only from the kind of the
        // error.
        const auto stopped = CancelFlag::create();
        (void)stopped->cancel();
        auto body = [stopped, stop_at_check](const CancelFlag&) { return stop_at_check(*stopped); };
        if (kind == JobKind::Open) {
            f.app->set_job(JobSlot::Open{manual_job<engine::LoadedDocument>(body), "/take.wav"});
        } else {
            f.app->set_job(JobSlot::Analysis{manual_job<engine::LoadedDocument>(body)});
        }
        run_last_body();
        f.logic();
        EXPECT_EQ(f.app->status(), std::optional(StatusLine::info("status.cancelled")));
        EXPECT_TRUE(f.app->pending());
        EXPECT_TRUE(f.app->job().idle());
    }

    // The render half builds its own App, because the transport services are passed in through the
    // options. The harness and the desktop are declared first and so outlive the App, which is
    // given pointers to them.
    gui::testing::Harness h;
    window::RecordingDesktopServices desktop;
    App::Options options{&h.storage(), std::nullopt, test::env_table(), &desktop};
    TransportServices transport;
    transport.render = [](const RenderRequest& request, const CancelFlag&,
                          engine::JobProgress&) -> engine::JobResult<PlaybackSources> {
        // As above, a separate flag that is already cancelled stops the engine's render from
        // within, without any cancel from the App.
        const auto stopped = CancelFlag::create();
        (void)stopped->cancel();
        auto clips = engine::jobs::render(request.project, request.recordings, request.patch, *stopped);
        if (!clips) return std::unexpected(std::move(clips.error()));
        return playback_sources(*clips);
    };
    // Runs the body on the spot and reports no error, so a render is finished as soon as it is
    // started and the test needs neither a thread nor a waiting loop.
    transport.start_thread = [](std::unique_ptr<engine::detail::WorkerBody> body) -> std::error_code {
        (*body)();
        return {};
    };
    options.transport = std::move(transport);
    App app(h.ctx(), placeholder_layout, std::move(options));
    h.frame([&](gui::Context& ctx) { app.apply_command(cmd::Edit{engine::edit::AddNote{60, 0, 960}}, ctx); });
    // One logic step after the edit is enough to bring the outcome of the render into the status
    // line.
    h.frame([&](gui::Context& ctx) { app.logic_step(ctx); });
    EXPECT_EQ(app.status(), std::optional(StatusLine::info("status.cancelled")));
    EXPECT_FALSE(app.transport().playing());
}

// Follows a held action through the choice to save first: the save runs, and when it succeeds the
// held Demo is performed without a further command.
TEST(DocumentJobs, SaveBeforePendingThenPerformed) {
    JobApp f;
    f.add_note();
    f.apply({cmd::RequestAction{action::Demo{}}});
    ASSERT_TRUE(f.app->pending());
    // The document has no project file yet, so saving opens a dialog, and its answer must be
    // queued before the command.
    f.desktop.queue_dialog_answer(f.temp.file("first.vmora"));
    f.apply({cmd::SaveBeforePending{}});
    ASSERT_EQ(f.app->job().kind(), JobKind::Save);
    f.apply({cmd::ContinuePending{}});  // ignored while the save runs
    EXPECT_EQ(f.app->job().kind(), JobKind::Save);
    f.wait_idle();
    EXPECT_TRUE(std::filesystem::exists(f.temp.file("first.vmora")));
    EXPECT_FALSE(f.app->pending());
    // Only one note was added by hand, so more than one shows that the demo is now the document.
    EXPECT_GT(f.app->session().project().notes.size(), 1u);  // the demo replaced the document
    EXPECT_FALSE(f.app->dirty());
}

TEST(DocumentJobs, SavedSetsThePathAndAFailedSaveDropsThePending) {
    JobApp f;
    f.add_note();
    f.desktop.queue_dialog_answer(f.temp.file("song.vmora"));
    // With false this is a plain save, which asks for a name only while the document has no
    // project file. With true it is Save As and opens the dialog even when there is one.
    f.apply({cmd::Save{false}});
    f.wait_idle();
    EXPECT_EQ(f.app->status(), std::optional(StatusLine::info_path("status.saved", f.temp.file("song.vmora"))));
    EXPECT_EQ(f.app->project_path(), std::optional(f.temp.file("song.vmora")));
    EXPECT_FALSE(f.app->dirty());
    ASSERT_FALSE(f.app->recent().empty());
    EXPECT_EQ(f.app->recent().front(), (RecentEntry{f.temp.file("song.vmora"), RecordingMode::Unspecified}));
    EXPECT_EQ(f.app->status()->text(kit::i18n::Language::English),
              std::string(product_text(kit::i18n::Language::English, "status.saved")) + " " +
                  f.temp.file("song.vmora").string());

    // A later plain save asks nothing; make it fail by putting a folder where the file goes.
    std::filesystem::remove(f.temp.file("song.vmora"));
    // The folder also gets an entry inside, so it cannot be removed like a single file or an empty
    // folder to make room for the project.
    std::filesystem::create_directories(f.temp.file("song.vmora") / "inside");
    f.add_note();
    // New is held first because of the unsaved note, and then the save starts for its sake. When
    // the save fails, New must be dropped: performing it would throw away the work that could not
    // be written.
    f.apply({cmd::RequestAction{action::New{}}, cmd::SaveBeforePending{}});
    // Still the single dialog from the first save, so the second one used the known path.
    EXPECT_EQ(f.desktop.calls().size(), 1u);
    f.wait_idle();
    ASSERT_TRUE(f.app->status());
    EXPECT_EQ(f.app->status()->kind, StatusLine::Kind::Error);
    EXPECT_EQ(f.app->status()->key, "error.write");
    EXPECT_FALSE(f.app->pending());
    EXPECT_TRUE(f.app->dirty());
}

// The title bar's "•" goes away when undo or redo reaches what was saved, and its name
// follows a Save As to another file.
TEST(DocumentJobs, UnsavedMarkFollowsTheSavedStateAndTheTitleTheSavedFile) {
    JobApp f(true, workspace::root_layout);
    f.window({1440.0f, 900.0f});
    f.app->view_mut().start_screen_open = false;
    // Draws a fresh frame and looks for the label that starts with a middle dot and a space, which
    // is how the title bar shows the document's name. The bullet at the end of that label is the
    // unsaved mark.
    const auto title = [&] {
        f.frame();
        for (const gui::AccessNode& n : f.h.tree().nodes())
            if (n.role == gui::AccessRole::Label && n.label.starts_with("\u00B7 ")) return n.label;
        return std::string("no title");
    };
    const auto edit = [&](std::uint8_t pitch) { f.apply({cmd::Edit{engine::edit::AddNote{pitch, 0, 960}}}); };
    const std::string untitled(product_text(kit::i18n::Language::English, "file.untitled"));
    EXPECT_EQ(title(), "\u00B7 " + untitled);
    edit(60);
    EXPECT_EQ(title(), "\u00B7 " + untitled + " \u2022");
    f.desktop.queue_dialog_answer(f.temp.file("Nocturne.vmora"));
    f.apply({cmd::Save{true}});
    f.wait_idle();
    EXPECT_EQ(title(), "\u00B7 Nocturne");

    // One step either adds a note at the given pitch or applies a command, and then states whether
    // the document must count as changed.
    struct Step {
        std::optional<WorkspaceCommand> command;
        std::optional<std::uint8_t> add;
        bool dirty;
    };
    // The saved project holds note 60. Adding 62 and 64 goes two steps past it, so the second undo
    // lands on it and the third goes before it. Switching the sound to Electric and back to
    // Acoustic is clean again, so what counts is the content and not the number of edits. The last
    // redo brings back 62, which shows that the sound changes left the redo steps in place.
    const std::vector<Step> steps = {
        {{}, 62, true},
        {{}, 64, true},
        {cmd::Undo{}, {}, true},
        {cmd::Undo{}, {}, false},  // back at the saved project
        {cmd::Undo{}, {}, true},   // before it
        {cmd::Redo{}, {}, false},
        {cmd::SetSound{project::Patch::Electric}, {}, true},
        {cmd::SetSound{project::Patch::Acoustic}, {}, false},
        {cmd::Redo{}, {}, true},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].add) edit(*steps[i].add);
        if (steps[i].command) f.apply({*steps[i].command});
        EXPECT_EQ(f.app->dirty(), steps[i].dirty);
        EXPECT_EQ(title(), steps[i].dirty ? "\u00B7 Nocturne \u2022" : "\u00B7 Nocturne");
    }
    // Save As under another name: clean, and named after it.
    f.desktop.queue_dialog_answer(f.temp.file("Berceuse.vmora"));
    f.apply({cmd::Save{true}});
    f.wait_idle();
    EXPECT_EQ(title(), "\u00B7 Berceuse");
    // This undo returns to note 60 alone, the very state that was clean under the name Nocturne.
    // It is dirty now because Save As made the two-note project the saved one.
    f.apply({cmd::Undo{}});
    EXPECT_EQ(title(), "\u00B7 Berceuse \u2022");
}

// The save dialog starts beside the project file, else beside the file the document was
// opened from, else in the home folder; never in the process's working folder.
TEST(DocumentJobs, SaveDialogStartsBesideTheOpenFileElseAtHome) {
    // A folder that HOME points to, separate from the fixture's own, so the two starting places
    // cannot be confused.
    velmora::testing::TempDir home;
    JobApp f(true, placeholder_layout, {{"HOME", home.path().string()}});
    // Returns a copy of the latest dialog request. It needs at least one earlier desktop call, and
    // the latest one must have been a file dialog.
    const auto last_request = [&] { return *f.desktop.calls().back().request; };
    f.add_note();
    f.apply({cmd::Save{true}});  // cancelled
    EXPECT_EQ(last_request().start_folder, std::optional(home.path()));
    EXPECT_EQ(last_request().default_name,
              std::string(product_text(kit::i18n::Language::English, "file.untitled")) + ".vmora");

    // An opened MIDI file: exports and the first Save As start in its folder, under its name.
    std::filesystem::create_directories(f.temp.file("takes"));
    const std::filesystem::path midi = f.temp.file("takes") / "etude.mid";
    ASSERT_NO_FATAL_FAILURE(write_midi(midi, "60"));
    // The note added above is still unsaved, so the open is held, and ContinuePending performs it
    // without saving.
    f.apply({cmd::RequestAction{action::Open{midi, RecordingMode::Unspecified}}});
    f.apply({cmd::ContinuePending{}});
    f.wait_idle();
    ASSERT_EQ(f.app->session().project().notes.size(), 1u);
    // No answer is queued, so the export ends at the dialog; the request it made is all that is
    // looked at here.
    f.apply({cmd::Export{ExportFormat::Midi}});
    EXPECT_EQ(last_request().start_folder, std::optional(f.temp.file("takes")));
    EXPECT_EQ(last_request().default_name, "etude.mid");

    // Saved elsewhere, the project's own folder comes first.
    std::filesystem::create_directories(f.temp.file("projects"));
    f.desktop.queue_dialog_answer(f.temp.file("projects") / "Etude in C.vmora");
    f.apply({cmd::Save{true}});
    // This request was made before the save finished, when the document had no project file yet,
    // so it still starts beside the MIDI file. The Save As after the wait is the first to start in
    // the projects folder.
    EXPECT_EQ(last_request().start_folder, std::optional(f.temp.file("takes")));
    f.wait_idle();
    f.apply({cmd::Save{true}});
    EXPECT_EQ(last_request().start_folder, std::optional(f.temp.file("projects")));
    EXPECT_EQ(last_request().default_name, "Etude in C.vmora");

    // A folder that is gone is passed over.
    EXPECT_EQ(save_dialog::start_folder(f.temp.file("gone") / "a.vmora", midi, home.path()), f.temp.file("takes"));
    // The candidates are tried in the order of project file, opened file, home. Here there is no
    // project and the opened file's folder does not exist, which leaves home.
    EXPECT_EQ(save_dialog::start_folder(std::nullopt, f.temp.file("gone") / "a.wav", home.path()), home.path());
    // With no candidate at all the answer is no folder, not the working folder.
    EXPECT_EQ(save_dialog::start_folder(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
}

// A new document has no notes, and the export stops before it opens a dialog or starts a job.
TEST(DocumentJobs, EmptyExportAsksNothing) {
    JobApp f;
    f.apply({cmd::Export{ExportFormat::Pdf}});
    EXPECT_TRUE(f.desktop.calls().empty());
    EXPECT_TRUE(f.app->job().idle());
}

// The user picks song.mp3, but a project is written as song.vmora. The dialog could confirm only
// the name it was given, so the application must ask for itself when the rewritten name belongs to
// an existing file.
TEST(DocumentJobs, RewrittenExtensionAsksBeforeReplacing) {
    JobApp f;
    f.add_note();
    const std::filesystem::path existing = f.temp.file("song.vmora");
    std::ofstream(existing, std::ios::binary) << "keep me";
    f.desktop.queue_dialog_answer(f.temp.file("song.mp3"));
    f.apply({cmd::Save{true}});
    ASSERT_TRUE(f.app->replace_question());
    EXPECT_EQ(f.app->replace_question()->written, existing);
    EXPECT_TRUE(f.app->job().idle());
    // Refusing leaves the slot idle and the old file untouched. The same save is then repeated and
    // accepted.
    f.app->answer_replace(false);
    EXPECT_FALSE(f.app->replace_question());
    EXPECT_TRUE(f.app->job().idle());
    EXPECT_EQ(read_bytes(existing), "keep me");

    f.desktop.queue_dialog_answer(f.temp.file("song.mp3"));
    f.apply({cmd::Save{true}});
    f.app->answer_replace(true);
    f.wait_idle();
    EXPECT_NE(read_bytes(existing), "keep me");
    EXPECT_EQ(f.app->project_path(), std::optional(existing));

    f.desktop.queue_dialog_answer(existing);  // the dialog itself confirmed this name
    f.apply({cmd::Save{true}});
    EXPECT_FALSE(f.app->replace_question());
    EXPECT_EQ(f.app->job().kind(), JobKind::Save);
    f.wait_idle();
}

// A replace question belongs to the document it was asked for: a file dropped while it waits
// is refused, and a document that arrives anyway takes the question with the old one, so
// Replace can never write the new document over the file chosen for the old.
TEST(DocumentJobs, AReplaceQuestionGoesWithItsDocument) {
    JobApp f;
    f.add_note();
    const std::filesystem::path existing = f.temp.file("song.vmora");
    std::ofstream(existing, std::ios::binary) << "keep me";
    const std::filesystem::path other = f.temp.file("other.mid");
    ASSERT_NO_FATAL_FAILURE(write_midi(other, "64,67"));
    // Brings the App to the point where the question is open: song.mp3 is rewritten to the
    // existing song.vmora. Used twice, once for each way another document can come in.
    const auto ask = [&] {
        f.desktop.queue_dialog_answer(f.temp.file("song.mp3"));
        f.apply({cmd::Save{true}});
        ASSERT_TRUE(f.app->replace_question());
    };

    ask();
    // The generation stands for the document being shown, so an equal number after the drop means
    // that the document was not replaced.
    const std::uint64_t generation = f.app->document_generation();
    f.h.drop_file(other.string());
    f.logic();
    EXPECT_TRUE(f.app->job().idle()) << "the drop started an open";
    f.wait_idle();
    EXPECT_EQ(f.app->document_generation(), generation);
    EXPECT_EQ(f.app->session().project().notes.size(), 1u);
    ASSERT_TRUE(f.app->replace_question());
    f.app->answer_replace(false);

    // A document that replaces this one while the question waits (here an open performed
    // directly) ends the question; a late Replace then starts no writer.
    ask();
    // Calling perform_action skips the check that RequestAction makes, so the open goes ahead
    // although the question is waiting and the note is unsaved.
    f.h.frame([&](gui::Context& ctx) { f.app->perform_action(action::Open{other, RecordingMode::Unspecified}, ctx); });
    f.wait_idle();
    // The file holds pitches 64 and 67, so two notes instead of one prove that the new document is
    // in place before the late answer is given.
    ASSERT_EQ(f.app->session().project().notes.size(), 2u);
    EXPECT_FALSE(f.app->replace_question());
    f.apply({cmd::AnswerReplace{true}});
    EXPECT_TRUE(f.app->job().idle()) << "a writer started";
    f.wait_idle();
    EXPECT_EQ(read_bytes(existing), "keep me");
    EXPECT_FALSE(f.app->replace_question());
    EXPECT_FALSE(f.app->project_path());
}

// The same question in the program's window: a kit dialog whose Cancel writes nothing and
// whose Replace writes the file.
TEST(DocumentJobs, ReplaceQuestionIsAKitDialogInTheWindow) {
    test::AppFixture f(workspace::root_layout);
    gui::ViewportInfo info;
    info.content_rect = gui::Rect::from_min_size({}, {1440.0f, 900.0f});
    f.h.viewport(info);
    velmora::testing::TempDir temp;
    // Runs both the logic and the interface step in a frame, unlike JobApp::logic, because the
    // dialog has to be drawn before it can be found and clicked.
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i)
            f.h.frame([&](gui::Context& ctx) {
                f.app->logic_step(ctx);
                f.app->ui_step(ctx);
            });
    };
    f.app->view_mut().start_screen_open = false;
    f.apply({cmd::Edit{engine::edit::AddNote{60, 0, 960}}});
    frames(3);
    const kit::dialogs::DialogTexts& texts = kit::dialogs::texts_for(kit::i18n::Language::English);
    const std::filesystem::path existing = temp.file("song.vmora");
    std::ofstream(existing, std::ios::binary) << "keep me";
    // Opens the question and gives it 20 frames to appear. Both the dialog's title and the full
    // path of the file that would be replaced must then be on screen.
    const auto ask = [&] {
        f.desktop.queue_dialog_answer(temp.file("song.mp3"));
        f.apply({cmd::Save{true}});
        frames(20);
        ASSERT_NE(f.h.find(texts.replace_title), nullptr);
        EXPECT_NE(f.h.find(existing.string()), nullptr);
    };
    // Finds the button through the accessibility tree and clicks the middle of its rectangle, as a
    // user would. The node is used before further frames are run, and two frames then let the
    // click take effect.
    const auto click = [&](std::string_view label) {
        const gui::AccessNode* button = f.h.find(gui::AccessRole::Button, label);
        ASSERT_NE(button, nullptr) << label;
        f.h.click(button->rect.center());
        frames(2);
    };

    ask();
    click(texts.cancel);
    EXPECT_FALSE(f.app->replace_question());
    EXPECT_EQ(f.h.find(texts.replace_title), nullptr);
    EXPECT_TRUE(f.app->job().idle());
    EXPECT_EQ(read_bytes(existing), "keep me");

    ask();
    click(texts.replace_label);
    EXPECT_FALSE(f.app->replace_question());
    // The writer is a real job here, so this waits like JobApp::wait_idle, with the interface
    // drawn in each round.
    for (int i = 0; i < 2000 && !f.app->job().idle(); ++i) {
        frames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(f.app->job().idle());
    EXPECT_NE(read_bytes(existing), "keep me");
    EXPECT_EQ(f.app->project_path(), std::optional(existing));
    EXPECT_EQ(f.app->status(), std::optional(StatusLine::info_path("status.saved", existing)));
}

TEST(DocumentJobs, RealFilesOpen) {
    JobApp f;
    // A MIDI file written by mido, then a bundle saved by the application.
    const std::filesystem::path midi = f.temp.file("tune.mid");
    ASSERT_NO_FATAL_FAILURE(write_midi(midi, "60,64,67"));
    // The document is clean, so the open is performed at once and not held.
    f.apply({cmd::RequestAction{action::Open{midi, RecordingMode::Unspecified}}});
    ASSERT_EQ(f.app->job().kind(), JobKind::Open);
    f.wait_idle();
    EXPECT_EQ(f.app->session().project().notes.size(), 3u);
    // Notes were imported from MIDI, but such a file is not the project's own, so a later save
    // still has to ask for a name.
    EXPECT_FALSE(f.app->project_path());
    EXPECT_FALSE(f.app->dirty());
    EXPECT_EQ(f.app->recent().front(), (RecentEntry{midi, RecordingMode::Unspecified}));

    f.desktop.queue_dialog_answer(f.temp.file("tune.vmora"));
    f.apply({cmd::Save{true}});
    f.wait_idle();
    f.apply({cmd::RequestAction{action::New{}}});
    EXPECT_TRUE(f.app->session().project().notes.empty());
    // The requested Song mode has no meaning for a project bundle: the recent entry is stored
    // without a mode and no analysis follows.
    f.apply({cmd::RequestAction{action::Open{f.temp.file("tune.vmora"), RecordingMode::Song}}});
    f.wait_idle();
    EXPECT_EQ(f.app->session().project().notes.size(), 3u);
    EXPECT_EQ(f.app->project_path(), std::optional(f.temp.file("tune.vmora")));
    EXPECT_EQ(f.app->recent().front().mode, RecordingMode::Unspecified);
    EXPECT_TRUE(f.app->job().idle());  // no analysis for a bundle
    // One entry for the MIDI file and one for the bundle. Saving and reopening the bundle did not
    // add it twice.
    EXPECT_EQ(f.app->recent().size(), 2u);

    // A missing file still goes through an open job, and the failure arrives as a status line.
    f.apply({cmd::RequestAction{action::Open{f.temp.file("missing.mid"), RecordingMode::Unspecified}}});
    f.wait_idle();
    ASSERT_TRUE(f.app->status());
    EXPECT_EQ(f.app->status()->key, "error.open");
}

TEST(DocumentJobs, OpenedRecordingStartsTheAnalysisInTheRememberedMode) {
    JobApp f;
    const std::filesystem::path wav = f.temp.file("take.wav");
    // Half a second of a 440 Hz tone, mono at 22050 samples per second, gives a real recording
    // that is quick to make and to read.
    const auto made = velmora::testing::run_tool(
        {"sox", "-n", "-r", "22050", "-c", "1", wav.string(), "synth", "0.5", "sine", "440"});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    // The list must know the file as a keyboard take before the open, because the open names no
    // mode and takes the remembered one.
    f.app->recent_mut().push_back({wav, RecordingMode::Keyboard});
    f.apply({cmd::RequestAction{action::Open{wav, RecordingMode::Unspecified}}});
    // Waits only until the open is over, not until the slot is idle. The analysis takes the slot
    // over straight away, and the checks below need it while it is still there.
    for (int i = 0; i < 2000 && f.app->job().kind() == JobKind::Open; ++i) {
        f.logic();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The open installed the recording and went on with the analysis at once.
    EXPECT_TRUE(f.app->session().has_recording());
    EXPECT_EQ(f.app->recent().front(), (RecentEntry{wav, RecordingMode::Keyboard}));
    EXPECT_EQ(f.app->recent().size(), 1u);
    EXPECT_FALSE(f.app->view().analysis.separate_stems);
    ASSERT_EQ(f.app->job().kind(), JobKind::Analysis);
    // The analysis was only meant to start, so it is cancelled instead of being waited for to its
    // end.
    f.apply({cmd::CancelJob{}});
    f.wait_idle();
    EXPECT_EQ(f.app->status(), std::optional(StatusLine::info("status.cancelled")));
}

// Without the separation model a recording opened without a mode (a start path, a dropped
// file) or as a song (a Recent entry stored as one) is analysed as a keyboard take, and
// remembered as one.
TEST(DocumentJobs, WithoutTheSeparationModelEveryOpenIsAKeyboardTake) {
    for (const RecordingMode mode : {RecordingMode::Unspecified, RecordingMode::Song}) {
        SCOPED_TRACE(static_cast<int>(mode));
        JobApp f(false);
        const std::filesystem::path wav = f.temp.file("solo.wav");
        const auto made = velmora::testing::run_tool(
            {"sox", "-n", "-r", "22050", "-c", "1", wav.string(), "synth", "0.5", "sine", "440"});
        ASSERT_EQ(made.exit_code, 0) << made.output;
        EXPECT_FALSE(f.app->view_context().separation->available);
        // The stored Song mode is there to be overruled: after the open the same entry must read
        // Keyboard, for a request without a mode and for a Song request alike.
        f.app->recent_mut() = {RecentEntry{wav, RecordingMode::Song}};
        f.apply({cmd::RequestAction{action::Open{wav, mode}}});
        for (int i = 0; i < 2000 && f.app->job().kind() == JobKind::Open; ++i) {
            f.logic();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(f.app->recent().front(), (RecentEntry{wav, RecordingMode::Keyboard}));
        EXPECT_FALSE(f.app->view().analysis.separate_stems);
        ASSERT_EQ(f.app->job().kind(), JobKind::Analysis);
        f.apply({cmd::CancelJob{}});
        f.wait_idle();
    }
}

// A stem model placed where it is looked for counts only on a build that carries its identity
// and the piano model's.
TEST(DocumentJobs, APlacedStemModelSeparatesOnlyOnABuildThatCanIdentifyIt) {
    velmora::testing::TempDir root;
    const std::filesystem::path placed = root.file("models/htdemucs-6s/htdemucs_6s_fp16weights.onnx");
    std::filesystem::create_directories(placed.parent_path());
    std::ofstream(placed) << "a model";
    resources::ResourceContext context;
    context.velmora_resources = root.path();
    // Pointers to the two members that must be filled in, so the same list serves to set both and
    // then to clear one at a time.
    const auto needed = {&ModelPins::stem_model, &ModelPins::piano_model};
    // A SHA-256 written in hexadecimal has 64 digits. With both identities present and a file at
    // the expected place, look_up reports the model as available.
    for (ModelPin ModelPins::*pin : needed) (context.pins.*pin).sha256 = std::string(64, 'a');
    EXPECT_TRUE(SeparationModel::look_up(context).available);
    for (ModelPin ModelPins::*pin : needed) {
        // Works on a copy, so each round lacks exactly one identity while the file stays in place.
        // Either one missing must give the same answer and the same hint.
        resources::ResourceContext without = context;
        (without.pins.*pin).sha256.clear();
        const SeparationModel model = SeparationModel::look_up(without);
        EXPECT_FALSE(model.available);
        EXPECT_FALSE(model.in_build);
        EXPECT_EQ(model.missing_hint(kit::i18n::Language::English), "Separating a song is not available in this build.");
    }
}

// A recording cut inside its samples opens as far as it goes, with a word that it ends early;
// a whole one gets no word.
TEST(DocumentJobs, RecordingThatEndsEarlyOpensWithANotice) {
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "whole");
        JobApp f;
        const std::filesystem::path wav = f.temp.file("take.wav");
        const auto made = velmora::testing::run_tool(
            {"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", wav.string(), "synth", "1", "sine", "440"});
        ASSERT_EQ(made.exit_code, 0) << made.output;
        // One second of 16-bit mono at 22050 samples per second is 44100 bytes after a 44-byte
        // header, 44144 in total. Half is 22072, which leaves 22028 bytes or 11014 samples, about
        // 0.4995 seconds. That lies within the 0.01 allowed around 0.5 below.
        if (cut) std::filesystem::resize_file(wav, std::filesystem::file_size(wav) / 2);
        f.apply({cmd::RequestAction{action::Open{wav, RecordingMode::Keyboard}}});
        for (int i = 0; i < 2000 && f.app->job().kind() == JobKind::Open; ++i) {
            f.logic();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The analysis has started on what is there, the word beside it.
        ASSERT_EQ(f.app->job().kind(), JobKind::Analysis);
        ASSERT_TRUE(f.app->session().has_recording());
        EXPECT_NEAR(f.app->session().recording().original->duration_seconds().second, cut ? 0.5 : 1.0, 0.01);
        // The whole recording must leave no status at all, so the notice cannot be something that
        // appears with every open.
        const std::optional<StatusLine> notice =
            cut ? std::optional(StatusLine::info("status.recording_ends_early")) : std::nullopt;
        EXPECT_EQ(f.app->status(), notice);
        f.apply({cmd::CancelJob{}});
        f.wait_idle();
    }
}

// What an analysis gives: a project with one note or none.
project::Project analysed_project(const char* title, bool with_note) {
    // The project without a note stands for an analysis that found nothing, which has a status
    // line of its own.
    project::Project p = project::Project::create(title);
    if (with_note) {
        project::Note n;
        n.end = 480;
        n.pitch = 60;
        n.velocity = 80;
        p.add_note(n);
    }
    return p;
}

// The word stays through an analysis that finds notes; one with a word of its own replaces it.
TEST(DocumentJobs, EndsEarlyNoticeOutlastsTheAnalysis) {
    for (const bool with_notes : {true, false}) {
        SCOPED_TRACE(with_notes ? "notes found" : "no notes");
        JobApp f;
        // The open's result is made by hand with the early end marked, so no cut file is needed.
        // The analysis that follows is set by hand too, which lets the test choose whether it
        // finds notes.
        f.app->set_job(JobSlot::Open{manual_job<engine::LoadedDocument>([](const CancelFlag&) {
                                         engine::LoadedDocument doc{project::Project::create("take"), {}, {}, {}, {}};
                                         doc.recording_ends_early = true;
                                         return doc;
                                     }),
                                     "/take.wav", RecordingMode::Keyboard});
        run_last_body();
        f.logic();
        ASSERT_EQ(f.app->status(), std::optional(StatusLine::info("status.recording_ends_early")));
        f.app->set_job(JobSlot::Analysis{manual_job<engine::LoadedDocument>([with_notes](const CancelFlag&) {
            return engine::LoadedDocument{analysed_project("take", with_notes), {}, {}, {}, {}};
        })});
        run_last_body();
        f.logic();
        EXPECT_TRUE(f.app->job().idle());
        // Success with notes has nothing to say and leaves the earlier notice standing, while the
        // empty result replaces it.
        EXPECT_EQ(f.app->status(),
                  std::optional(StatusLine::info(with_notes ? "status.recording_ends_early" : "status.no_notes")));
    }
}

// An analysis that went without models this build does not carry says so, once, naming them;
// an empty result says nothing more.
TEST(DocumentJobs, AnAnalysisWithoutTheBuildsMissingModelsSaysWhichInOneLine) {
    for (const bool with_notes : {true, false}) {
        SCOPED_TRACE(with_notes ? "notes found" : "no notes");
        JobApp f;
        f.app->set_job(JobSlot::Analysis{manual_job<engine::LoadedDocument>([with_notes](const CancelFlag&) {
            engine::LoadedDocument doc{analysed_project("song", with_notes), {}, {}, {}, {}};
            // Three missing models must end up in one status line with three items, in the order
            // given here. The line is the same with and without notes, so the word about an empty
            // result does not take its place.
            doc.models_not_in_build = {Model::StemModel, Model::PianoModel, Model::SoundEvents};
            return doc;
        })});
        run_last_body();
        f.logic();
        ASSERT_TRUE(f.app->status());
        const StatusLine expected = StatusLine::info_items(
            "status.models_not_in_build", {"model.stem_separation", "model.piano", "model.sound_events"});
        EXPECT_EQ(*f.app->status(), expected);
        EXPECT_EQ(f.app->status()->text(kit::i18n::Language::English),
                  "Not available in this build, so analysed without: stem separation (read as a keyboard "
                  "recording), the high-resolution piano model, the sound-event classifier");
        EXPECT_EQ(f.app->status()->text(kit::i18n::Language::SimplifiedChinese),
                  "此版本不提供以下内容，分析时未使用：分轨分离（按键盘录音分析）、高分辨率钢琴模型、声音事件分类器");
    }
    // With no missing model there is no status line, so an ordinary analysis stays silent.
    EXPECT_EQ(models_not_in_build_status({}), std::nullopt);
}

TEST(DocumentJobs, ExportToAReadOnlyFolderFails) {
    JobApp f;
    f.add_note();
    const std::filesystem::path folder = f.temp.file("locked");
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "old.mid", std::ios::binary) << "old";
    // Done after the old file is written, as the folder takes no new files from here on.
    const auto locked = velmora::testing::make_unwritable(folder);
    ASSERT_TRUE(locked);
    f.desktop.queue_dialog_answer(locked->path / "old.mid");
    f.apply({cmd::Export{ExportFormat::Midi}});
    f.wait_idle();
    // Write access comes back once the job is over and before any check can end the test, so the
    // folder is not left locked behind it.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ASSERT_TRUE(f.app->status());
    EXPECT_EQ(f.app->status()->key, "error.write");
    EXPECT_FALSE(f.app->status()->detail.empty());
    // A failed export must leave the earlier file as it was, neither emptied nor half written.
    EXPECT_EQ(read_bytes(folder / "old.mid"), "old");
}

// Close requests while a writer runs: refused, then the window closes when it is done.
TEST(DocumentJobs, CloseDuringSaveOrExportWaitsForIt) {
    for (const bool export_job : {false, true}) {
        velmora::testing::TempDir temp;
        window::HeadlessShell shell;
        App app(shell.context(), placeholder_layout,
                App::Options{&shell.storage(), std::nullopt, test::env_table(), &shell.desktop()});
        AppDriver driver(app, &shell.storage());
        const auto ui = [&](gui::Context& ctx) { driver.pass(ctx); };
        shell.frame(ui);
        shell.desktop().queue_dialog_answer(temp.file("a.vmora"));
        // The edit and the Save As are applied in the same frame, and the real save then runs to
        // its end in the loop below.
        shell.frame([&](gui::Context& ctx) {
            app.apply_command(cmd::Edit{engine::edit::AddNote{60, 0, 960}}, ctx);
            app.apply_command(cmd::Save{true}, ctx);
        });
        for (int i = 0; i < 2000 && !app.job().idle(); ++i) {
            shell.frame(ui);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The document has to be clean before the close is requested. Then the writer alone can be
        // what holds the window open, not unsaved changes.
        ASSERT_FALSE(app.dirty());
        // A writer the test finishes by hand.
        auto handle = manual_job<void>([](const CancelFlag&) -> engine::JobResult<void> { return {}; });
        if (export_job) {
            app.set_job(JobSlot::Export{std::move(handle), temp.file("a.mid")});
        } else {
            app.set_job(JobSlot::Save{std::move(handle), temp.file("a.vmora")});
        }
        // The refused close is kept as a pending Quit. The second frame checks that it goes on
        // waiting as long as the writer is parked.
        shell.request_close();
        shell.frame(ui);
        EXPECT_FALSE(shell.closed());
        EXPECT_EQ(app.pending(), PendingAction(action::Quit{}));
        shell.frame(ui);
        EXPECT_FALSE(shell.closed());
        // The writer ends here, but the window is still open until the next pass takes up the
        // result and performs the Quit.
        run_last_body();
        shell.frame(ui);
        EXPECT_TRUE(shell.closed()) << (export_job ? "export" : "save");
    }
}

}  // namespace
}  // namespace velmora::app
