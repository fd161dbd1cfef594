/*
 * Holds the application's state (document session, transport, one job slot, selection, status
 * line) and moves it forward frame by frame. logic_step collects a finished job and turns a window
 * close or dropped file into an Action; ui_step lets the layout work on a copy of the view and
 * applies its commands once a pass is kept. request_action holds back an action while the document
 * is dirty, and perform_action carries it out. New documents come in through replace_document,
 * which raises the generation that collect uses to recognise outdated job results.
 */
#include "velmora/app/state/app.hpp"

#include <algorithm>

#include "velmora/app/state/recent.hpp"
#include "velmora/app/state/theme_sync.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/app/views/workspace/roll_view.hpp"
#include "velmora/device/player.hpp"
#include "velmora/app/views/workspace/start_screen.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/project/title.hpp"
#include "velmora/window/environment.hpp"

namespace velmora::app {
namespace {

engine::Session untitled_session(kit::i18n::Language language) {
    return Document::new_untitled(std::string(product_text(language, "file.untitled")));
}

bool both_stems(const engine::Session& session) {
    return session.recording().keyboard.has_value() && session.recording().backing.has_value();
}

// The closure captures the signal and not the context, so the transport and the job slot can ask
// for a frame without having a Context at hand.
engine::Repaint repaint_of(const gui::Context& ctx) {
    return [signal = ctx.repaint_signal()] { signal->request(); };
}

void reset_roll_view(piano_roll::PianoRollView& roll, const project::Project& project) {
    roll_view::reset_for_document(roll, project);
}

// The pages, dialogs and panes the view shows, one bit each.
unsigned shown_parts(const ViewState& v) {
    // The position in this array is the bit number: about_open (2) and live_keyboard_shown (8)
    // together give 4 + 256 = 260. ui_step compares two such values, so swapping one dialog for
    // another within a frame also counts as a change.
    const bool parts[] = {v.start_screen_open,   v.settings_open,      v.about_open,
                          v.shortcuts_open,      v.error_details_open, v.chord_edit.has_value(),
                          v.clock_dialog.open,   v.score_chords_shown, v.live_keyboard_shown};
    unsigned bits = 0;
    for (std::size_t i = 0; i < std::size(parts); ++i) bits |= static_cast<unsigned>(parts[i]) << i;
    return bits;
}

}  // namespace

std::string document_name(const std::optional<std::filesystem::path>& project_path, const project::Project& project) {
    if (project_path && project_path->has_stem()) return project::title_from_path(*project_path);
    return project.title;
}

ViewState ViewState::create(Appearance appearance, kit::i18n::Language language) {
    ViewState view;
    view.appearance = appearance;
    view.language = language;
    return view;
}

// A stem mode needs its clip, Score needs at least one note, and BackingKeys needs both notes and
// the backing stem. apply_command asks this before passing on a SetMixMode, so a request for a
// missing source changes nothing.
bool ViewContext::mix_mode_available(MixMode mode) const {
    if (session == nullptr) return false;
    const pcm::RecordingSet& rec = session->recording();
    const bool has_notes = !session->project().notes.empty();
    switch (mode) {
        case MixMode::Original: return rec.original.has_value();
        case MixMode::Isolated: return rec.keyboard.has_value();
        case MixMode::Backing: return rec.backing.has_value();
        case MixMode::BackingKeys: return has_notes && rec.backing.has_value();
        case MixMode::Score: return has_notes;
    }
    return false;
}

// Merges one pass into the frame: the newest view wins, while commands add up. A command equal to
// one parked by an earlier pass is dropped, but repeats within this pass stay: parked Undo plus a
// pass of Undo, Redo, Redo gives Undo, Redo, Redo.
void FrameSlot::store(ViewState view, std::vector<WorkspaceCommand> pass_commands) {
    if (!frame) frame.emplace();
    frame->view = std::move(view);
    const std::size_t parked = frame->commands.size();
    for (WorkspaceCommand& command : pass_commands) {
        // Worked out anew in each round because push_back may reallocate and invalidate iterators;
        // the count in parked stays fixed, so this pass's own additions are not searched.
        const auto parked_end = frame->commands.begin() + static_cast<std::ptrdiff_t>(parked);
        if (std::find(frame->commands.begin(), parked_end, command) == parked_end)
            frame->commands.push_back(std::move(command));
    }
}

App::App(gui::Context& ctx, RootLayout layout, Options options)
    : layout_(std::move(layout)),
      update_step_(std::move(options.update_step)),
      version_(options.version),
      desktop_(options.desktop),
      separation_(options.separation ? std::move(*options.separation)
                                     : SeparationModel::look_up(resources::ResourceContext::from_process())),
      transport_(options.transport ? std::move(*options.transport) : device_transport_services(nullptr, repaint_of(ctx)),
                 repaint_of(ctx)),
      session_(untitled_session(kit::i18n::Language::English)) {
    const window::EnvLookup getenv = options.getenv ? options.getenv : window::process_environment();
    home_ = window::home_folder(getenv);
    StartupSettings settings = load_settings(ctx, options.storage, getenv);
    view_ = ViewState::create(settings.appearance, settings.language);
    // The initialiser list had to build a session before the language was known, so the English
    // one is replaced here, ahead of the index and roll view that are derived from it.
    session_ = untitled_session(view_.language);
    job_.set_repaint(repaint_of(ctx));
    recent_ = std::move(settings.recent);
    set_note_index(session_.project());
    reset_roll_view(view_.roll, session_.project());
    view_.analysis.split = session_.project().split;
    // The status line holds one message: if the settings were set aside and the folder is
    // unwritable too, the second notice is the one that stays.
    if (options.settings_set_aside) status_ = StatusLine::info_path("status.settings_reset", *options.settings_set_aside);
    if (options.settings_unwritable) settings_not_saved(*options.settings_unwritable);
    // Comes last because perform_action writes to view_, status_ and the job slot, which must be
    // set up by then. It skips request_action, as a fresh untitled document has no edits to ask
    // about.
    if (options.start_path) perform_action(action::Open{*options.start_path, RecordingMode::Unspecified}, ctx);
}

void App::save(gui::Storage& storage) const { save_settings(storage, view_.appearance, recent_); }

// Gives its notice once per run: exchange returns the flag's old value, so the first call passes
// and later ones leave the status line alone. Both the constructor and a failing flush end up
// here.
void App::settings_not_saved(const std::filesystem::path& folder) {
    if (std::exchange(settings_unsaved_told_, true)) return;
    status_ = StatusLine::info_path("status.settings_unsaved", folder);
}

ViewContext App::view_context() const {
    ViewContext vc;
    // Set for a selection of exactly one note; with two or more selected it stays empty and the
    // view has to use vc.selection.
    if (selection_.size() == 1) vc.selected_note = *selection_.begin();
    if (const auto progress = job_.progress())
        vc.job = JobView{progress->first, progress->second, job_.kind() == JobKind::Analysis};
    // From here on the context borrows: its pointers lead into App's own members, so it is good
    // for one pass and must not be kept. A reset of status_ or pending_, for instance, would leave
    // a kept pointer dangling.
    vc.session = &session_;
    vc.selection = &selection_;
    vc.transport = &transport_;
    vc.note_index = &note_index_;
    vc.recent = &recent_;
    vc.playhead = transport_.playhead();
    vc.loop_start = transport_.loop_start();
    vc.loop_end = transport_.loop_end();
    vc.sources = transport_.sources();
    vc.status = status_ ? &*status_ : nullptr;
    vc.pending = pending_ ? &*pending_ : nullptr;
    vc.separation = &separation_;
    vc.replace = replace_question_ ? &*replace_question_ : nullptr;
    vc.dirty = dirty_;
    vc.project_path = project_path_;
    vc.patch = patch_;
    vc.version = version_;
    return vc;
}

// Looks at a close request before dropped files. On a dirty document, or while a save or export is
// writing, the close is cancelled and returned as a Quit action, which logic_step holds or asks
// about. In other cases the close simply goes ahead and needs no action.
std::optional<Action> App::window_requests(gui::Context& ctx, bool quit_confirmed, bool dirty,
                                           std::optional<JobKind> running, bool pending) {
    if (!quit_confirmed && ctx.viewport().close_requested) {
        const bool writing = running == JobKind::Save || running == JobKind::Export;
        if (dirty || writing) {
            ctx.send_viewport_command({gui::ViewportCommand::CancelClose{}});
            return action::Quit{};
        }
        // Another job is dropped with the application, which cancels it.
        if (running || pending) return std::nullopt;
    } else if (running || pending) {
        // Files dropped while a job runs or a question waits for its answer are ignored.
        return std::nullopt;
    }
    const std::vector<std::string> dropped = ctx.input().dropped_files();
    if (dropped.empty()) return std::nullopt;
    return action::Open{std::filesystem::path(dropped.front()), RecordingMode::Unspecified};
}

void App::logic_step(gui::Context& ctx) {
    if (std::optional<engine::EngineError> error = transport_.poll()) status_ = StatusLine::failure("error.playback", *error);
    if (!job_.idle()) {
        if (std::optional<JobSlot::Finished> finished = job_.poll()) collect(std::move(*finished), ctx);
    }
    // Read after collect, which may have ended one job and started the next: an opened recording
    // goes straight on to its analysis.
    const std::optional<JobKind> running = job_.kind();
    std::optional<Action> action =
        window_requests(ctx, quit_confirmed_, dirty_, running, pending_.has_value() || replace_question_.has_value());
    if (!action) return;
    // pending_ has room for one action, so a held Quit takes the place of whatever waited there.
    if (std::holds_alternative<action::Quit>(*action) && running) {
        // A refused close while a job runs waits for the job instead of being dropped.
        pending_ = std::move(*action);
        return;
    }
    request_action(*action, ctx);
}

void App::collect(JobSlot::Finished finished, gui::Context& ctx) {
    // A result counts only if it belongs to the present document and the latest job. At generation
    // 4 and sequence 7, a result tagged 3 and 6 is dropped, so an old analysis cannot overwrite a
    // document opened since.
    if (finished.generation != document_generation_ || finished.sequence != job_sequence_) return;
    const std::string_view key = error_key(finished.kind);
    std::optional<engine::EngineError> failure;
    // Open and Analysis deliver a LoadedDocument, Save and Export a void result. The error is
    // lifted out of either form here so that the code below can treat them alike.
    if (auto* doc = std::get_if<engine::JobResult<engine::LoadedDocument>>(&finished.result)) {
        if (!*doc) failure = doc->error();
    } else if (auto* written = std::get_if<engine::JobResult<void>>(&finished.result)) {
        if (!*written) failure = written->error();
    }
    if (failure) {
        // A job whose own flag was set ends as cancelled, whatever step it stopped in.
        if (finished.cancelled) failure->kind = engine::ErrorKind::Cancelled;
        // failure() turns a cancellation into an info line, so the kind tested next tells it apart
        // from a real error.
        status_ = StatusLine::failure(std::string(key), *failure);
        // A cancellation keeps the held action; a failure drops it.
        if (status_->kind == StatusLine::Kind::Error) {
            pending_.reset();
            return;
        }
    } else {
        switch (finished.kind) {
            case JobKind::Open: {
                engine::LoadedDocument doc = std::move(*std::get<0>(finished.result));
                // A file with an original recording but no bundle path is treated as plain audio.
                // song then has three states: unset for other files, true for a song with stems to
                // separate, false for a keyboard recording; when set, it leads to an analysis.
                const bool recording = !doc.bundle_path && doc.recordings.original.has_value();
                std::optional<bool> song;
                if (recording) song = recent_files::mode_for(finished.path, finished.mode, recent_, separation_.available);
                recent_files::record(recent_, finished.path,
                                     !song ? RecordingMode::Unspecified
                                           : (*song ? RecordingMode::Song : RecordingMode::Keyboard));
                // Copied out first because the next line moves doc away.
                const bool ends_early = doc.recording_ends_early;
                install_document(std::move(doc), false);
                opened_path_ = finished.path;
                if (song) {
                    view_.analysis.separate_stems = *song;
                    // perform_action clears the status line, so the notice about a recording that
                    // ends early has to be set after this call.
                    perform_action(action::Analyse{}, ctx);
                }
                // Kept through the analysis unless it has a word of its own.
                if (ends_early) status_ = StatusLine::info("status.recording_ends_early");
                if (song) return;
                break;
            }
            case JobKind::Analysis: {
                engine::LoadedDocument doc = std::move(*std::get<0>(finished.result));
                const bool weak = doc.weak_keyboard_stem;
                const std::optional<StatusLine> left_out = models_not_in_build_status(doc.models_not_in_build);
                // Passing true keeps the project path and leaves the document dirty, so a Quit
                // held during the analysis does not go through at the end of this method.
                install_document(std::move(doc), true);
                // What the build could not do comes before an empty result, which it may explain.
                if (weak) {
                    status_ = StatusLine::info("status.weak_keyboard_stem");
                } else if (left_out) {
                    status_ = *left_out;
                } else if (session_.project().notes.empty()) {
                    status_ = StatusLine::info("status.no_notes");
                }
                break;
            }
            case JobKind::Save:
                status_ = StatusLine::info_path("status.saved", finished.path);
                project_path_ = finished.path;
                // A saved project is one to come back to, as an opened one is.
                recent_files::record(recent_, finished.path, RecordingMode::Unspecified);
                // Nothing edits the document while a job runs: what is shown is what was written.
                mark_saved();
                // The action that was waiting for this save now runs on a clean document. The
                // exchange empties pending_ first so that it cannot run twice.
                if (PendingAction taken = std::exchange(pending_, std::nullopt)) perform_action(*taken, ctx);
                return;
            case JobKind::Export:
                status_ = StatusLine::info_path("status.exported", finished.path);
                break;
        }
    }
    // A close held while the job ran goes ahead on a clean document; on a dirty one the
    // unsaved-changes dialog now shows.
    if (pending_ && std::holds_alternative<action::Quit>(*pending_) && !dirty_ && job_.idle()) {
        pending_.reset();
        perform_action(action::Quit{}, ctx);
    }
}

// One frame may take several passes. The first starts from a copy of view_ with no commands; a
// later one carries on with the view and commands that store() left in the slot.
void App::begin_frame(const gui::Context& ctx) {
    if (ctx.pass_index() == 0 || !frame_.frame) frame_.frame = FrameSlot::Frame{view_, {}};
}

void App::ui_step(gui::Context& ctx) {
    begin_frame(ctx);
    std::optional<FrameSlot::Frame> taken = std::exchange(frame_.frame, std::nullopt);
    if (!taken) return;
    ViewState view = std::move(taken->view);
    theme::sync_frame(view.appearance, ctx);
    // Keeps the commands of earlier passes parked while the layout runs; the blank view beside
    // them is overwritten by store().
    frame_.frame = FrameSlot::Frame{{}, std::move(taken->commands)};
    std::vector<WorkspaceCommand> pass_commands = layout_(ctx, view_context(), view);
    if (update_step_) {
        if (const auto kept = update_step_(ctx)) status_ = StatusLine::info_path("status.update_settings_reset", *kept);
    }
    frame_.store(std::move(view), std::move(pass_commands));
    // A discarded pass leaves its view and commands in the slot for the next one. A click seen in
    // pass 0 therefore survives even if pass 1 no longer reports it, and is applied once.
    if (ctx.will_discard()) return;

    FrameSlot::Frame frame = std::move(*frame_.frame);
    frame_.frame.reset();
    if (frame.view.language != view_.language) kit::i18n::select_language(ctx, frame.view.language);
    // The window sleeps until asked: a frame that opens or closes a page or dialog (an Escape
    // pressed and released within one frame brings no second frame) asks for the one showing it.
    const bool repaint = frame.view.appearance != view_.appearance || shown_parts(frame.view) != shown_parts(view_) ||
                         !frame.commands.empty();
    // Must come before the commands, which change view_ themselves: replace_document resets the
    // roll view and seek_to_note drops the loop anchor, and assigning later would undo that.
    view_ = std::move(frame.view);
    for (const WorkspaceCommand& command : frame.commands) apply_command(command, ctx);
    if (repaint) ctx.request_repaint();
}

void App::apply_command(const WorkspaceCommand& command, gui::Context& ctx) {
    const bool job_runs = !job_.idle();
    // Transport commands go through even while a job runs, since playback does not change the
    // document.
    if (is_transport_command(command)) {
        transport_.apply_command(command, session_);
        return;
    }
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, cmd::Edit>) {
                if (job_runs) return;
                // Snapshot and revision are kept for comparison: an edit that succeeds without
                // moving the revision leaves the dirty flag, note index and transport as they
                // were.
                const engine::SharedProject before = session_.project_arc();
                const std::uint64_t revision = session_.revision();
                auto result = session_.apply_edit(c.command);
                if (!result) {
                    status_ = StatusLine::error("error.edit", result.error().detail);
                    return;
                }
                // The outer layer of result says whether the edit worked, the inner one whether it
                // names a note. That note becomes the whole selection, set before after_edit drops
                // ids that no longer exist.
                if (*result) selection_ = Selection{**result};
                if (session_.revision() != revision) after_edit(before);
            } else if constexpr (std::is_same_v<C, cmd::OpenFileDialog>) {
                if (job_runs || desktop_ == nullptr) return;
                if (auto open = file_menu::pick_file_to_open(c.kind, view_.language, *desktop_))
                    request_action(*open, ctx);
            } else if constexpr (std::is_same_v<C, cmd::Save>) {
                start_save_or_export(ctx, c.choose_path, 3);
            } else if constexpr (std::is_same_v<C, cmd::Export>) {
                start_save_or_export(ctx, true, static_cast<std::uint8_t>(c.format));
            } else if constexpr (std::is_same_v<C, cmd::SaveBeforePending>) {
                // pending_ stays set meanwhile: collect performs it once the save has succeeded
                // and drops it if the save fails.
                start_save_or_export(ctx, false, 3);
            } else if constexpr (std::is_same_v<C, cmd::RequestAction>) {
                request_action(c.action, ctx);
            } else if constexpr (std::is_same_v<C, cmd::ContinuePending>) {
                // A save in progress is never cancelled by the job the action would start.
                const std::optional<JobKind> kind = job_.kind();
                if (kind == JobKind::Save || kind == JobKind::Export) return;
                // Calls perform_action directly, because request_action would park the action
                // again while the document is still dirty.
                if (PendingAction taken = std::exchange(pending_, std::nullopt)) perform_action(*taken, ctx);
            } else if constexpr (std::is_same_v<C, cmd::CancelPending>) {
                pending_.reset();
            } else if constexpr (std::is_same_v<C, cmd::CancelJob>) {
                job_.cancel_analysis();
            } else if constexpr (std::is_same_v<C, cmd::SelectNote>) {
                selection_.clear();
                if (c.id) {
                    selection_.insert(*c.id);
                    if (!transport_.playing()) seek_to_note(*c.id);
                }
            } else if constexpr (std::is_same_v<C, cmd::ToggleNoteSelection>) {
                if (selection_.erase(c.id) == 0) selection_.insert(c.id);
            } else if constexpr (std::is_same_v<C, cmd::SelectNotes>) {
                if (!c.extend) selection_.clear();
                selection_.insert(c.ids.begin(), c.ids.end());
            } else if constexpr (std::is_same_v<C, cmd::Undo>) {
                if (!job_runs) undo_or_redo(true);
            } else if constexpr (std::is_same_v<C, cmd::Redo>) {
                if (!job_runs) undo_or_redo(false);
            } else if constexpr (std::is_same_v<C, cmd::PreviewNote>) {
                transport_.spawn_preview_job(c.pitch, c.velocity, patch_);
            } else if constexpr (std::is_same_v<C, cmd::SetMixMode>) {
                if (view_context().mix_mode_available(c.mode)) transport_.apply_command(command, session_);
            } else if constexpr (std::is_same_v<C, cmd::SetSound>) {
                // A sound change during a save would make mark_saved record the new patch as the
                // written one, so it is refused while a job runs.
                if (job_runs) return;
                patch_ = c.patch;
                update_dirty();
                transport_.set_sound(session_, patch_);
            } else if constexpr (std::is_same_v<C, cmd::ClearStatus>) {
                status_.reset();
            } else if constexpr (std::is_same_v<C, cmd::AnswerReplace>) {
                answer_replace(c.replace);
            }
        },
        command);
}

