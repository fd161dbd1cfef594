#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/app/product.hpp"
#include "velmora/app/state/app.hpp"
#include "velmora/kit/dialogs/about.hpp"
#include "velmora/kit/dialogs/shortcuts.hpp"
#include "velmora/kit/dialogs/startup.hpp"

// The window's start screen, the demo study and the empty document it can leave behind, and
// the content of the about and keyboard-shortcuts dialogs.
namespace velmora::app {

namespace start_screen {

// The recent paths as the screen lists them, newest first; paths that are not UTF-8 text
// are left out (they stay in the recent list).
std::vector<std::string> recent_texts(const std::vector<RecentEntry>& recent);

// What a choice on the screen does: the command it makes, and whether the screen closes.
struct Outcome {
    std::optional<WorkspaceCommand> command;
    bool close = false;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};
Outcome outcome(const kit::StartupDecision& decision, const std::vector<RecentEntry>& recent);

// The kit start-up dialog filled with the product's content. Without the separation model the
// keyboard recording is offered first, in place of the song.
kit::StartupDialog dialog(kit::i18n::Language language, const std::vector<RecentEntry>& recent,
                          bool separation_available = true);

// Draws the screen while its flag is set; a choice appends its command and clears the flag.
void show(gui::Context& ctx, const ViewContext& vc, ViewState& view, std::vector<WorkspaceCommand>& commands);

}  // namespace start_screen

namespace demo {
// Eight bars of 4/4 at 104 BPM with chords and key, named `title`, with no recordings.
engine::Session build_study(std::string title);
}  // namespace demo

struct Document {
    // An empty project named `title`, with no recordings.
    static engine::Session new_untitled(std::string title);
};

namespace about_dialog {

inline constexpr std::string_view kEditionText = "Native C++ edition";

// The about dialog's content in `language`, for the running `version`.
kit::AboutDialog dialog(kit::i18n::Language language, std::string_view version = kProductVersion);
// Closing clears the about flag; the shortcuts button hands over to the shortcuts dialog;
// any other outcome leaves both flags.
void apply_outcome(kit::AboutDecision decision, ViewState& view);

// The two groups of the shortcuts dialog, with the key names of this platform.
std::vector<kit::ShortcutCategory> shortcut_groups(kit::i18n::Language language);
// A key text as this platform names it: the command key spelled as Ctrl.
std::string platform_keys(std::string_view keys);
kit::ShortcutsDialog shortcuts_dialog(kit::i18n::Language language);

// The about dialog (of the running `version`) while its flag is set, then the shortcuts
// dialog while its flag is set.
void show(gui::Context& ctx, ViewState& view, std::string_view version = kProductVersion);

}  // namespace about_dialog

}  // namespace velmora::app
