/*
 * Fills and runs the about dialog and the keyboard shortcuts dialog. Two flags in the view state
 * say which of them is open; show draws accordingly and writes the outcome back to those flags,
 * and the about dialog can hand over to the shortcuts. The shortcut lists come from fixed tables:
 * their key texts are adapted once, while their descriptions are looked up in the current language
 * on each call.
 */
#include <array>
#include <string>

#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/app/views/workspace/start_screen.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::app::about_dialog {
namespace {

struct Row {
    std::string_view keys;
    std::string_view description_key;
};
// The array size is written out, so adding a row means raising it too. A size larger than the list
// would leave a blank row at the end.
constexpr std::array<Row, 4> kPlayback{{
    {"Space", "help.play"},
    {"A / B / L", "help.loop_keys"},
    {"Shift + Drag", "help.loop_wave"},
    {"Ctrl / ⌘ + Wheel", "help.zoom"},
}};
constexpr std::array<Row, 5> kEditing{{
    {"Ctrl / ⌘ + O", "file.open"},
    {"Ctrl / ⌘ + S", "file.save"},
    {"Ctrl / ⌘ + Z", "help.undo_redo"},
    {"K", "help.toggle_keyboard"},
    {"C", "help.toggle_chords"},
}};

// The rows borrow their key texts, so the platform spellings live as long as the program.
template <std::size_t N>
std::array<std::string, N> keys_of(const std::array<Row, N>& rows) {
    std::array<std::string, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = platform_keys(rows[i].keys);
    return out;
}

// Keys and rows are paired by index, so keys must come from keys_of on the same table.
template <std::size_t N>
kit::ShortcutCategory group(kit::i18n::Language language, std::string_view title_key, vantle::Icon icon,
                            const std::array<Row, N>& rows, const std::array<std::string, N>& keys) {
    kit::ShortcutCategory c{product_text(language, title_key), icon, {}};
    for (std::size_t i = 0; i < N; ++i) c.rows.push_back({keys[i], product_text(language, rows[i].description_key)});
    return c;
}

}  // namespace

kit::AboutDialog dialog(kit::i18n::Language language, std::string_view version) {
    kit::AboutDialog d = kit::AboutDialog::create("velmora", kProductName, version,
                                                  product_text(language, "start.subtitle"));
    d.id = gui::WidgetId::from_key("velm-about-modal");
    d = kit::AboutDialog::width(std::move(d), 500.0f);
    d = kit::AboutDialog::set_text(std::move(d), product_text(language, "about.description"));
    d = kit::AboutDialog::set_tag(std::move(d), kEditionText);
    d.facts = {{product_text(language, "about.engine"), product_text(language, "about.engine_value"), false}};
    d.show_shortcuts = true;
    return d;
}

// Decision 1 closes the dialog, and 3 closes it and opens the shortcuts instead. Other values
// change nothing, so the dialog stays open.
void apply_outcome(kit::AboutDecision decision, ViewState& view) {
    if (decision == 1) {
        view.about_open = false;
    } else if (decision == 3) {
        view.about_open = false;
        view.shortcuts_open = true;
    }
}

std::string platform_keys(std::string_view keys) {
    constexpr std::string_view command = "Ctrl / ⌘";
    std::string out(keys);
    // Turns "Ctrl / ⌘ + O" into "Ctrl + O"; a text without the pair, such as "Space", comes back
    // unchanged. The search resumes 4 characters on, just past the "Ctrl" put in.
    for (std::size_t at = out.find(command); at != std::string::npos; at = out.find(command, at + 4))
        out.replace(at, command.size(), "Ctrl");
    return out;
}

std::vector<kit::ShortcutCategory> shortcut_groups(kit::i18n::Language language) {
    // Built on the first call and kept. Key texts don't depend on the language, so a language
    // change needs no rebuild.
    static const auto playback_keys = keys_of(kPlayback);
    static const auto editing_keys = keys_of(kEditing);
    return {group(language, "help.group_playback", vantle::icons::kPlay, kPlayback, playback_keys),
            group(language, "help.group_editing", vantle::icons::kBeamedNotes, kEditing, editing_keys)};
}

kit::ShortcutsDialog shortcuts_dialog(kit::i18n::Language language) {
    kit::ShortcutsDialog d;
    d.id = gui::WidgetId::from_key("velm-shortcuts-modal");
    d.width = 620.0f;
    d.categories = shortcut_groups(language);
    return d;
}

void show(gui::Context& ctx, ViewState& view, std::string_view version) {
    if (view.about_open) {
        kit::AboutDialog d = dialog(view.language, version);
        const vantle::Theme theme = vantle::theme::current_for_ctx(ctx);
        // The theme is captured by value, so the painter doesn't refer back to this local.
        d.tile_painter = [theme](gui::Painter& p, gui::Rect r) { vantle::widgets::paint_tile(p, r, theme); };
        apply_outcome(d.ui(ctx), view);
    }
    // Checked after the about dialog, so a switch from there shows the shortcuts in the same
    // frame.
    if (view.shortcuts_open && shortcuts_dialog(view.language).ui(ctx)) view.shortcuts_open = false;
}

}  // namespace velmora::app::about_dialog
