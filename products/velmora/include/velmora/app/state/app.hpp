#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velmora/app/product.hpp"
#include "velmora/app/state/commands.hpp"
#include "velmora/app/state/job_slot.hpp"
#include "velmora/app/state/separation_model.hpp"
#include "velmora/app/state/settings.hpp"
#include "velmora/app/state/transport.hpp"
#include "velmora/engine/session.hpp"
#include "velmora/gui/context.hpp"
#include "velmora/gui/sinks.hpp"
#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/piano_roll/note_index.hpp"
#include "velmora/piano_roll/view.hpp"
#include "velmora/window/desktop.hpp"

namespace velmora::app {

struct AnalysisSettings {
    float sensitivity = 0.5f;
    std::uint8_t split = 60;
    bool separate_stems = true;
    friend bool operator==(const AnalysisSettings&, const AnalysisSettings&) = default;
};

struct ClockDialog {
    bool open = false;
    float bpm = 120.0f;
    std::uint8_t beats = 4;
    std::uint8_t unit = 4;
};

struct ChordEditRequest {
    std::uint64_t tick = 0;
    std::string label;
};

// What the window keeps between frames. The layout edits a copy that replaces it afterwards.
struct ViewState {
    std::optional<double> loop_anchor;
    piano_roll::PianoRollView roll;
    std::optional<ChordEditRequest> chord_edit;
    AnalysisSettings analysis;
    float wave_pane_height = 116.0f;
    float score_fraction = 0.57f;
    float mixer_width = 392.0f;
    bool start_screen_open = true;
    bool settings_open = false;
    bool about_open = false;
    bool shortcuts_open = false;
    bool error_details_open = false;
    ClockDialog clock_dialog;
    std::uint16_t score_zoom = 1000;
    bool score_follows_playback = true;
    bool score_chords_shown = true;
    bool live_keyboard_shown = true;
    Appearance appearance = Appearance::Dark;
    kit::i18n::Language language = kit::i18n::Language::English;

    static ViewState create(Appearance appearance, kit::i18n::Language language);
};

// The status or error shown in the workspace: a catalog key, with a path for InfoPath and a
// detail text (shown by the error details dialog) for Error. An Info line's `items` are
// catalog keys, shown translated and joined in its "{items}" placeholder.
struct StatusLine {
    enum class Kind : std::uint8_t { Info, InfoPath, Error };
    Kind kind = Kind::Info;
    std::string key;
    std::string detail;
    std::filesystem::path path;
    std::vector<std::string> items;
    friend bool operator==(const StatusLine&, const StatusLine&) = default;

    static StatusLine info(std::string key) { return {Kind::Info, std::move(key), {}, {}, {}}; }
    static StatusLine info_items(std::string key, std::vector<std::string> items) {
        return {Kind::Info, std::move(key), {}, {}, std::move(items)};
    }
    static StatusLine info_path(std::string key, std::filesystem::path path) {
        return {Kind::InfoPath, std::move(key), {}, std::move(path), {}};
    }
    static StatusLine error(std::string key, std::string detail) {
        return {Kind::Error, std::move(key), std::move(detail), {}, {}};
    }
    // A failed job: "status.cancelled" for a cancelled one, else the error `key` with the
    // failure's text as the detail.
    static StatusLine failure(std::string key, const engine::EngineError& error);
    // The text shown: the translated key, and for InfoPath a space and the path.
    std::string text(kit::i18n::Language language) const;
};

// The status after an analysis that went without models this build does not carry; none when
// it went without nothing.
std::optional<StatusLine> models_not_in_build_status(const std::vector<Model>& models);

// A save whose writer would replace an existing file other than the one picked, waiting for
// the user's answer (`AnswerReplace`). It belongs to the document it was asked for: a
// document swap drops it, so an answer never writes another document over that file.
struct ReplaceQuestion {
    std::uint8_t target = 3;  // export format 0..2, 3 the project bundle
    std::filesystem::path written;
    std::uint64_t document_generation = 0;
};

using Selection = std::set<std::uint64_t>;

// The name the title bar and the save dialogs give the document: the stem of its project file
// once it has one (so the title follows a Save As), else the project's title.
std::string document_name(const std::optional<std::filesystem::path>& project_path, const project::Project& project);

struct JobView {
    std::uint8_t stage = 0;
    float fraction = 0.0f;
    bool analysis = false;
};

class App;

// The read-only view of the application for one frame.
struct ViewContext {
    std::optional<std::uint64_t> selected_note;
    std::optional<JobView> job;
    const engine::Session* session = nullptr;
    const Selection* selection = nullptr;
    const Transport* transport = nullptr;
    const piano_roll::RollNoteIndex* note_index = nullptr;
    const std::vector<RecentEntry>* recent = nullptr;
    double playhead = 0.0;
    std::optional<double> loop_start;
    std::optional<double> loop_end;
    // The transport's prepared playback sources, once the sound render has finished.
    const PlaybackSources* sources = nullptr;
    const StatusLine* status = nullptr;
    const Action* pending = nullptr;
    // Whether songs can be separated here (always set by `App::view_context`).
    const SeparationModel* separation = nullptr;
    // The open question whether a save may replace an existing file, when one is open.
    const ReplaceQuestion* replace = nullptr;
    bool dirty = false;
    // The project file the document was opened from or last saved to.
    std::optional<std::filesystem::path> project_path;
    project::Patch patch = project::Patch::Acoustic;
    // The running version, as the about dialog shows it.
    std::string_view version = kProductVersion;

