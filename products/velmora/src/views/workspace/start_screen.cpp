/*
 * Shows the start screen and turns the user's decision into a command and a wish to close. In
 * show, dialog builds the contents, the kit draws them and returns a decision, and outcome
 * translates it. Recent files travel through the dialog as plain path text and are looked up again
 * in the same list afterwards. Two small builders for a demo session and an untitled one follow.
 */
#include "velmora/app/views/workspace/start_screen.hpp"

#include <utility>

#include "velmora/app/state/settings.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/engine/demo_study.hpp"

namespace velmora::app {

namespace start_screen {

// Paths that are not valid UTF-8 are left out of the list; the others keep their order. The text
// is the path's exact bytes, which lets outcome find the entry by comparing for equality.
std::vector<std::string> recent_texts(const std::vector<RecentEntry>& recent) {
    std::vector<std::string> out;
    out.reserve(recent.size());
    for (const RecentEntry& entry : recent) {
        const std::string& bytes = entry.path.native();
        if (is_valid_utf8(bytes)) out.push_back(bytes);
    }
    return out;
}

// Tag 1 carries an action's id, tag 2 the text of a recent path, tag 4 asks for the demo, and tag
// 5 closes without a command. Any other tag gives an empty outcome.
Outcome outcome(const kit::StartupDecision& decision, const std::vector<RecentEntry>& recent) {
    switch (decision.tag) {
        case 1:
            // These ids must match the ones dialog puts into its actions; an id unknown here has
            // no effect.
            if (decision.payload == "song") return {cmd::OpenFileDialog{OpenKind::Song}, true};
            if (decision.payload == "keyboard") return {cmd::OpenFileDialog{OpenKind::Keyboard}, true};
            if (decision.payload == "project") return {cmd::OpenFileDialog{OpenKind::Bundle}, true};
            return {};
        case 2:
            // The decision holds just the path, so the entry is searched for again to recover its
            // mode. The first equal path wins, and a path no longer listed gives an empty outcome.
            for (const RecentEntry& entry : recent)
                if (entry.path.native() == decision.payload)
                    return {cmd::RequestAction{action::Open{entry.path, entry.mode}}, true};
            return {};
        case 4: return {cmd::RequestAction{action::Demo{}}, true};
        case 5: return {std::nullopt, true};
        default: return {};
    }
}

kit::StartupDialog dialog(kit::i18n::Language language, const std::vector<RecentEntry>& recent,
                          bool separation_available) {
    kit::StartupDialog d;
    d.id = gui::WidgetId::from_key("velm-start");
    d.title = kProductName;
    d.version_text = kProductVersion;
    d.subtitle = product_text(language, "start.subtitle");
    d.width = 588.0f;
    // The first action depends on whether separation is available: opening a song if it is, a
    // keyboard recording if not. Opening a project is offered either way.
    if (separation_available) {
        d.actions = {
            {std::nullopt, "song", product_text(language, "file.open_song"), vantle::icons::kDocumentNote, true},
            {std::nullopt, "project", product_text(language, "file.open_project"), vantle::icons::kOpenFolder, false},
        };
    } else {
        d.actions = {
            {std::nullopt, "keyboard", product_text(language, "start.open_keyboard"), vantle::icons::kPianoKeyboard, true},
            {std::nullopt, "project", product_text(language, "file.open_project"), vantle::icons::kOpenFolder, false},
        };
    }
    d.recent = recent_texts(recent);
    d.hint_text = product_text(language, "start.hint");
    d.demo = kit::StartupDemo{product_text(language, "start.demo")};
    d.dismiss_text = product_text(language, "action.close");
    return d;
}

void show(gui::Context& ctx, const ViewContext& vc, ViewState& view, std::vector<WorkspaceCommand>& commands) {
    if (!view.start_screen_open) return;
    static const std::vector<RecentEntry> none;
    const std::vector<RecentEntry>& recent = vc.recent != nullptr ? *vc.recent : none;
    // Missing separation information counts as available, the same rule the toolbar uses.
    const bool separation = vc.separation == nullptr || vc.separation->available;
    // Both calls must get the same list, because the payload of a recent choice is matched against
    // it.
    const Outcome out = outcome(dialog(view.language, recent, separation).ui(ctx), recent);
    if (out.command) commands.push_back(*out.command);
    if (out.close) view.start_screen_open = false;
}

}  // namespace start_screen

namespace demo {

engine::Session build_study(std::string title) {
    project::Project study = smoke::demo_study();
    // Replaces the study's own title with the caller's before the project is moved into the
    // session.
    study.title = std::move(title);
    return engine::Session(std::move(study), {});
}

}  // namespace demo

engine::Session Document::new_untitled(std::string title) {
    return engine::Session(project::Project::create(std::move(title)), {});
}

}  // namespace velmora::app