// The project clock turns the note's start tick into seconds, the unit the transport seeks in. An
// id that is not in the project moves nothing and keeps the loop anchor.
void App::seek_to_note(std::uint64_t id) {
    const project::Project& project = session_.project();
    const auto it = std::find_if(project.notes.begin(), project.notes.end(),
                                 [&](const project::Note& n) { return n.id == id; });
    if (it == project.notes.end()) return;
    view_.loop_anchor.reset();
    transport_.apply_command(cmd::Seek{project.clock.seconds_at_tick(it->start)}, session_);
}

void App::undo_or_redo(bool undo) {
    const engine::SharedProject before = session_.project_arc();
    if (undo ? session_.undo() : session_.redo()) after_edit(before);
}

// During a job the request is dropped, on a clean document it runs at once, and on a dirty one it
// waits in pending_ until a ContinuePending, CancelPending or successful save settles it.
void App::request_action(const Action& action, gui::Context& ctx) {
    if (!job_.idle()) return;
    if (!dirty_) {
        perform_action(action, ctx);
        return;
    }
    pending_ = action;
}

void App::perform_action(const Action& action, gui::Context& ctx) {
    view_.start_screen_open = false;
    status_.reset();
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, action::New>) {
                replace_document(untitled_session(view_.language), project::Patch::Acoustic, std::nullopt, false);
                // replace_document has already cleared the project path, so the next save dialog
                // has just home_ to choose its start folder from.
                opened_path_.reset();
            } else if constexpr (std::is_same_v<A, action::Demo>) {
                replace_document(demo::build_study(std::string(product_text(view_.language, "demo.title"))),
                                 project::Patch::Acoustic, std::nullopt, false);
                opened_path_.reset();
            } else if constexpr (std::is_same_v<A, action::Open>) {
                // Loading runs as a job and the present document stays in place until collect
                // installs the new one, so a failed open leaves it untouched.
                engine::JobHandle<engine::LoadedDocument> handle = engine::worker::start_open(a.path);
                set_job(JobSlot::Open{std::move(handle), a.path, a.mode});
            } else if constexpr (std::is_same_v<A, action::Analyse>) {
                transport_.apply_command(cmd::Pause{}, session_);
                const analysis::AnalysisSettings settings{view_.analysis.sensitivity, view_.analysis.split,
                                                                  view_.analysis.separate_stems};
                auto handle = engine::worker::start_analysis(session_.recording(), session_.project().title, patch_,
                                                             settings);
                if (!handle) return;
                set_job(JobSlot::Analysis{std::move(*handle)});
            } else if constexpr (std::is_same_v<A, action::Quit>) {
                // Set before the Close is sent; otherwise window_requests would cancel that close
                // again on a dirty document.
                quit_confirmed_ = true;
                ctx.send_viewport_command({gui::ViewportCommand::Close{}});
            }
        },
        action);
}

