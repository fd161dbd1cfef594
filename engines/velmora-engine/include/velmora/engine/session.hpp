#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "velmora/engine/edit_command.hpp"
#include "velmora/engine/engine_error.hpp"
#include "velmora/pcm/recording_set.hpp"
#include "velmora/project/project.hpp"
#include "velmora/score/written_score.hpp"

namespace velmora::engine {

using SharedProject = std::shared_ptr<const project::Project>;

// Estimated memory of a project in bytes: title bytes + 40 per note + (label bytes + 48) per
// chord + 160. The history's byte budget counts these.
std::uint64_t snapshot_size(const project::Project& project);

// An edit worked out against the current project, before the session installs it.
struct PreparedEdit {
    std::optional<project::Project> project;  // the normalised, valid copy; none when nothing changed
    std::optional<std::uint64_t> selection;   // the note to select
};

// Copies the project, applies the command, normalises and validates the copy and compares it with
// the current project. The message of a failed edit is the error.
std::expected<PreparedEdit, engine::EngineError> prepare_edit(const project::Project& current, EditCommand command);

// Undo and redo stacks of whole-project snapshots. A snapshot shares the project, so taking one
// copies nothing. Both stacks together hold at most `max_snapshots` entries and `max_bytes`
// estimated bytes; the oldest undo steps go first.
struct EditHistory {
    struct Entry {
        SharedProject snapshot;
        std::uint64_t size = 0;
    };

    std::deque<Entry> undo;  // oldest at the front
    std::deque<Entry> redo;  // next to redo at the back
    std::uint64_t max_snapshots = 96;
    std::uint64_t max_bytes = 50'331'648;  // 48 MiB
    std::uint64_t bytes = 0;

    // Keeps the project an edit replaces; empties the redo stack.
    void record(SharedProject snapshot, std::uint64_t size);
    void clear();
    // Adds to `bytes`; a sum beyond 64 bits empties both stacks first.
    void add_bytes(std::uint64_t size);
    // Drops the oldest undo entries, then the redo entries farthest from the present, until
    // both limits hold.
    void enforce_limits();
};

// The engine's facade over one open project, owned by the user-interface thread. Jobs get the
// project through `project_arc` and never see the session.
class Session {
public:
    Session(project::Project project, pcm::RecordingSet recording);

    const project::Project& project() const { return *project_; }
    // A further reference to the current project for a background job.
    SharedProject project_arc() const { return project_; }
    const score::WrittenScore& score() const { return score_; }
    const pcm::RecordingSet& recording() const { return recording_; }
    const EditHistory& history() const { return history_; }
    // 0 for a new session, one more for every replaced project; never goes back.
    std::uint64_t revision() const { return revision_; }

    // Installs a project without touching the history: new written score, revision + 1.
    void replace_project(SharedProject project);

    bool has_recording() const { return recording_.original.has_value(); }
    bool has_content() const { return has_recording() || !project_->notes.empty(); }
    bool can_undo() const { return !history_.undo.empty(); }
    bool can_redo() const { return !history_.redo.empty(); }
    // True when the project changed.
    bool undo();
    bool redo();

    // Applies the command to a copy of the project, normalises and validates the copy and
    // installs it with one undo step, unless it equals the current project. The result is the
    // note to select, or the message of a failed edit; a failed edit changes nothing.
    std::expected<std::optional<std::uint64_t>, engine::EngineError> apply_edit(EditCommand command);

    // The project note an element of the written score came from.
    static std::optional<std::uint64_t> score_entry(const score::WrittenScore& score, std::uint64_t element_id);

private:
    bool step(std::deque<EditHistory::Entry>& from, std::deque<EditHistory::Entry>& to);

    score::WrittenScore score_;
    EditHistory history_;
    SharedProject project_;
    pcm::RecordingSet recording_;  // fixed for the session's life
    std::uint64_t revision_ = 0;
};

}  // namespace velmora::engine
