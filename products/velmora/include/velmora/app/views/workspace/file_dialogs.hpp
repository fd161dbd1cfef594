#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/app/state/commands.hpp"
#include "velmora/app/state/job_slot.hpp"
#include "velmora/app/text/catalog.hpp"
#include "velmora/engine/session.hpp"
#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/window/desktop.hpp"

namespace velmora::app {

namespace file_menu {

window::FileDialogRequest open_request(OpenKind kind, kit::i18n::Language language);
RecordingMode mode_of(OpenKind kind);
// Shows the open dialog for the kind; none when cancelled or when no dialog could be shown.
std::optional<action::Open> pick_file_to_open(OpenKind kind, kit::i18n::Language language,
                                              window::DesktopServices& desktop);

}  // namespace file_menu

namespace save_dialog {

// The export formats 0..2, then the project bundle.
enum class Target : std::uint8_t { Midi = 0, MusicXml = 1, Pdf = 2, Project = 3 };

std::string_view extension(Target target);
// The title with control characters and "*/:<>?\| replaced by "_"; an empty title gives
// `fallback`.
std::string safe_title(std::string_view title, std::string_view fallback);
// The folder a save dialog starts in: that of the project file, else that of the file the
// document was opened from, else the home folder; a folder that is gone is skipped.
std::optional<std::filesystem::path> start_folder(const std::optional<std::filesystem::path>& project_path,
                                                  const std::optional<std::filesystem::path>& opened_path,
                                                  const std::optional<std::filesystem::path>& home);
// `name` is the document's name, offered (made safe) with the target's extension.
window::FileDialogRequest save_request(Target target, std::string_view name,
                                       const std::optional<std::filesystem::path>& folder,
                                       kit::i18n::Language language);
// Where the writer puts a chosen name: the target's own extension in place of the chosen one.
std::filesystem::path written_path(const std::filesystem::path& chosen, Target target);

// A path to write: the chosen name and where the writer puts it; `confirm_replace` is set
// when those differ and the file written to already exists.
struct Choice {
    std::filesystem::path chosen;
    std::filesystem::path written;
    bool confirm_replace = false;
};

// What a save dialog starts from: the name it offers and its folder.
struct DialogStart {
    std::string name;
    std::optional<std::filesystem::path> folder;
};

// Asks for the path when needed: none for an export of an empty project and for a cancelled
// dialog; a known path for a project save is used without a dialog.
std::optional<Choice> pick_path(Target target, const std::optional<std::filesystem::path>& suggested,
                                const DialogStart& start, const engine::Session& session,
                                kit::i18n::Language language, window::DesktopServices& desktop);

// Starts the writer for the target at `written`.
JobSlot::Running start_writer(Target target, const std::filesystem::path& written, const engine::Session& session,
                              project::Patch patch, bool show_chords);

}  // namespace save_dialog
}  // namespace velmora::app