void App::set_job(JobSlot::Running job) {
    // Raised before the job is tagged, so the newest job carries the number collect expects and
    // results of earlier ones become outdated.
    ++job_sequence_;
    job_.set(std::move(job), document_generation_, job_sequence_);
}

void App::start_save_or_export(gui::Context&, bool choose_path, std::uint8_t target) {
    // The range check comes before the cast, since target can come from the format number of an
    // Export command.
    if (!job_.idle() || desktop_ == nullptr || target > 3) return;
    const auto kind = static_cast<save_dialog::Target>(target);
    const bool ask = choose_path || kind != save_dialog::Target::Project;
    // The known project path is offered just for a project save that did not ask for a new place;
    // an export or a "save as" passes none.
    const std::optional<std::filesystem::path> suggested = ask ? std::nullopt : project_path_;
    const save_dialog::DialogStart start{document_name(project_path_, session_.project()),
                                         save_dialog::start_folder(project_path_, opened_path_, home_)};
    const std::optional<save_dialog::Choice> choice =
        save_dialog::pick_path(kind, suggested, start, session_, view_.language, *desktop_);
    if (!choice) return;
    if (choice->confirm_replace) {
        // Nothing is written yet: the question keeps target, path and generation until
        // answer_replace picks them up.
        replace_question_ = ReplaceQuestion{target, choice->written, document_generation_};
        return;
    }
    start_writer(target, choice->written);
}

