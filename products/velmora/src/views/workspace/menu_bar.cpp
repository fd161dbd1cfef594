/*
 * Draws the menu bar and turns an activated row into a queued command or a change of view state.
 * On each call, show takes a snapshot of the context, builds the root menus as plain rows and
 * draws them; a submenu's rows are built only when its popup body is drawn. Activated rows all
 * pass through activate, which either appends to the caller's command list or edits ViewState at
 * once. The one thing remembered between frames is the Alt key record in the gui context's memory,
 * which needs show to run every frame to stay correct.
 */
#include "velmora/app/views/workspace/menu_bar.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/input.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/popup.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/kit/menu.hpp"
#include "velmora/midi/smf_import.hpp"

namespace velmora::app::menu {

// Measures each label on a single line. The start width is a lower bound and is also the result
// for an empty list.
float max_label_width(gui::Fonts& fonts, std::span<const std::string_view> labels, const gui::FontId& font,
                      float start_width) {
    float widest = start_width;
    for (const std::string_view label : labels) widest = std::max(widest, fonts.layout_no_wrap(label, font)->size().x);
    return widest;
}

}  // namespace velmora::app::menu

namespace velmora::app::menu_bar {
namespace {

using kit::i18n::Language;

// The position of a name is its Language value: submenu_rows stores the index and activate casts
// it back, so the order must follow the enum. A forgotten name would still compile and leave an
// empty label at the end.
constexpr std::array<std::string_view, kit::i18n::kLanguageCount> kLanguageNames{
    "English", "简体中文", "繁體中文", "日本語", "한국어", "Deutsch", "Français", "Español", "Português", "Русский"};

std::string text(Language language, std::string_view key) { return std::string(product_text(language, key)); }

// Rows with an effect other than Command pass nullopt, since activate reads the command only for
// Effect::Command.
Row item(Language language, std::string_view key, vantle::Icon icon, bool enabled, std::optional<WorkspaceCommand> command,
         Effect effect = Effect::Command) {
    Row r;
    r.key = std::string(key);
    r.label = text(language, key);
    r.icon = icon;
    r.enabled = enabled;
    r.effect = effect;
    r.command = std::move(command);
    return r;
}

Row separator() {
    Row r;
    r.kind = Row::Kind::Separator;
    return r;
}

// Carries only which submenu to open; draw_submenu asks submenu_rows for the contents later.
Row submenu_row(Language language, std::string_view key, Submenu submenu) {
    Row r;
    r.kind = Row::Kind::Submenu;
    r.key = std::string(key);
    r.label = text(language, key);
    r.submenu = submenu;
    return r;
}

// A check row is always enabled. It shows the state it is given, and the flip itself happens in
// activate.
Row check(Language language, std::string_view key, vantle::Icon icon, bool checked, Effect effect) {
    Row r = item(language, key, icon, true, std::nullopt, effect);
    r.checked = checked;
    return r;
}

Menu file_menu(const Inputs& in, Language lang) {
    const bool idle = in.idle;
    // Exports need notes as well as an idle job slot, matching pick_path, which refuses to export
    // an empty project.
    const bool exports = idle && in.has_notes;
    Menu m{"menu.file", text(lang, "menu.file"), {}};
    auto& r = m.rows;
    r.push_back(item(lang, "file.new", vantle::icons::kDocumentPlus, idle, cmd::RequestAction{action::New{}}));
    // A song could not be analysed without the separation model: the row says which is missing.
    const bool can_separate = in.separation == nullptr || in.separation->available;
    Row song = item(lang, "file.open_song_menu", vantle::icons::kDocumentNote, idle && can_separate,
                    cmd::OpenFileDialog{OpenKind::Song});
    // The pointer is set whenever can_separate is false, because a null status counts as
    // available, so this dereference holds.
    if (!can_separate) song.disabled_hint = in.separation->missing_hint(lang);
    r.push_back(std::move(song));
    r.push_back(item(lang, "file.open_stem_menu", vantle::icons::kDocumentNote, idle, cmd::OpenFileDialog{OpenKind::Keyboard}));
    r.push_back(item(lang, "file.open_midi_menu", vantle::icons::kBeamedNotes, idle, cmd::OpenFileDialog{OpenKind::Midi}));
    r.push_back(item(lang, "file.open_project_menu", vantle::icons::kOpenFolder, idle, cmd::OpenFileDialog{OpenKind::Bundle}));
    // With no recent files the row is left out, so an empty submenu never opens from here.
    if (!in.recent.empty()) r.push_back(submenu_row(lang, "file.recent", Submenu::Recent));
    r.push_back(item(lang, "start.demo", vantle::icons::kBeamedNotes, idle, cmd::RequestAction{action::Demo{}}));
    r.push_back(separator());
    r.push_back(item(lang, "file.save", vantle::icons::kFloppyDisk, idle, cmd::Save{false}));
    r.push_back(item(lang, "file.save_as", vantle::icons::kFloppyDisk, idle, cmd::Save{true}));
    r.push_back(item(lang, "file.export_pdf", vantle::icons::kDownload, exports, cmd::Export{ExportFormat::Pdf}));
    r.push_back(item(lang, "file.export_midi", vantle::icons::kDownload, exports, cmd::Export{ExportFormat::Midi}));
    r.push_back(item(lang, "file.export_musicxml", vantle::icons::kDownload, exports, cmd::Export{ExportFormat::MusicXml}));
    r.push_back(separator());
    Row settings = item(lang, "settings.title", vantle::icons::kGear, true, std::nullopt, Effect::OpenSettings);
    // Replaces the label that item took from the product catalogue with the kit's own text for the
    // same key.
    settings.label = std::string(kit::i18n::kit_lookup(lang, "settings.title"));
    settings.shortcut = gui::KeyboardShortcut{gui::Modifiers{false, false, false, true}, gui::Key::Comma};
    r.push_back(std::move(settings));
    return m;
}

Menu edit_menu(const Inputs& in, Language lang) {
    Menu m{"menu.edit", text(lang, "menu.edit"), {}};
    m.rows.push_back(item(lang, "action.undo", vantle::icons::kUndo, in.idle && in.can_undo, cmd::Undo{}));
    m.rows.push_back(item(lang, "action.redo", vantle::icons::kRedo, in.idle && in.can_redo, cmd::Redo{}));
    m.rows.push_back(item(lang, "harmony.detect", vantle::icons::kSparkle, in.idle && in.has_notes, cmd::Edit{engine::edit::DetectChords{}}));
    // Needs no notes, only an idle slot, and carries no command: activate fills in a chord edit
    // request instead.
    m.rows.push_back(item(lang, "harmony.edit_at_playhead", vantle::icons::kBeamedNotes, in.idle, std::nullopt, Effect::ChordAtPlayhead));
    return m;
}

Menu playback_menu(const Inputs& in, Language lang) {
    // Playback rows depend on content and not on idle, so they stay usable while a job runs.
    const bool on = in.has_content;
    Menu m{"menu.playback", text(lang, "menu.playback"), {}};
    if (in.playing)
        m.rows.push_back(item(lang, "transport.pause", vantle::icons::kPlay, on, cmd::Pause{}));
    else
        m.rows.push_back(item(lang, "transport.play", vantle::icons::kPlay, on, cmd::Play{}));
    m.rows.push_back(item(lang, "transport.loop", vantle::icons::kRepeat, on, cmd::ToggleLoop{}));
    // The loop commands carry the playhead from this frame's snapshot, so the loop edge is where
    // the playhead was when the menu was drawn, not when the command is carried out.
    m.rows.push_back(item(lang, "transport.loop_start", vantle::icons::kSkipToStart, on, cmd::SetLoopStart{in.playhead}));
    m.rows.push_back(item(lang, "transport.loop_end", vantle::icons::kStop, on, cmd::SetLoopEnd{in.playhead}));
    m.rows.push_back(item(lang, "transport.loop_clear", vantle::icons::kRepeat, on, cmd::ClearLoop{}));
    return m;
}

Menu view_menu(const ViewState& view, Language lang) {
    Menu m{"menu.view", text(lang, "menu.view"), {}};
    m.rows.push_back(check(lang, "harmony.on_score", vantle::icons::kBeamedNotes, view.score_chords_shown, Effect::ToggleScoreChords));
    m.rows.push_back(check(lang, "view.keyboard_menu", vantle::icons::kMixerFaders, view.live_keyboard_shown, Effect::ToggleKeyboardStrip));
    m.rows.push_back(check(lang, "score.follow", vantle::icons::kPlay, view.score_follows_playback, Effect::ToggleFollow));
    m.rows.push_back(separator());
    m.rows.push_back(submenu_row(lang, "menu.appearance", Submenu::Appearance));
    m.rows.push_back(submenu_row(lang, "menu.language", Submenu::Language));
    return m;
}

Menu help_menu(Language lang) {
    Menu m{"menu.help", text(lang, "menu.help"), {}};
    m.rows.push_back(item(lang, "help.shortcuts", vantle::icons::kInformation, true, std::nullopt, Effect::OpenShortcuts));
    m.rows.push_back(separator());
    m.rows.push_back(item(lang, "about.menu", vantle::icons::kBeamedNotes, true, std::nullopt, Effect::OpenAbout));
    return m;
}

// The disabled hint is not part of the menu item; draw_rows passes it to row separately.
kit::MenuItem to_item(const Row& r) {
    kit::MenuItem it = kit::MenuItem::make(r.label);
    it.icon = r.icon;
    it.enabled = r.enabled;
    it.checked = r.checked;
    it.shortcut = r.shortcut;
    return it;
}

// What the nested menu callbacks share during one show call. It holds references to that call's
// locals and arguments, so it must not be kept after show returns.
struct Frame {
    const ViewContext& context;
    const Inputs& inputs;
    ViewState& view;
    std::vector<WorkspaceCommand>& commands;
    const HelpEntry& update_entry;
};

// Declared ahead because draw_rows and draw_submenu call each other.
void draw_rows(gui::Ui& m, const std::vector<Row>& rows, Frame& f);

void draw_submenu(gui::Ui& m, const Row& r, Frame& f) {
    kit::PopupMenu::show_menu(m, r.label, [&f, submenu = r.submenu](gui::Ui& s, const kit::MenuBodyContext& c) {
        kit::menu::keyboard_menu_body(s, c, [&](gui::Ui& body) {
            // Built from the current view, so a setting changed earlier in the same pass already
            // shows in these check marks. The temporary list lives until draw_rows returns.
            draw_rows(body, submenu_rows(submenu, f.inputs, f.view), f);
        });
    });
}

void draw_rows(gui::Ui& m, const std::vector<Row>& rows, Frame& f) {
    for (const Row& r : rows) {
        switch (r.kind) {
            case Row::Kind::Separator: gui::separator(m); break;
            case Row::Kind::Submenu: draw_submenu(m, r, f); break;
            case Row::Kind::Item:
                // The effect is applied while the list is still being drawn, so activate must not
                // change the rows being walked; it touches only the view and the command list.
                if (row(m, to_item(r), r.disabled_hint)) activate(r, f.context, f.view, f.commands);
                break;
        }
    }
}

// Alt pressed and released alone, seen across frames: the shell reports Alt only as held.
struct AltTap {
    // Whether Alt was down when the record was last updated.
    bool held = false;
    // Set once another key, a button or the wheel is used during the hold, and kept until Alt is
    // released.
    bool spoiled = false;
};

// Key releases do not count, so letting go of an earlier key does not spoil a tap. Pointer buttons
// count both when pressed and when released.
bool other_input(const gui::InputState& input) {
    for (const gui::Event& e : input.events()) {
        if (const auto* k = std::get_if<gui::KeyEvent>(&e); k != nullptr && k->pressed) return true;
        if (std::holds_alternative<gui::PointerButtonEvent>(e) || std::holds_alternative<gui::WheelEvent>(e)) return true;
    }
    return false;
}

// Reports a tap in the frame where Alt comes up. Alt down in one frame and up in the next, with
// nothing else, gives true; with F pressed in between, the hold is spoiled and the release gives
// false.
bool alt_tapped(gui::Context& ctx, gui::WidgetId key) {
    AltTap t = ctx.memory().get_or_default<AltTap>(key, AltTap{});
    // A frame may run several passes over the same input; only the first moves the record on, so
    // one tap is counted once.
    if (ctx.pass_index() != 0) return false;
    const gui::InputState& input = ctx.input();
    const bool busy = other_input(input);
    bool tapped = false;
    if (input.modifiers().alt) {
        // An old spoiled mark counts only within the same hold, while other input in the very
        // frame Alt goes down spoils the new one.
        t.spoiled = (t.held && t.spoiled) || busy;
        t.held = true;
    } else {
        tapped = t.held && !t.spoiled && !busy;
        t = AltTap{};
    }
    ctx.memory().insert(key, t);
    return tapped;
}

bool menu_key_pressed(gui::Context& ctx, gui::WidgetId key) {
    const bool f10 = kit::menu::consume_key(ctx, gui::Key::F10);
    // alt_tapped stands first so that F10 cannot short-circuit it; skipped, its record would miss
    // this frame.
    return alt_tapped(ctx, key) || f10;
}

// Opens File as the kit opens a root from the keyboard (first enabled row focused), or
// closes the menu that is open.
void open_or_close_first(gui::Ui& bar, const gui::Response& first) {
    gui::Context& ctx = bar.ctx();
    gui::Popups& popups = gui::popups(ctx);
    // Any open popup is closed, not only one that belongs to this bar, and nothing new opens on
    // the same key press.
    if (popups.any_open()) {
        popups.close();
        ctx.request_repaint();
        return;
    }
    // The popup id comes from the root button's response, which is why show calls this only after
    // File has been drawn.
    const gui::WidgetId popup = gui::popup_id_for(first.id);
    kit::PopupMenu::arm_navigation(ctx, popup, 0);
    kit::PopupMenu::open_by_keyboard(bar, first, false, popup, true);
}

}  // namespace

// Flattens the context into plain values so the menu builders need no null checks on session or
// transport. Without a session, the note, content and undo fields keep their defaults.
Inputs inputs_of(const ViewContext& context) {
    Inputs in;
    in.idle = !context.job.has_value();
    if (context.session != nullptr) {
        in.has_notes = !context.session->project().notes.empty();
        in.has_content = context.session->has_content();
        in.can_undo = context.session->can_undo();
        in.can_redo = context.session->can_redo();
    }
    if (context.transport != nullptr) in.playing = context.transport->playing();
    in.separation = context.separation;
    in.playhead = context.playhead;
    if (context.recent != nullptr) {
        // Takes at most the first seven entries: a list of ten gives seven, a list of three gives
        // all three.
        const std::size_t n = std::min<std::size_t>(context.recent->size(), 7);
        in.recent.assign(context.recent->begin(), context.recent->begin() + static_cast<std::ptrdiff_t>(n));
    }
    return in;
}

// The order matters to show, which opens the first menu from the keyboard and puts the update
// entry into the last.
std::vector<Menu> root_menus(const Inputs& inputs, const ViewState& view) {
    const Language lang = view.language;
    return {file_menu(inputs, lang), edit_menu(inputs, lang), playback_menu(inputs, lang), view_menu(view, lang),
            help_menu(lang)};
}

std::vector<Row> submenu_rows(Submenu submenu, const Inputs& inputs, const ViewState& view) {
    std::vector<Row> rows;
    switch (submenu) {
        case Submenu::Recent:
            for (const RecentEntry& e : inputs.recent) {
                Row r;
                r.label = recent_label(e.path);
                r.icon = vantle::icons::kClock;
                r.enabled = inputs.idle;
                // Carries the mode stored with the entry, so the file is reopened as it was
                // recorded in the list.
                r.command = cmd::RequestAction{action::Open{e.path, e.mode}};
                rows.push_back(std::move(r));
            }
            break;
        case Submenu::Appearance: {
            // The index is used as the Appearance value, both for the check mark and when activate
            // casts it back, so the keys must follow the enum's order.
            constexpr std::array<std::string_view, 3> keys{"theme.system", "theme.light", "theme.dark"};
            for (std::uint8_t v = 0; v < keys.size(); ++v) {
                Row r = item(view.language, keys[v], vantle::icons::kGear, true, std::nullopt, Effect::SetAppearance);
                r.value = v;
                r.checked = static_cast<std::uint8_t>(view.appearance) == v;
                rows.push_back(std::move(r));
            }
            break;
        }
        case Submenu::Language:
            for (std::uint8_t v = 0; v < kLanguageNames.size(); ++v) {
                Row r;
                // Names come from the fixed table and not the catalogue, so each language reads
                // the same whichever one is active.
                r.label = std::string(kLanguageNames[v]);
                r.icon = vantle::icons::kGear;
                r.effect = Effect::SetLanguage;
                r.value = v;
                r.checked = static_cast<std::uint8_t>(view.language) == v;
                rows.push_back(std::move(r));
            }
            break;
    }
    return rows;
}

// Shows only the last part of the path, so files with the same name in different folders get the
// same label.
std::string recent_label(const std::filesystem::path& path) {
    return smf::decode_utf8_lossy(path.filename().native());
}

// Commands are only queued for the caller, while view effects take hold immediately. The enabled
// state is not checked here; row has already done that for drawn rows.
void activate(const Row& row, const ViewContext& context, ViewState& view, std::vector<WorkspaceCommand>& commands) {
    switch (row.effect) {
        case Effect::Command:
            if (row.command) commands.push_back(*row.command);
            break;
        case Effect::OpenSettings: view.settings_open = true; break;
        case Effect::OpenAbout: view.about_open = true; break;
        case Effect::OpenShortcuts: view.shortcuts_open = true; break;
        case Effect::ToggleScoreChords: view.score_chords_shown = !view.score_chords_shown; break;
        case Effect::ToggleKeyboardStrip: view.live_keyboard_shown = !view.live_keyboard_shown; break;
        case Effect::ToggleFollow: view.score_follows_playback = !view.score_follows_playback; break;
        // Relies on the value being an index set by submenu_rows, as the cast checks no range.
        case Effect::SetAppearance: view.appearance = static_cast<Appearance>(row.value); break;
        case Effect::SetLanguage: view.language = static_cast<Language>(row.value); break;
        case Effect::ChordAtPlayhead: {
            ChordEditRequest request;
            if (context.session != nullptr) {
                const project::Project& p = context.session->project();
                std::uint64_t tick = p.clock.tick_at_seconds(context.playhead);
                // Keeps the tick inside the piece: with an end tick of 1920, a playhead past the
                // end gives 1919. An end tick of 0 is left out because subtracting one would wrap
                // around.
                if (p.end_tick > 0) tick = std::min(tick, p.end_tick - 1);
                request.tick = tick;
                // Starts the editor with the chord already at that tick; if there is none, the
                // label stays at its default.
                if (const project::Chord* chord = p.chord_at(tick)) request.label = chord->label;
            }
            view.chord_edit = std::move(request);
            break;
        }
    }
}

// Lays a hover-only area with its own id over a disabled row, so the reason can appear as a
// tooltip. The same text goes to the accessibility tree, marked as disabled.
void hint_over_disabled(gui::Ui& ui, gui::Rect rect, gui::WidgetId id, std::string_view hint) {
    const gui::Response over = ui.interact(rect, id, gui::Sense::hover());
    gui::hover_tooltip(over, hint);
    gui::AccessNode& node = ui.ctx().accessibility().add(over.id, gui::AccessRole::Label, hint);
    node.rect = rect;
    node.state |= gui::access_state::kDisabled;
}

bool row(gui::Ui& area, const kit::MenuItem& item, std::string_view disabled_hint) {
    const gui::Response r = item.ui(area);
    if (!r.enabled && !disabled_hint.empty()) hint_over_disabled(area, r.rect, r.id.with("disabled-hint"), disabled_hint);
    // Accepts the keyboard or the primary button; a click with another button does not activate
    // the row.
    const bool activated = r.enabled && r.clicked && (r.keyboard_activated || r.clicked_by(gui::PointerButton::Primary));
    if (activated) {
        // Closes the popups before the caller applies the effect, and asks for a repaint so the
        // closed menu disappears without waiting for more input.
        gui::popups(area.ctx()).close();
        area.ctx().request_repaint();
    }
    return activated;
}

// For a row outside the menu tables: returns true only when the command was queued. A disabled row
// gets no hint here.
bool command_row(gui::Ui& area, std::string_view label, vantle::Icon icon, bool enabled, WorkspaceCommand command,
                 std::vector<WorkspaceCommand>& commands) {
    kit::MenuItem it = kit::MenuItem::make(label);
    it.icon = icon;
    it.enabled = enabled;
    if (!row(area, it)) return false;
    commands.push_back(std::move(command));
    return true;
}

void show(gui::Ui& area, const ViewContext& context, ViewState& view, std::vector<WorkspaceCommand>& commands,
          const HelpEntry& update_entry) {
    gui::Context& ctx = area.ctx();
    const Inputs inputs = inputs_of(context);
    // Built before drawing, so a toggle made during this pass reaches the root menus' check marks
    // on the next one.
    const std::vector<Menu> menus = root_menus(inputs, view);
    Frame f{context, inputs, view, commands, update_entry};
    // Read on every call, open menu or not, to keep the Alt record current, and before the bar is
    // drawn so F10 is consumed first.
    const bool toggle = menu_key_pressed(ctx, area.id().with("velm-menu-alt"));
    const vantle::Theme t = vantle::theme::current(area);
    kit::MenuBar::show(area, [&](gui::Style& s) { kit::menu_bar::bar_style(s, t); }, [&](gui::Ui& bar) {
        for (std::size_t i = 0; i < menus.size(); ++i) {
            const Menu& menu = menus[i];
            const bool help = i + 1 == menus.size();
            const auto shown = kit::PopupMenu::show_menu(bar, menu.label, [&f, &menu, help](gui::Ui& m, const kit::MenuBodyContext& c) {
                kit::menu::keyboard_menu_body(m, c, [&](gui::Ui& body) {
                    // The caller's entry goes above the Help rows and is skipped when no function
                    // was given.
                    if (help && f.update_entry) f.update_entry(body);
                    draw_rows(body, menu.rows, f);
                });
            });
            if (i == 0 && toggle) open_or_close_first(bar, shown.response);
        }
    });
}

}  // namespace velmora::app::menu_bar
