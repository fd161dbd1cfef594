/*
 * Draws the transport row: playback buttons, the clock readout, speed, metronome and sound on the
 * left, and the tools for analysis and grid on the right. The row is redrawn from the context each
 * time, and controls answer by queueing commands or, for dialogs and the separation setting, by
 * changing the view state. Whether the row is drawn full or compact is decided once in row and
 * passed down. The readout's values and texts are computed apart from the drawing.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "velmora/app/views/workspace/menu_bar.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/app/views/workspace/toolbar.hpp"
#include "velmora/app/text/catalog.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/enabled_or_greyed.hpp"
#include "velmora/kit/components/inset_group.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/kit/components/segmented.hpp"
#include "velmora/kit/components/select.hpp"
#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/kit/saturating_cast.hpp"
#include "velmora/vantle/painting.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::app {
namespace {

using gui::Rect;
using kit::i18n::Language;

// The position of 1.0 matters: speed_index returns 4 for a rate that is not listed, so inserting a
// speed before it means changing that number too.
constexpr std::array<double, 8> kSpeeds{0.5, 0.65, 0.75, 0.85, 1.0, 1.15, 1.25, 1.5};
constexpr std::array<project::Grid, 4> kGrids{project::Grid::Eighth, project::Grid::Sixteenth,
                                               project::Grid::ThirtySecond, project::Grid::Triplet};
// Runs parallel to kGrids, so entries must be added to both at the same place. Entry 1, the
// sixteenth, is the fallback in grid_label and in the grid select.
constexpr std::array<std::string_view, 4> kGridLabels{"1/8", "1/16", "1/32", "1/16T"};
constexpr std::array<project::Patch, 3> kPatches{project::Patch::Acoustic, project::Patch::Electric,
                                                 project::Patch::Synth};
// Catalog keys in the order of kPatches; sound_select uses one index for both.
constexpr std::array<std::string_view, 3> kPatchKeys{"audio.acoustic", "audio.electric", "audio.synth"};

// Shared by the row itself and the box of the separation switch, so that the two line up.
constexpr float kRowHeight = 28.0f;

gui::Response icon_button(gui::Ui& ui, std::string_view tooltip, vantle::Icon icon, bool selected, bool enabled) {
    const kit::IconButton b{tooltip, icon, kit::kNoTone, 1, 2, selected};
    return kit::enabled_or_greyed(ui, enabled, [&](gui::Ui& r) { return b.ui(r); });
}

// Takes the button by value so that the size can be set here without touching the caller's.
gui::Response button(gui::Ui& ui, kit::Button b, bool enabled) {
    b.size = 2;
    return kit::enabled_or_greyed(ui, enabled, [&](gui::Ui& r) { return b.ui(r); });
}

// Out of line: inlined into the views, g++ 12 takes the variant moves for uninitialised reads.
[[gnu::noinline]] void push_edit(CommandList& commands, engine::EditCommand edit) {
    commands.emplace_back(cmd::Edit{std::move(edit)});
}

// A missing session counts as having no notes, content or recording, so the code using these three
// needs no null check of its own.
bool has_notes(const ViewContext& vc) { return vc.session != nullptr && !vc.session->project().notes.empty(); }
bool has_content(const ViewContext& vc) { return vc.session != nullptr && vc.session->has_content(); }
bool has_recording(const ViewContext& vc) { return vc.session != nullptr && vc.session->has_recording(); }

std::optional<std::pair<double, double>> active_loop(const ViewContext& vc) {
    return vc.transport != nullptr ? vc.transport->loop() : std::nullopt;
}

// Playing is read once at the top, so the label, the icon and the command of the first button
// agree within a frame. The content check is repeated at every click, next to the greying, so a
// greyed button queues nothing.
void buttons(gui::Ui& ui, const ViewContext& vc, Language language, CommandList& commands) {
    const bool on = has_content(vc);
    const bool playing = vc.transport != nullptr && vc.transport->playing();
    const std::string_view play_label = product_text(language, playing ? "transport.pause" : "transport.play");
    // Play is the primary button once there is content. The analysis button in the toolbar follows
    // the opposite rule, so one of the two stands out at a time.
    kit::Button play = on ? kit::Button::primary(play_label) : kit::Button::secondary(play_label);
    play.leading_icon = playing ? vantle::icons::kPause : vantle::icons::kPlay;
    play.min_width(84.0f);
    const gui::Response p = button(ui, play, on);
    gui::hover_tooltip(p, product_text(language, "help.play_space"));
    if (p.clicked && on) commands.emplace_back(playing ? WorkspaceCommand{cmd::Pause{}} : WorkspaceCommand{cmd::Play{}});

    if (icon_button(ui, product_text(language, "transport.stop"), vantle::icons::kStop, false, on).clicked && on)
        commands.emplace_back(cmd::Stop{});
    const auto loop = active_loop(vc);
    // Jumps to the start of the loop if one is set, otherwise to the beginning.
    if (icon_button(ui, product_text(language, "transport.jump"), vantle::icons::kSkipToStart, false, on).clicked && on)
        commands.emplace_back(cmd::Seek{loop ? loop->first : 0.0});
    if (icon_button(ui, product_text(language, "transport.loop"), vantle::icons::kRepeat, loop.has_value(), on).clicked && on)
        commands.emplace_back(cmd::ToggleLoop{});
}

// Shows nothing without a session. The compact form leaves out the bar number, the meter and the
// total time.
void readout(gui::Ui& ui, const ViewContext& vc, ViewState& view, bool compact) {
    if (vc.session == nullptr) return;
    const clock_readout::Values v = clock_readout::values(*vc.session, vc.playhead);
    const Language language = view.language;
    const float spacing = ui.item_spacing().x;
    kit::InsetGroup group;
    group.item_spacing = spacing;
    group.size = 2;
    kit::InsetGroup::show(ui, group, [&](gui::Ui& strip) {
        strip.with_layout(gui::Layout::left_to_right().with_cross(gui::Align::center), [&](gui::Ui& body) {
            body.set_item_spacing({spacing, body.item_spacing().y});
            const vantle::Theme t = vantle::theme::current(body);
            if (!compact) kit::label(body, clock_readout::bar_text(language, v.bar), gui::FontId::proportional(12.0f), t.text);
            const std::string tempo = clock_readout::tempo_text(v, compact);
            kit::Button b = kit::Button::ghost(tempo);
            b.id_source = "velm-tempo";
            b.size = 2;
            const gui::Response r = b.ui(body);
            gui::hover_tooltip(r, product_text(language, "clock.settings"));
            // Opens the clock dialog filled with the tempo and meter in force at the playhead, not
            // those at the start of the piece.
            if (r.clicked) view.clock_dialog = ClockDialog{true, v.bpm, v.beats, v.unit};
            const double end = vc.session->project().end_seconds();
            kit::label(body, clock_readout::time_text(vc.playhead, end, compact), gui::FontId::proportional(11.0f),
                       t.muted_text);
        });
    });
}

void click_and_speed(gui::Ui& ui, const ViewContext& vc, Language language, CommandList& commands) {
    std::array<std::string, kSpeeds.size()> labels;
    std::array<kit::SelectOption, kSpeeds.size()> options;
    for (std::size_t i = 0; i < kSpeeds.size(); ++i) {
        labels[i] = transport_bar::speed_label(kSpeeds[i]);
        options[i].label = labels[i];
    }
    const double rate = vc.transport != nullptr ? vc.transport->state().speed : 1.0;
    // A rate missing from the list is shown as the 1.0 entry, and so is a missing transport.
    std::size_t index = transport_bar::speed_index(rate);
    const std::size_t before = index;
    kit::Select speed = kit::Select::create("velm-speed");
    speed.width(69.0f);
    speed.size_class = 2;
    speed.show_index(ui, index, options);
    // The select is drawn every frame, so a command is queued only when the index differs from the
    // one it was given.
    if (index != before && index < kSpeeds.size()) commands.emplace_back(cmd::SetRate{kSpeeds[index]});

    const bool metronome = vc.transport != nullptr && vc.transport->state().metronome;
    // Stays usable without any content, unlike the playback buttons.
    if (icon_button(ui, product_text(language, "transport.click"), vantle::icons::kMetronome, metronome, true).clicked)
        commands.emplace_back(cmd::ToggleMetronome{});
}

void sound_select(gui::Ui& ui, const ViewContext& vc, Language language, CommandList& commands) {
    std::array<std::string_view, kPatches.size()> labels;
    std::array<kit::SelectOption, kPatches.size()> options;
    for (std::size_t i = 0; i < kPatches.size(); ++i) {
        labels[i] = product_text(language, kPatchKeys[i]);
        options[i].label = labels[i];
    }
    // Measures the widest label in the current language so that the control keeps its width
    // whichever sound is chosen. A widest label of 52.3 gives 90.3 with the extra 38, rounded up
    // to 91.
    const float w = menu::max_label_width(gui::fonts(ui.ctx()), labels, gui::FontId::proportional(13.0f), 0.0f);
    std::size_t index = 0;
    // A patch not in the list leaves the index at 0, the acoustic entry.
    for (std::size_t i = 0; i < kPatches.size(); ++i)
        if (kPatches[i] == vc.patch) index = i;
    const std::size_t before = index;
    kit::Select sound = kit::Select::create("velm-patch");
    sound.width(std::ceil(w + 38.0f));
    sound.size_class = 2;
    sound.show_index(ui, index, options);
    if (index != before && index < kPatches.size()) commands.emplace_back(cmd::SetSound{kPatches[index]});
}

}  // namespace

namespace transport_bar {

std::span<const double> speeds() { return kSpeeds; }

// A rate that is not finite reads as 1.00. The decimal sign is not adapted to the language here,
// while the status bar's speed text is.
std::string speed_label(double speed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f\u00d7", std::isfinite(speed) ? speed : 1.0);
    return text;
}

// Compares exactly, so 0.75 finds index 2, while 0.8 or NaN matches nothing and gets index 4, the
// 1.0 entry.
std::size_t speed_index(double rate) {
    for (std::size_t i = 0; i < kSpeeds.size(); ++i)
        if (kSpeeds[i] == rate) return i;
    return 4;
}

// Reserves the full available width at the fixed row height and draws the row inside that box. The
// width is held at 0 or more, since the available space could come out negative.
void frame(gui::Ui& ui, const ViewContext& vc, ViewState& view, CommandList& commands) {
    const vantle::Theme t = vantle::theme::current(ui);
    gui::Frame f;
    f.inner_margin = gui::Margin{8.0f, 8.0f, 5.0f, 5.0f};
    f.fill = t.panel_surface;
    f.show(ui, [&](gui::Ui& inner) {
        const Rect r = inner.allocate_exact_space({std::max(inner.available_size().x, 0.0f), kRowHeight});
        gui::Ui line = inner.child_in_rect("velm-transport-row", r, gui::Layout::left_to_right().with_cross(gui::Align::center));
        row(line, vc, view, commands);
    });
}

// The left group is drawn first; the tools then fill the remaining space from the right edge. The
// order matters because the width of the left group is read from the cursor before the tools
// start.
void row(gui::Ui& ui, const ViewContext& vc, ViewState& view, CommandList& commands) {
    // Cuts off whatever does not fit, so that an overfull row does not paint outside its own area.
    ui.set_clip_rect(ui.clip_rect().intersect(ui.max_rect()));
    // The 1160 px rule alone lets the full row's tool group run over the sound select where its
    // texts are long (a 1160 px row with the demo study): the full form also needs the width it
    // took the last time it was drawn.
    const gui::WidgetId full_width_key = gui::WidgetId::from_key("velm-transport-full-width");
    const float available = ui.available_size().x;
    // The remembered width starts at 0, so the fixed rule alone decides the first time. With 1200
    // remembered, a row of 1180 is drawn compact and one of 1210 may be full.
    const bool compact = compact_at(available) || ui.ctx().memory().get_or_default<float>(full_width_key, 0.0f) > available;
    ui.set_item_spacing({6.0f, ui.item_spacing().y});
    const Language language = view.language;
    buttons(ui, vc, language, commands);
    vantle::widgets::vertical_divider(ui);
    readout(ui, vc, view, compact);
    click_and_speed(ui, vc, language, commands);
    sound_select(ui, vc, language, commands);
    // The distance the cursor has moved from the row's left edge, plus one more gap before the
    // tools.
    const float left_width = ui.cursor().x - ui.max_rect().min.x + ui.item_spacing().x;
    gui::Ui tools = ui.child_at_cursor("velm-tools", gui::Layout::right_to_left().with_cross(gui::Align::center));
    tools.set_item_spacing({6.0f, tools.item_spacing().y});
    toolbar::show(tools, vc, view, compact, commands);
    // Only the full form is measured. Storing the compact width would make the full form seem to
    // fit, and the row would flip between the two forms. A left part of 700 and tools of 500 are
    // remembered as 1200.
    if (!compact) ui.ctx().memory().insert(full_width_key, left_width + tools.min_rect().width());
    ui.commit_child(tools);
}

}  // namespace transport_bar

namespace toolbar {

// A grid without an entry in the table reads as 1/16.
std::string_view grid_label(project::Grid grid) {
    for (std::size_t i = 0; i < kGrids.size(); ++i)
        if (kGrids[i] == grid) return kGridLabels[i];
    return kGridLabels[1];
}

// The caller lays this area out from right to left, so the first control drawn, the gear, ends up
// at the right edge and the analysis button furthest left.
void show(gui::Ui& ui, const ViewContext& vc, ViewState& view, bool compact, CommandList& commands) {
    const Language language = view.language;
    const bool idle = !vc.job.has_value();
    const bool notes = has_notes(vc);

    const std::string settings(kit::i18n::kit_lookup(language, "settings.title"));
    if (icon_button(ui, settings, vantle::icons::kGear, false, true).clicked) view.settings_open = true;

    // Quantizing needs notes to work on and no running job; both forms of the button share this
    // condition.
    const bool can_quantize = idle && notes;
    const std::string_view quantize = product_text(language, "analysis.quantize");
    const gui::Response q = compact ? icon_button(ui, quantize, vantle::icons::kMixerFaders, false, can_quantize)
                                    : button(ui, kit::Button::secondary(quantize), can_quantize);
    if (q.clicked && can_quantize) push_edit(commands, engine::edit::QuantizeNotes{});

    std::array<kit::SelectOption, kGrids.size()> grid_options;
    for (std::size_t i = 0; i < kGrids.size(); ++i) grid_options[i].label = kGridLabels[i];
    std::size_t grid = 1;
    if (vc.session != nullptr)
        for (std::size_t i = 0; i < kGrids.size(); ++i)
            if (kGrids[i] == vc.session->project().grid) grid = i;
    const std::size_t grid_before = grid;
    kit::Select grid_select = kit::Select::create("velm-grid");
    grid_select.width(64.0f);
    grid_select.size_class = 2;
    grid_select.show_index(ui, grid, grid_options);
    // Compared with the project's own grid as read just above, so drawing the select without a new
    // choice queues no edit.
    if (grid != grid_before && grid < kGrids.size()) push_edit(commands, engine::edit::SetGrid{kGrids[grid]});

    vantle::widgets::vertical_divider(ui);

    // Without the separation model the controls show the setting off, cannot change it, and
    // say on hover which model is missing and where it goes.
    const bool can_separate = vc.separation == nullptr || vc.separation->available;
    // Clears the stored setting and not just its display, because the choice of file dialog
    // further down reads it as well.
    if (!can_separate) view.analysis.separate_stems = false;
    // A reference, so the compact button and the full switch both write directly to the view
    // state.
    bool& separate = view.analysis.separate_stems;
    // Must stay alive as long as hint, which only views this string when the model is missing. The
    // separation pointer is known to be set in that case, since a null one counts as available.
    const std::string missing = can_separate ? std::string() : vc.separation->missing_hint(language);
    const std::string_view hint = can_separate ? product_text(language, "analysis.isolate_hint") : missing;
    // Both forms record where they were drawn, so that the hint below can cover the right spot.
    gui::Rect separate_rect;
    if (compact) {
        const gui::Response r = icon_button(ui, hint, vantle::icons::kLayers, separate, can_separate);
        if (r.clicked && can_separate) separate = !separate;
        separate_rect = r.rect;
    } else {
        const std::string_view label = product_text(language, "analysis.separate");
        const kit::Switch toggle{label, &separate, 2, true};
        kit::InsetGroup group;
        group.size = 2;
        // The group sizes itself from the left; in this right-to-left area it gets a box of
        // its own width.
        const vantle::Theme t = vantle::theme::current(ui);
        // The label has to be measured in the font size the switch draws with, or the box would be
        // too narrow or too wide for it. The group's margins are added on both sides.
        const gui::FontId font = gui::FontId::proportional(kit::choice_metrics(2, t.comfortable).switch_text);
        const float label_width = gui::fonts(ui.ctx()).layout_no_wrap(label, font)->size().x;
        const float width = toggle.width(label_width) + group.margin_left + group.margin_right;
        const Rect box = ui.allocate_exact_space({width, kRowHeight});
        gui::Ui holder = ui.child_in_rect("velm-separate", box, gui::Layout::left_to_right().with_cross(gui::Align::center));
        kit::InsetGroup::show(holder, group, [&](gui::Ui& strip) {
            const gui::Response r = kit::enabled_or_greyed(strip, can_separate, [&](gui::Ui& s) { return toggle.show(s); });
            if (can_separate) gui::hover_tooltip(r, hint);
        });
        separate_rect = box;
    }
    // Placed after the control is drawn, over its rectangle, so the reason can be read although
    // the control itself is greyed.
    if (!can_separate)
        menu_bar::hint_over_disabled(ui, separate_rect, gui::WidgetId::from_key("velm-separate-missing"), missing);

    const bool content = has_content(vc);
    // Without a recording the button first asks for a file, a song if separation is on and a
    // keyboard recording if not. With one, the command is replaced by an analysis request.
    WorkspaceCommand command = cmd::OpenFileDialog{separate ? OpenKind::Song : OpenKind::Keyboard};
    std::string_view label_key = "analysis.run";
    if (has_recording(vc)) {
        command = cmd::RequestAction{action::Analyse{}};
        // The retry label appears when notes already exist, and only in the full form; the compact
        // row keeps the other text.
        if (!compact && notes) label_key = "analysis.retry";
    }
    const std::string_view label = product_text(language, label_key);
    kit::Button transcribe = content ? kit::Button::secondary(label) : kit::Button::primary(label);
    transcribe.leading_icon = vantle::icons::kSparkle;
    if (button(ui, transcribe, idle).clicked && idle) commands.push_back(std::move(command));
}

}  // namespace toolbar

namespace clock_readout {

// Everything here is taken at the playhead's tick. The bar is counted from 1, so the timeline's
// index 0 reads as bar 1, and a tick the timeline cannot place also reads as bar 1.
Values values(const engine::Session& session, double playhead) {
    const project::Project& p = session.project();
    Values v;
    v.tick = p.clock.tick_at_seconds(playhead);
    const std::optional<score::TimelinePlace> place = session.score().timeline.locate(v.tick);
    v.bar = place ? place->index + 1 : 1;
    v.bpm = p.clock.bpm_at(v.tick);
    // The clock's meter map always opens at tick 0, so some entry is in force.
    for (const project::MeterEntry& m : p.clock.meter_entries()) {
        // Relies on entries sorted by tick: the last one at or before the playhead wins. With 4/4
        // at 0 and 3/4 at 1920, tick 2000 gives 3/4.
        if (m.tick > v.tick) break;
        v.beats = m.beats;
        v.unit = m.unit;
    }
    return v;
}

// Pads to two digits so that the text keeps its width over the first 99 bars: 7 reads 07, and 123
// stays 123.
std::string bar_text(Language language, std::uint64_t bar) {
    char number[32];
    std::snprintf(number, sizeof number, "%02llu", static_cast<unsigned long long>(bar));
    return std::string(product_text(language, "clock.bar")) + " " + number;
}

// The tempo is rounded to a whole number for display alone: 119.6 reads 120 BPM, while the clock
// dialog still receives the exact value.
std::string tempo_text(const Values& v, bool compact) {
    const long long bpm = kit::saturating_cast<long long>(std::round(static_cast<double>(v.bpm)));
    std::string text = std::to_string(bpm) + " BPM";
    if (!compact) text += " \u00b7 " + std::to_string(v.beats) + "/" + std::to_string(v.unit);
    return text;
}

std::string time_text(double playhead, double end, bool compact) {
    std::string text = format_clock_time(playhead);
    if (!compact) text += " / " + format_clock_time(end);
    return text;
}

}  // namespace clock_readout
}  // namespace velmora::app