// Either answer uses up the question. Writing starts only on a yes, with no job running and the
// same document still open: a question asked at generation 5 is void at generation 6.
void App::answer_replace(bool replace) {
    std::optional<ReplaceQuestion> question = std::exchange(replace_question_, std::nullopt);
    if (question && replace && job_.idle() && question->document_generation == document_generation_)
        start_writer(question->target, question->written);
}

void App::start_writer(std::uint8_t target, const std::filesystem::path& written) {
    status_.reset();
    set_job(save_dialog::start_writer(static_cast<save_dialog::Target>(target), written, session_, patch_,
                                      view_.score_chords_shown));
}

// An analysis result belongs to the open document, so it keeps project_path_ and counts as
// unsaved. An opened file brings its own bundle_path, which plain audio lacks, and starts out
// clean.
void App::install_document(engine::LoadedDocument document, bool from_analysis) {
    std::optional<std::filesystem::path> path = from_analysis ? project_path_ : document.bundle_path;
    const project::Patch patch = document.patch;
    replace_document(engine::Session(std::move(document.project), std::move(document.recordings)), patch,
                     std::move(path), from_analysis);
}

StatusLine StatusLine::failure(std::string key, const engine::EngineError& error) {
    // The kinds are listed without a default so that a compiler can warn when a new one is not
    // handled.
    switch (error.kind) {
        case engine::ErrorKind::Cancelled: return info("status.cancelled");
        case engine::ErrorKind::InputUnreadable:
        case engine::ErrorKind::LimitsExceeded:
        case engine::ErrorKind::ModelUnavailable:
        case engine::ErrorKind::Io:
        case engine::ErrorKind::Internal: break;
    }
    return StatusLine::error(std::move(key), error.detail);
}