    bool mix_mode_available(MixMode mode) const;
};

// The frame in progress: the view copy and the commands kept over discarded passes.
struct FrameSlot {
    struct Frame {
        ViewState view;
        std::vector<WorkspaceCommand> commands;
    };
    std::optional<Frame> frame;

    // Puts the pass's view copy back and adds the pass's commands to those kept from a
    // discarded pass, leaving out a command equal to one kept from before, so that a command
    // a discarded pass made is applied once even when the next pass makes it again.
    void store(ViewState view, std::vector<WorkspaceCommand> pass_commands);
};

// The workspace page: draws the frame and returns its commands in the order they were made.
using RootLayout = std::function<std::vector<WorkspaceCommand>(gui::Context&, const ViewContext&, ViewState&)>;
// The application the window shell drives every frame.
class App {
public:
    struct Options {
        gui::Storage* storage = nullptr;
        std::optional<std::filesystem::path> start_path;
        // The process environment; the real one by default.
        std::function<std::optional<std::string>(const char*)> getenv;
        // File dialogs; none shows no dialog.
        window::DesktopServices* desktop = nullptr;
        // Rendering and players; none plays through the machine's default output.
        std::optional<TransportServices> transport;
        // The update checker's per-frame step; none runs no update checks (the tests). It
        // returns, once, where a damaged update settings file was kept, for the status line.
        std::function<std::optional<std::filesystem::path>(gui::Context&)> update_step;
        // Whether songs can be separated; none looks the model up in this process's resources.
        std::optional<SeparationModel> separation;
        // The running version; it lives for the whole run.
        std::string_view version = kProductVersion;
        // Where the storage moved a settings file it could not read; the status line says so.
        std::optional<std::filesystem::path> settings_set_aside;
        // The settings folder when it cannot be written at start; the status line says so.
        std::optional<std::filesystem::path> settings_unwritable;
    };

    // `layout` draws every frame's page (the program's is `workspace::root_layout`).
    App(gui::Context& ctx, RootLayout layout, Options options);

    // The two per-frame steps.
    void logic_step(gui::Context& ctx);
    void ui_step(gui::Context& ctx);

    // Stores the appearance and the recent list.
    void save(gui::Storage& storage) const;
    // The stored settings could not be written to `folder`: the status line says so, once a
    // run (a folder that stays unwritable fails every save point).
    void settings_not_saved(const std::filesystem::path& folder);

    ViewContext view_context() const;
    // The action the window asks for this frame (a close or a dropped file), or none. `pending`
    // is also set while a replace question waits, so a dropped file is refused then.
    static std::optional<Action> window_requests(gui::Context& ctx, bool quit_confirmed, bool dirty,
                                                 std::optional<JobKind> running, bool pending);

