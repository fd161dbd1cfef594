/*
 * Defines the messages that pass from the views to the code that changes the workspace, as small
 * value structs gathered in one variant. Document-wide requests form a variant of their own,
 * Action, which travels inside RequestAction and can wait in a PendingAction until a later command
 * answers for it. Note edits are wrapped in a single alternative and keep their own kinds. The
 * tags follow the variant's order, so inserting or moving an alternative renumbers those after it.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "velmora/engine/edit_command.hpp"
#include "velmora/project/project.hpp"

namespace velmora::app {

// How an opened recording is treated: a keyboard take, a song whose stems are separated, or
// decided from the recent list (else song).
enum class RecordingMode : std::uint8_t { Keyboard = 0, Song = 1, Unspecified = 2 };

// The numbers do not line up with RecordingMode: Keyboard is 2 here and 0 there, so convert by
// name and not by cast.
enum class OpenKind : std::uint8_t { Any = 0, Song = 1, Keyboard = 2, Midi = 3, Bundle = 4 };
enum class ExportFormat : std::uint8_t { Midi = 0, MusicXml = 1, Pdf = 2 };
// A mode number is not a channel number: Score is 4 here, while channel::score is 3 and 4 is
// channel::click.
enum class MixMode : std::uint8_t { Original = 0, Isolated = 1, Backing = 2, BackingKeys = 3, Score = 4 };

// Mixer channels; `no_solo` fills the solo field when nothing is soloed.
namespace channel {
inline constexpr std::uint8_t original = 0;
inline constexpr std::uint8_t keyboard = 1;
inline constexpr std::uint8_t backing = 2;
inline constexpr std::uint8_t score = 3;
inline constexpr std::uint8_t click = 4;
// One past the last channel, so it must not be used as an index: a table of the channels ends at
// 4.
inline constexpr std::uint8_t no_solo = 5;
}  // namespace channel

// What the user asks of the document as a whole; held behind the unsaved-changes dialog.
namespace action {
// First in Action, so a default-constructed Action holds New. The absence of an action needs an
// empty PendingAction.
struct New {
    friend bool operator==(const New&, const New&) = default;
};
struct Demo {
    friend bool operator==(const Demo&, const Demo&) = default;
};
struct Open {
    // Compared lexically, without asking the file system: "a/b" and "a/./b" make two unequal
    // requests even when they name one file.
    std::filesystem::path path;
    RecordingMode mode = RecordingMode::Unspecified;
    friend bool operator==(const Open&, const Open&) = default;
};
struct Analyse {
    friend bool operator==(const Analyse&, const Analyse&) = default;
};
struct Quit {
    friend bool operator==(const Quit&, const Quit&) = default;
};
}  // namespace action
using Action = std::variant<action::New, action::Demo, action::Open, action::Analyse, action::Quit>;
using PendingAction = std::optional<Action>;

// The commands the views emit; applied in order after the layout.
namespace cmd {
// Defines a command without data, whose values all compare equal. The comparison is still needed,
// because comparing two variants requires it of every alternative. The caller writes the closing
// semicolon.
#define VELMORA_APP_EMPTY_COMMAND(Name) \
    struct Name {                       \
        friend bool operator==(const Name&, const Name&) = default; \
    }
struct Edit {
    // EditCommand must itself be comparable, or the defaulted comparison below is deleted and
    // WorkspaceCommand values can no longer be compared.
    engine::EditCommand command;
    friend bool operator==(const Edit&, const Edit&) = default;
};
struct OpenFileDialog {
    OpenKind kind = OpenKind::Any;
    friend bool operator==(const OpenFileDialog&, const OpenFileDialog&) = default;
};
struct RequestAction {
    Action action;
    friend bool operator==(const RequestAction&, const RequestAction&) = default;
};
// This command and the next two carry no action, so they make sense only while one is held as a
// PendingAction.
VELMORA_APP_EMPTY_COMMAND(ContinuePending);
VELMORA_APP_EMPTY_COMMAND(CancelPending);
VELMORA_APP_EMPTY_COMMAND(SaveBeforePending);
struct Save {
    bool choose_path = false;
    friend bool operator==(const Save&, const Save&) = default;
};
struct Export {
    ExportFormat format = ExportFormat::Midi;
    friend bool operator==(const Export&, const Export&) = default;
};
// Names no job, since JobSlot holds at most one at a time.
VELMORA_APP_EMPTY_COMMAND(CancelJob);
struct SelectNote {
    // Empty names no note and is distinct from id 0.
    std::optional<std::uint64_t> id;
    friend bool operator==(const SelectNote&, const SelectNote&) = default;
};
struct ToggleNoteSelection {
    std::uint64_t id = 0;
    friend bool operator==(const ToggleNoteSelection&, const ToggleNoteSelection&) = default;
};
struct SelectNotes {
    // Equality follows order and repeats: {1, 2} and {2, 1} are different commands.
    std::vector<std::uint64_t> ids;
    bool extend = false;
    friend bool operator==(const SelectNotes&, const SelectNotes&) = default;
};
// The gap in the tags falls here: counting from OpenFileDialog at 11, SelectNotes is 21 and Undo
// is 23.
VELMORA_APP_EMPTY_COMMAND(Undo);
VELMORA_APP_EMPTY_COMMAND(Redo);
VELMORA_APP_EMPTY_COMMAND(Play);
struct PlayFrom {
    // A NaN here makes the command unequal even to itself.
    double seconds = 0.0;
    friend bool operator==(const PlayFrom&, const PlayFrom&) = default;
};
// Carries no patch, though Transport::spawn_preview_job needs one, so the code applying it has to
// supply the sound.
struct PreviewNote {
    std::uint8_t pitch = 60;
    std::uint8_t velocity = 100;
    friend bool operator==(const PreviewNote&, const PreviewNote&) = default;
};
VELMORA_APP_EMPTY_COMMAND(Pause);
VELMORA_APP_EMPTY_COMMAND(Stop);
struct Seek {
    double seconds = 0.0;
    friend bool operator==(const Seek&, const Seek&) = default;
};
struct SetRate {
    double rate = 1.0;
    friend bool operator==(const SetRate&, const SetRate&) = default;
};
VELMORA_APP_EMPTY_COMMAND(ToggleLoop);
struct SetLoopStart {
    double seconds = 0.0;
    friend bool operator==(const SetLoopStart&, const SetLoopStart&) = default;
};
struct SetLoopEnd {
    double seconds = 0.0;
    friend bool operator==(const SetLoopEnd&, const SetLoopEnd&) = default;
};
// Carries both ends at once. Moving 1..2 to 5..6 with separate commands, start first, would set
// start 5 against the old end 2 in between.
struct SetLoopRange {
    double start = 0.0;
    double end = 0.0;
    friend bool operator==(const SetLoopRange&, const SetLoopRange&) = default;
};
VELMORA_APP_EMPTY_COMMAND(ClearLoop);
VELMORA_APP_EMPTY_COMMAND(ToggleMetronome);
struct SetMixMode {
    MixMode mode = MixMode::Score;
    friend bool operator==(const SetMixMode&, const SetMixMode&) = default;
};
struct SetSound {
    project::Patch patch = project::Patch::Acoustic;
    friend bool operator==(const SetSound&, const SetSound&) = default;
};
struct SetChannelGain {
    float gain = 1.0f;
    std::uint8_t channel = 0;
    friend bool operator==(const SetChannelGain&, const SetChannelGain&) = default;
};
struct SetMasterGain {
    float gain = 1.0f;
    friend bool operator==(const SetMasterGain&, const SetMasterGain&) = default;
};
struct ToggleMute {
    std::uint8_t channel = 0;
    friend bool operator==(const ToggleMute&, const ToggleMute&) = default;
};
struct ToggleSolo {
    // Carries no target state, so the outcome depends on what is soloed when the command is
    // applied.
    std::uint8_t channel = 0;
    friend bool operator==(const ToggleSolo&, const ToggleSolo&) = default;
};
VELMORA_APP_EMPTY_COMMAND(ClearStatus);
// The answer to the question whether a save may replace the file its rewritten name names.
struct AnswerReplace {
    // False unless set, so an answer built without a choice does not permit the replacement.
    bool replace = false;
    friend bool operator==(const AnswerReplace&, const AnswerReplace&) = default;
};
#undef VELMORA_APP_EMPTY_COMMAND
}  // namespace cmd

using WorkspaceCommand =
    std::variant<cmd::Edit, cmd::OpenFileDialog, cmd::RequestAction, cmd::ContinuePending, cmd::CancelPending,
                 cmd::SaveBeforePending, cmd::Save, cmd::Export, cmd::CancelJob, cmd::SelectNote,
                 cmd::ToggleNoteSelection, cmd::SelectNotes, cmd::Undo, cmd::Redo, cmd::Play, cmd::PlayFrom,
                 cmd::PreviewNote, cmd::Pause, cmd::Stop, cmd::Seek, cmd::SetRate, cmd::ToggleLoop,
                 cmd::SetLoopStart, cmd::SetLoopEnd, cmd::SetLoopRange, cmd::ClearLoop, cmd::ToggleMetronome,
                 cmd::SetMixMode, cmd::SetSound, cmd::SetChannelGain, cmd::SetMasterGain, cmd::ToggleMute,
                 cmd::ToggleSolo, cmd::ClearStatus, cmd::AnswerReplace>;

// The command's stable number: an edit's own kind 0..10, then 11..45 in variant order with 22
// left unassigned.
std::uint8_t command_tag(const WorkspaceCommand& command);

// True for the commands the transport carries out, applied whether or not a job runs.
bool is_transport_command(const WorkspaceCommand& command);

}  // namespace velmora::app