std::optional<StatusLine> models_not_in_build_status(const std::vector<Model>& models) {
    std::vector<std::string> items;
    for (const Model model : models) {
        switch (model) {
            case Model::StemModel: items.emplace_back("model.stem_separation"); break;
            case Model::PianoModel: items.emplace_back("model.piano"); break;
            case Model::SoundEvents: items.emplace_back("model.sound_events"); break;
            case Model::ChordModel: items.emplace_back("model.chord"); break;
            case Model::NoteModel: items.emplace_back("model.note"); break;
        }
    }
    // No entry gives nullopt and not an empty line, which lets collect go on to its check for a
    // result without notes.
    if (items.empty()) return std::nullopt;
    return StatusLine::info_items("status.models_not_in_build", std::move(items));
}

// The status line stores keys and translates them here, so a message already showing follows a
// change of language.
std::string StatusLine::text(kit::i18n::Language language) const {
    if (!items.empty()) {
        std::string joined(product_text(language, items.front()));
        for (std::size_t i = 1; i < items.size(); ++i) {
            // Joins from the left: for A, B and C the first round makes "A, B" the list and the
            // second adds C to it, with the wording left to the translation. A single item skips
            // the loop.
            joined = product_format(language, "status.list_join",
                                    {{"list", joined}, {"item", product_text(language, items[i])}});
        }
        return product_format(language, key, {{"items", joined}});
    }
    std::string out(product_text(language, key));
    if (kind == Kind::InfoPath) {
        out += ' ';
        out += path.string();
    }
    return out;
}

