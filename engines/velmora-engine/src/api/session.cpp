/*
 * Edits are worked out on a copy of the project, which the session installs only if it validates
 * and differs from the current one. The replaced project then joins the undo stack as a shared
 * snapshot. Undo and redo are the same move between the two stacks in opposite directions. Edits,
 * undo and redo all install their result through replace_project, which rebuilds the written score
 * and raises the revision. The history's byte total has to match the entry sizes in both stacks,
 * so each push and pop adjusts it.
 */
#include "velmora/engine/session.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "domain/project/edit_commands.hpp"
#include "infra/errors/core_errors.hpp"
#include "velmora/written/build_score.hpp"

namespace velmora::engine {
namespace {

// The order `Project::normalize_notes` establishes.
bool note_order(const project::Note& a, const project::Note& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.pitch != b.pitch) return a.pitch < b.pitch;
    return a.id < b.id;
}

}  // namespace

std::uint64_t snapshot_size(const project::Project& project) {
    std::uint64_t size = project.title.size() + 40 * std::uint64_t{project.notes.size()} + 160;
    for (const project::Chord& c : project.chords) size += c.label.size() + 48;
    return size;
}

void EditHistory::clear() {
    undo.clear();
    redo.clear();
    bytes = 0;
}

void EditHistory::add_bytes(std::uint64_t size) {
    // Compares against the remaining room because the sum itself would wrap around.
    if (bytes > std::numeric_limits<std::uint64_t>::max() - size) {
        undo.clear();
        redo.clear();
        bytes = 0;
    }
    bytes += size;
}

void EditHistory::enforce_limits() {
    while (!undo.empty() || !redo.empty()) {
        if (undo.size() + redo.size() <= max_snapshots && bytes <= max_bytes) return;
        // The front is the oldest undo step, or the redo step farthest from the present. With 96
        // undo entries and 1 redo entry under a limit of 96, one undo entry goes.
        std::deque<Entry>& from = undo.empty() ? redo : undo;
        bytes -= from.front().size;
        from.pop_front();
    }
    bytes = 0;
}

void EditHistory::record(SharedProject snapshot, std::uint64_t size) {
    // A project too large to keep empties the history, since older snapshots alone would make undo
    // skip a state.
    if (max_snapshots == 0 || size > max_bytes) {
        clear();
        return;
    }
    for (const Entry& e : redo) bytes -= e.size;
    redo.clear();
    add_bytes(size);
    undo.push_back({std::move(snapshot), size});
    enforce_limits();
}

// The score is declared before the project, so it is built before the argument is moved from.
Session::Session(project::Project project, pcm::RecordingSet recording)
    : score_(written::build_score(project)),
      project_(std::make_shared<const project::Project>(std::move(project))),
      recording_(std::move(recording)) {}

void Session::replace_project(SharedProject project) {
    // The old score goes first so that two scores of a large project are never held at once.
    score_ = {};
    score_ = written::build_score(*project);
    project_ = std::move(project);
    ++revision_;
}

bool Session::step(std::deque<EditHistory::Entry>& from, std::deque<EditHistory::Entry>& to) {
    SharedProject current = project_;
    const std::uint64_t size = snapshot_size(*current);
    if (history_.max_snapshots == 0 || size > history_.max_bytes) {
        history_.clear();
        return false;
    }
    if (from.empty()) return false;
    // Taken off its stack before the limits are enforced, so trimming cannot drop the state about
    // to be installed.
    EditHistory::Entry target = std::move(from.back());
    from.pop_back();
    history_.bytes -= target.size;
    history_.add_bytes(size);
    to.push_back({std::move(current), size});
    history_.enforce_limits();
    replace_project(std::move(target.snapshot));
    return true;
}

bool Session::undo() { return step(history_.undo, history_.redo); }

bool Session::redo() { return step(history_.redo, history_.undo); }

std::expected<PreparedEdit, engine::EngineError> prepare_edit(const project::Project& current, EditCommand command) {
    project::Project copy = copy_for_edit(current, command);
    auto selection = apply_command(copy, std::move(command));
    if (!selection) return std::unexpected(std::move(selection.error()));
    // Most edits keep the note order; sorting sorted notes would only cost its buffer.
    if (std::is_sorted(copy.notes.begin(), copy.notes.end(), note_order)) {
        // Skipping normalize_notes still requires end_tick to reach the last note's end; it only
        // grows here.
        for (const project::Note& n : copy.notes) copy.end_tick = std::max(copy.end_tick, n.end);
    } else {
        copy.normalize_notes();
    }
    if (const auto valid = copy.validate(); !valid) {
        return std::unexpected(error_of(valid.error(), ErrorKind::InputUnreadable));
    }
    PreparedEdit out;
    out.selection = *selection;
    // An edit without effect leaves the project empty, so no undo step is recorded and redo
    // survives.
    if (!(copy == current)) out.project = std::move(copy);
    return out;
}

std::expected<std::optional<std::uint64_t>, engine::EngineError> Session::apply_edit(EditCommand command) {
    auto prepared = prepare_edit(*project_, std::move(command));
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    if (prepared->project) {
        // Must precede replace_project, while project_ still holds the state to return to.
        history_.record(project_, snapshot_size(*project_));
        replace_project(std::make_shared<const project::Project>(std::move(*prepared->project)));
    }
    return prepared->selection;
}

std::optional<std::uint64_t> Session::score_entry(const score::WrittenScore& score, std::uint64_t element_id) {
    return score.items.note_of(element_id);
}

}  // namespace velmora::engine