    void apply_command(const WorkspaceCommand& command, gui::Context& ctx);
    void request_action(const Action& action, gui::Context& ctx);
    void perform_action(const Action& action, gui::Context& ctx);

    // Target 0..2 an export format, 3 the project bundle.
    void start_save_or_export(gui::Context& ctx, bool choose_path, std::uint8_t target);
    // Replaces a running job (cancelling it) and numbers the new one.
    void set_job(JobSlot::Running job);
    void install_document(engine::LoadedDocument document, bool from_analysis);
    // The answer to the open replace question: replace starts the writer, else nothing.
    void answer_replace(bool replace);
    const std::optional<ReplaceQuestion>& replace_question() const { return replace_question_; }

    void replace_document(engine::Session session, project::Patch patch, std::optional<std::filesystem::path> path,
                          bool dirty);
    void after_edit(const engine::SharedProject& before);
    static piano_roll::RollNoteIndex rebuild_note_index(const project::Project& project);

    // Read access for the views and the tests.
    const ViewState& view() const { return view_; }
    ViewState& view_mut() { return view_; }
    const engine::Session& session() const { return session_; }
    const Transport& transport() const { return transport_; }
    const Selection& selection() const { return selection_; }
    const std::vector<RecentEntry>& recent() const { return recent_; }
    std::vector<RecentEntry>& recent_mut() { return recent_; }
    const std::optional<StatusLine>& status() const { return status_; }
    const PendingAction& pending() const { return pending_; }
    JobSlot& job() { return job_; }
    const JobSlot& job() const { return job_; }
    bool dirty() const { return dirty_; }
    bool quit_confirmed() const { return quit_confirmed_; }
    project::Patch patch() const { return patch_; }
    std::uint64_t document_generation() const { return document_generation_; }
    std::uint64_t note_index_builds() const { return note_index_builds_; }
    const piano_roll::RollNoteIndex& note_index() const { return note_index_; }
    const std::optional<std::filesystem::path>& project_path() const { return project_path_; }
    const SeparationModel& separation() const { return separation_; }

private:
    void begin_frame(const gui::Context& ctx);
    void set_note_index(const project::Project& project);
    void seek_to_note(std::uint64_t id);
    void undo_or_redo(bool undo);
    void collect(JobSlot::Finished finished, gui::Context& ctx);
    void start_writer(std::uint8_t target, const std::filesystem::path& written);
    // The document is clean exactly when its project and sound are those last saved (or
    // opened): undoing back to them clears the unsaved mark again.
    void mark_saved();
    void update_dirty();

    RootLayout layout_;
    std::function<std::optional<std::filesystem::path>(gui::Context&)> update_step_;
    std::string_view version_;
    window::DesktopServices* desktop_ = nullptr;
    SeparationModel separation_;
    std::optional<ReplaceQuestion> replace_question_;
    ViewState view_;
    Transport transport_;
    FrameSlot frame_;
    JobSlot job_;
    engine::Session session_;
    piano_roll::RollNoteIndex note_index_;
    std::vector<RecentEntry> recent_;
    std::optional<std::filesystem::path> project_path_;
    // The file the document was opened from (a recording, a MIDI file or a project).
    std::optional<std::filesystem::path> opened_path_;
    std::optional<std::filesystem::path> home_;
    std::optional<StatusLine> status_;
    PendingAction pending_;
    Selection selection_;
    std::uint64_t document_generation_ = 0;
    std::uint64_t job_sequence_ = 0;
    std::uint64_t note_index_builds_ = 0;
    bool dirty_ = false;
    bool settings_unsaved_told_ = false;
    // What was last saved or opened; none while the document has never been clean (an
    // analysis result).
    struct SavedState {
        engine::SharedProject project;
        project::Patch patch = project::Patch::Acoustic;
    };
    std::optional<SavedState> saved_;
    bool quit_confirmed_ = false;
    project::Patch patch_ = project::Patch::Acoustic;
};

}  // namespace velmora::app