// Takes the project as an argument because replace_document indexes the new session before
// session_ takes it over.
void App::set_note_index(const project::Project& project) {
    note_index_ = rebuild_note_index(project);
    ++note_index_builds_;
}

// Note times are stored in seconds, so a tempo change makes the index outdated even if no note was
// touched; after_edit therefore compares the tempo entries as well.
piano_roll::RollNoteIndex App::rebuild_note_index(const project::Project& project) {
    piano_roll::RollNoteIndex index;
    for (const project::Note& note : project.notes) {
        piano_roll::NoteBatch batch;
        batch.id = note.id;
        batch.pitch = note.pitch;
        batch.velocity = note.velocity;
        batch.start = project.clock.seconds_at_tick(note.start);
        batch.end = project.clock.seconds_at_tick(note.end);
        index.extend(batch);
    }
    return index;
}

void App::replace_document(engine::Session session, project::Patch patch, std::optional<std::filesystem::path> path,
                           bool dirty) {
    // Makes results of jobs started for the former document outdated, whatever becomes of the jobs
    // themselves.
    ++document_generation_;
    replace_question_.reset();
    set_note_index(session.project());
    session_ = std::move(session);
    project_path_ = std::move(path);
    patch_ = patch;
    if (dirty) {
        // Without a saved state update_dirty reports dirty whatever the history does, so undoing
        // cannot make an unsaved analysis look saved.
        saved_.reset();
        dirty_ = true;
    } else {
        // Has to follow the assignments above, as it records session_ and patch_ as they are now.
        mark_saved();
    }
    selection_.clear();
    reset_roll_view(view_.roll, session_.project());
    view_.analysis.split = session_.project().split;
    transport_.reset(session_, patch_);
}

