/*
 * Applies workspace commands to an application over a test harness and checks which of them change
 * its state, with and without a running job. Commands go through the fixture's apply, which runs
 * them in order inside one frame. The table test compares a Digest taken before the command with
 * one taken after it, while a parked job holds the slot without ever finishing. The other tests
 * follow single rules through the same route: cancelling, selecting, edit bookkeeping, mix modes
 * and held actions.
 */
#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace velmora::app {
namespace {

using test::AppFixture;

// Everything a command can change, to tell applied from ignored.
struct Digest {
    std::uint64_t revision = 0;
    std::uint64_t generation = 0;
    bool dirty = false;
    project::Patch patch{};
    Selection selection;
    // Part of the comparison, so a command that only reports an error counts as a change too.
    std::optional<StatusLine> status;
    bool pending = false;
    bool playing = false;
    double playhead = 0.0;
    // The two marks are kept apart from the loop below: one mark can be set while no loop is
    // running.
    std::optional<double> loop_start, loop_end;
    std::optional<std::pair<double, double>> loop;
    double speed = 1.0;
    std::array<float, 5> gains{};
    float master = 1.0f;
    std::array<bool, 5> muted{};
    bool metronome = false;
    std::uint8_t solo = 0;
    bool previewing = false;
    std::uint64_t sounds = 0;
    friend bool operator==(const Digest&, const Digest&) = default;
};

// Fills Digest by position, so the values must follow the order of its fields. A field added there
// but not here would keep its default in both digests and never show a difference.
Digest digest(const App& app) {
    const Transport& t = app.transport();
    return {app.session().revision(), app.document_generation(), app.dirty(), app.patch(), app.selection(),
            app.status(), app.pending().has_value(), t.playing(), t.playhead(), t.loop_start(), t.loop_end(),
            t.state().loop, t.state().speed, t.state().gains, t.state().master_gain, t.state().muted,
            t.state().metronome, t.state().solo, t.previewing(), t.sound_preparations()};
}

// A document with one note (id in `note`) and one undo step, saved so it is clean again.
struct NoteDocument : AppFixture {
    // Leaves the document dirty, since nothing here saves it. The tests on edit bookkeeping and
    // held actions rely on that.
    NoteDocument() {
        apply({cmd::Edit{engine::edit::AddNote{64, 960, 1920}}});
        // Adding a note selects exactly that note, so the first element is its id. It has to be
        // read before the next command empties the selection.
        note = *app->selection().begin();
        apply({cmd::SelectNote{std::nullopt}});
    }
    std::uint64_t note = 0;
};

// Applied changes the digest with or without a job, Ignored only when no job runs, and Inert in
// neither case, apart from the error status of failing edits. Transport behaves like Applied and
// must also be what is_transport_command reports.
enum class Effect { Applied, Ignored, Transport, Inert };

struct CommandCase {
    WorkspaceCommand command;
    Effect effect;
    // Run first, with no job, so that the command has something to change.
    std::vector<WorkspaceCommand> prelude = {};
};

TEST(WorkspaceCommands, EveryTagAgainstARunningJob) {
    // The expected effects rest on the state NoteDocument leaves. Undo has one step to take back
    // and Redo has none; RequestAction with New changes the digest when idle because the dirty
    // document makes the action wait as pending.
    const std::vector<CommandCase> cases = {
        {cmd::Edit{engine::edit::AddNote{70, 0, 480}}, Effect::Ignored},
        {cmd::Edit{engine::edit::UpdateNote{}}, Effect::Inert},  // an unknown note fails: error status
        {cmd::Edit{engine::edit::DeleteNote{}}, Effect::Inert},
        {cmd::Edit{engine::edit::TransformNotes{}}, Effect::Inert},
        {cmd::Edit{engine::edit::StepNoteInKey{}}, Effect::Inert},
        {cmd::Edit{engine::edit::QuantizeNotes{}}, Effect::Inert},
        {cmd::Edit{engine::edit::SetGrid{project::Grid::Eighth}}, Effect::Ignored},
        {cmd::Edit{engine::edit::SetSplit{48}}, Effect::Ignored},
        {cmd::Edit{engine::edit::SetTempoMeter{3, 4, 90.0f}}, Effect::Ignored},
        {cmd::Edit{engine::edit::DetectChords{}}, Effect::Inert},
        {cmd::Edit{engine::edit::SetChordLabel{0, "C"}}, Effect::Ignored},
        {cmd::OpenFileDialog{OpenKind::Midi}, Effect::Inert},
        {cmd::RequestAction{action::New{}}, Effect::Ignored},
        {cmd::ContinuePending{}, Effect::Inert},
        {cmd::CancelPending{}, Effect::Inert},
        {cmd::SaveBeforePending{}, Effect::Inert},
        {cmd::Save{false}, Effect::Inert},
        {cmd::Export{ExportFormat::Pdf}, Effect::Inert},
        {cmd::CancelJob{}, Effect::Inert},
        {cmd::SelectNote{0}, Effect::Applied},
        {cmd::ToggleNoteSelection{0}, Effect::Applied},
        {cmd::SelectNotes{{0}, false}, Effect::Applied},
        {cmd::Undo{}, Effect::Ignored},
        {cmd::Redo{}, Effect::Inert},
        {cmd::Play{}, Effect::Transport},
        {cmd::PlayFrom{0.5}, Effect::Transport},
        {cmd::PreviewNote{60, 90}, Effect::Applied},
        {cmd::Pause{}, Effect::Transport, {cmd::PlayFrom{0.5}}},
        {cmd::Stop{}, Effect::Transport, {cmd::PlayFrom{0.5}}},
        {cmd::Seek{0.75}, Effect::Transport},
        {cmd::SetRate{0.5}, Effect::Transport},
        {cmd::ToggleLoop{}, Effect::Transport, {cmd::SetLoopStart{0.25}, cmd::SetLoopEnd{0.5}}},
        {cmd::SetLoopStart{0.25}, Effect::Transport},
        {cmd::SetLoopEnd{0.5}, Effect::Transport},
        {cmd::SetLoopRange{0.25, 0.5}, Effect::Transport},
        {cmd::ClearLoop{}, Effect::Transport, {cmd::SetLoopStart{0.25}}},
        {cmd::ToggleMetronome{}, Effect::Transport},
        {cmd::SetMixMode{MixMode::Original}, Effect::Inert},  // no recording attached
        {cmd::SetSound{project::Patch::Synth}, Effect::Ignored},
        {cmd::SetChannelGain{0.5f, channel::backing}, Effect::Transport},
        {cmd::SetMasterGain{0.5f}, Effect::Transport},
        {cmd::ToggleMute{channel::click}, Effect::Transport},
        {cmd::ToggleSolo{channel::keyboard}, Effect::Transport},
        {cmd::ClearStatus{}, Effect::Inert},
        {cmd::AnswerReplace{true}, Effect::Inert},  // no question open
    };
    std::set<int> tags;
    for (const CommandCase& c : cases) {
        const std::uint8_t tag = command_tag(c.command);
        tags.insert(tag);
        // Ties the predicate to the table in both directions: a command marked Applied, such as
        // PreviewNote, must not be reported as a transport command.
        EXPECT_EQ(is_transport_command(c.command), c.effect == Effect::Transport) << int(tag);
        for (const bool job_runs : {false, true}) {
            // A new document for each run, so that nothing the idle run changed reaches the run
            // with a job.
            NoteDocument doc;
            WorkspaceCommand command = c.command;
            // Point the selection commands at the document's note.
            if (auto* s = std::get_if<cmd::SelectNote>(&command)) s->id = doc.note;
            if (auto* s = std::get_if<cmd::ToggleNoteSelection>(&command)) s->id = doc.note;
            if (auto* s = std::get_if<cmd::SelectNotes>(&command)) s->ids = {doc.note};
            doc.apply(c.prelude);
            if (job_runs) doc.app->job().set(test::endless_job(JobKind::Analysis));
            // Taken after the prelude and the job are in place, so only the command's own change
            // is measured.
            const Digest before = digest(*doc.app);
            doc.apply({command});
            const Digest after = digest(*doc.app);
            const bool changed = !(before == after);
            // Undo, for example, is Ignored: a change is expected when idle and none while the
            // analysis holds the slot.
            const bool expected = c.effect == Effect::Applied || c.effect == Effect::Transport ||
                                  (c.effect == Effect::Ignored && !job_runs);
            // Failing edits only set the error status, which the digest sees: allow it when idle.
            if (c.effect == Effect::Inert && !job_runs && std::holds_alternative<cmd::Edit>(command)) {
                // An idle edit that fails may change the status but not the revision. With a job
                // the case goes on to the stricter check below, where even the status has to stay.
                EXPECT_EQ(after.revision, before.revision) << int(tag);
                continue;
            }
            EXPECT_EQ(changed, expected) << "tag " << int(tag) << (job_runs ? " with a job" : " idle");
        }
    }
    std::set<int> all;
    // Tags run from 0 to 45 without 22, which makes 45, as many as there are cases. Each kind of
    // edit therefore has a tag of its own, and dropping a case from the table fails here.
    for (int t = 0; t <= 45; ++t)
        if (t != 22) all.insert(t);
    EXPECT_EQ(tags, all);
}

TEST(WorkspaceCommands, CancelJobStopsOnlyAnAnalysis) {
    for (const JobKind kind : {JobKind::Open, JobKind::Analysis, JobKind::Save, JobKind::Export}) {
        AppFixture f;
        JobSlot::Running job = test::endless_job(kind);
        // The flag is fetched before the job is moved into the slot; the shared pointer keeps it
        // readable afterwards.
        const std::shared_ptr<CancelFlag> flag =
            std::visit([](const auto& j) { return j.handle.cancel_flag(); }, job);
        f.app->job().set(std::move(job));
        f.apply({cmd::CancelJob{}});
        EXPECT_EQ(flag->is_cancelled(), kind == JobKind::Analysis);
    }
}

TEST(WorkspaceCommands, SelectNoteSeeksOnlyWhileStopped) {
    NoteDocument doc;
    // 960 is the start tick NoteDocument gives its note.
    const double start = doc.app->session().project().clock.seconds_at_tick(960);
    doc.apply({cmd::Play{}, cmd::SelectNote{doc.note}});
    EXPECT_EQ(doc.app->selection(), Selection{doc.note});
    EXPECT_EQ(doc.app->transport().playhead(), 0.0);
    doc.apply({cmd::Stop{}});
    // Set by hand to show that a selection which seeks also clears the anchor. The note is
    // selected already, so selecting it again still seeks.
    doc.app->view_mut().loop_anchor = 3.0;
    doc.apply({cmd::SelectNote{doc.note}});
    EXPECT_DOUBLE_EQ(doc.app->transport().playhead(), start);
    EXPECT_FALSE(doc.app->view().loop_anchor);
    // Clearing the selection leaves the playhead where the seek put it.
    doc.apply({cmd::Seek{0.1}, cmd::SelectNote{std::nullopt}});
    EXPECT_TRUE(doc.app->selection().empty());
    EXPECT_DOUBLE_EQ(doc.app->transport().playhead(), 0.1);
    doc.apply({cmd::SelectNote{999}});  // not a note of the project: selected, no seek
    EXPECT_DOUBLE_EQ(doc.app->transport().playhead(), 0.1);
}

TEST(WorkspaceCommands, EditBookkeeping) {
    NoteDocument doc;
    // The add selected exactly the new note and switched the mixer to the score.
    EXPECT_TRUE(doc.app->dirty());
    EXPECT_TRUE(device::Mixer::is_in_mode(4, doc.app->transport().state(), false));

    AppFixture clean;
    clean.apply({cmd::Edit{engine::edit::SetSplit{60}}});  // the split is 60 already
    EXPECT_FALSE(clean.app->dirty());
    EXPECT_EQ(clean.app->session().revision(), 0u);

    // The later index checks count from here: a chord label or a new title adds no rebuild, the
    // delete adds one and the undo a second.
    const std::uint64_t builds = doc.app->note_index_builds();
    const std::uint64_t sounds = doc.app->transport().sound_preparations();
    doc.apply({cmd::SelectNote{doc.note}, cmd::Edit{engine::edit::SetChordLabel{0, "Am"}}});
    EXPECT_EQ(doc.app->note_index_builds(), builds);
    EXPECT_EQ(doc.app->transport().sound_preparations(), sounds);
    EXPECT_EQ(doc.app->selection(), Selection{doc.note});

    // Works on a copy, so the session's project stays as it is. The notes are equal in both, which
    // is why the index need not be rebuilt.
    auto retitled = std::make_shared<project::Project>(doc.app->session().project());
    retitled->title = "Another title";
    doc.app->after_edit(retitled);
    EXPECT_EQ(doc.app->note_index_builds(), builds);

    doc.apply({cmd::Edit{engine::edit::DeleteNote{doc.note}}});
    EXPECT_EQ(doc.app->note_index_builds(), builds + 1);
    EXPECT_TRUE(doc.app->selection().empty());
    EXPECT_EQ(doc.app->note_index().find(doc.note), std::nullopt);

    doc.apply({cmd::Undo{}});
    EXPECT_EQ(doc.app->note_index_builds(), builds + 2);
    // Undo brings the note back under its old id, so ids held elsewhere find it again.
    ASSERT_TRUE(doc.app->note_index().find(doc.note));

    const std::uint64_t revision = doc.app->session().revision();
    // A rejected label leaves the revision alone and shows only as an error status.
    doc.apply({cmd::Edit{engine::edit::SetChordLabel{0, "(no chord)"}}});
    EXPECT_EQ(doc.app->session().revision(), revision);
    ASSERT_TRUE(doc.app->status());
    EXPECT_EQ(doc.app->status()->key, "error.edit");
}

TEST(WorkspaceCommands, MixModeAvailability) {
    NoteDocument doc;
    const ViewContext vc = doc.app->view_context();
    EXPECT_FALSE(vc.mix_mode_available(MixMode::Original));
    EXPECT_FALSE(vc.mix_mode_available(MixMode::Isolated));
    EXPECT_FALSE(vc.mix_mode_available(MixMode::Backing));
    EXPECT_FALSE(vc.mix_mode_available(MixMode::BackingKeys));
    EXPECT_TRUE(vc.mix_mode_available(MixMode::Score));
    // Asking for an unavailable mode leaves the mixer in the mode that adding the note had set.
    doc.apply({cmd::SetMixMode{MixMode::Isolated}});
    EXPECT_TRUE(device::Mixer::is_in_mode(4, doc.app->transport().state(), false));
}

TEST(WorkspaceCommands, PendingActionsAndDocumentSwap) {
    NoteDocument doc;
    doc.apply({cmd::RequestAction{action::New{}}});
    ASSERT_TRUE(doc.app->pending());
    // The action is only held: the note is still there until the question is answered.
    EXPECT_EQ(doc.app->session().project().notes.size(), 1u);
    doc.apply({cmd::CancelPending{}});
    EXPECT_FALSE(doc.app->pending());
    doc.apply({cmd::RequestAction{action::Demo{}}, cmd::ContinuePending{}});
    EXPECT_FALSE(doc.app->pending());
    EXPECT_FALSE(doc.app->dirty());
    EXPECT_FALSE(doc.app->view().start_screen_open);
    EXPECT_GT(doc.app->session().project().notes.size(), 1u);
    // Counts replaced documents. The cancelled New replaced nothing, so the demo is the first.
    EXPECT_EQ(doc.app->document_generation(), 1u);
    EXPECT_TRUE(doc.app->selection().empty());
    // The analysis settings in the view take over the split of the new document.
    EXPECT_EQ(doc.app->view().analysis.split, doc.app->session().project().split);
}

}  // namespace
}  // namespace velmora::app