void App::mark_saved() {
    saved_ = SavedState{session_.project_arc(), patch_};
    dirty_ = false;
}

// Project and patch must both match the saved state: picking another sound after a save makes the
// document dirty, and picking the saved one again makes it clean.
void App::update_dirty() {
    // The history hands back the very snapshots it took, so the saved project is met again
    // by identity.
    dirty_ = !saved_ || saved_->project != session_.project_arc() || saved_->patch != patch_;
}

void App::after_edit(const engine::SharedProject& before) {
    const project::Project& now = session_.project();
    update_dirty();
    view_.analysis.split = now.split;
    // An edit that leaves notes, clock and end alone, such as one that changes just the split,
    // needs no new index and no transport update; the dirty flag and split were already brought up
    // to date above.
    if (before && before->notes == now.notes && before->clock.ppq() == now.clock.ppq() &&
        project::ClockData::tempo_entries_equal(before->clock, now.clock) &&
        project::ClockData::meter_entries_equal(before->clock, now.clock) && before->end_tick == now.end_tick)
        return;
    // Drops the ids of notes the edit or undo removed: with 3 and 7 selected and note 7 gone, 3
    // stays selected.
    std::erase_if(selection_, [&](std::uint64_t id) {
        return std::none_of(now.notes.begin(), now.notes.end(), [&](const project::Note& n) { return n.id == id; });
    });
    set_note_index(now);
    // The first notes in a document without a recording switch playback to the score, as there is
    // no audio to hear.
    if (before && before->notes.empty() && !now.notes.empty() && !session_.has_recording())
        transport_.apply_mix_mode(MixMode::Score, both_stems(session_));
    // The patch is the same as before; the call hands the edited session to the transport.
    transport_.set_sound(session_, patch_);
}

}  // namespace velmora::app
