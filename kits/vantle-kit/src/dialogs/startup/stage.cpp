/*
 * Assembles the startup dialog from a sheet, a title frame with actions, an optional body, the
 * recent list and a footer, and reduces a pass to one decision. The body and footer callbacks run
 * inside the sheet's show call and leave their results in locals, which are ranked afterwards. The
 * ranked decision then goes through a latch, which holds it back while the pass is due to be
 * discarded. Decision tags are 0 for nothing, 1 for an action, 2 for a recent path, 3 for clearing
 * the list, 4 for the demo and 5 for starting blank or closing.
 */
#include <algorithm>
#include <cmath>

#include <memory>

#include "velmora/gui/style.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/dialogs/startup.hpp"
#include "velmora/kit/dialogs/texts.hpp"

namespace velmora::kit {

namespace {

// The product tile beside the dialog's titles.
constexpr DialogTile kStageTile{vantle::icons::kBeamedNotes, 1};

struct StageResult {
    // A view of the chosen action's key; show copies it into a string before it leaves the dialog.
    std::optional<std::string_view> action;
    RecentPick pick;
};

// Fills the sheet's body from top to bottom. Empty texts are not passed on, so the frame sees an
// unset optional and leaves out that line along with its spacing.
StageResult stage(gui::Ui& ui, const StartupDialog& d, const vantle::Theme& t) {
    StageResult out;
    DialogFrame frame;
    frame.id = d.id;
    frame.title = d.title;
    if (!d.version_text.empty()) frame.version = d.version_text;
    if (!d.subtitle.empty()) frame.subtitle = d.subtitle;
    frame.actions = d.actions;
    if (!d.hint_text.empty()) frame.description = d.hint_text;
    out.action = frame.show(ui, t, kStageTile);
    if (d.body) d.body(ui);
    // With no recent entries the header and its clear button are absent too, not just the rows.
    if (!d.recent.empty()) {
        ui.add_space(16.0f);
        out.pick = StartupDialog::recent_panel(ui, t, d.recent, d.stage_flag);
    }
    return out;
}

// Writes the decision on a click and otherwise leaves it alone, so the caller must start it at 0.
void launch_buttons(gui::Ui& ui, const StartupDialog& d, const dialogs::DialogTexts& words, std::uint8_t& decision) {
    ui.set_item_spacing({8.0f, ui.item_spacing().y});
    const std::string_view dismiss = d.dismiss_text.empty() ? words.start_blank : d.dismiss_text;
    // Right to left: the start button at the right edge, the demo to its left.
    Button start = Button::ghost(dismiss);
    start.size = 2;
    if (start.show(ui).clicked) decision = 5;
    if (d.demo) {
        Button demo = Button::secondary(d.demo->label.value_or(words.try_demo));
        demo.size = 2;
        demo.leading_icon = vantle::icons::kPlay;
        if (demo.show(ui).clicked) decision = 4;
    }
}

void launch_footer(gui::Ui& ui, const StartupDialog& d, const dialogs::DialogTexts& words, const vantle::Theme& t,
                   bool* show_on_launch, std::uint8_t& decision) {
    // A null pointer means that the caller offers no such setting; the checkbox is left out and
    // the buttons stay at the right.
    if (show_on_launch) {
        gui::Ui box = ui.child_at_cursor("show-on-launch", gui::Layout::left_to_right().with_cross(gui::Align::center));
        // Changes a copy of the style, so the smaller text and the colour override stay with the
        // checkbox and do not reach the buttons.
        auto style = std::make_shared<gui::Style>(box.style());
        style->visuals.override_text_colour = t.text;
        style->text_styles[gui::TextStyle::body] = gui::FontId{12.0f, std::string(gui::kProportional)};
        box.set_style(std::move(style));
        gui::checkbox(box, *show_on_launch, words.show_on_launch, d.id.with("show-on-launch"));
        ui.commit_child(box);
    }
    ui.with_layout(gui::Layout::right_to_left().with_cross(gui::Align::center),
                   [&](gui::Ui& end) { launch_buttons(end, d, words, decision); });
}

}  // namespace

// An empty text keeps the label already set; if that is empty as well, the footer falls back to
// the stock text.
StartupDialog StartupDialog::dismiss_label(StartupDialog d, std::string_view text) {
    if (!text.empty()) d.dismiss_text = text;
    return d;
}

StartupDialog StartupDialog::hint(StartupDialog d, std::string_view text) {
    if (!text.empty()) d.hint_text = text;
    return d;
}

StartupDialog StartupDialog::version(StartupDialog d, std::string_view text) {
    if (!text.empty()) d.version_text = text;
    return d;
}

// NaN and infinity give 520 and small widths are raised to 240, so 100 becomes 240. The sheet may
// still narrow the result to fit the viewport.
float StartupDialog::sheet_width(float width) { return std::isfinite(width) ? std::max(width, 240.0f) : 520.0f; }

// Delivers a decision once, although a pass may be thrown away and run again. In a discarded pass
// it is parked in memory and nothing is returned; the next kept pass takes it out and returns it,
// unless that pass has a decision of its own. Must be called after the sheet has been shown,
// because showing it can request the discard.
StartupDecision StartupDialog::latch(gui::Context& ctx, gui::WidgetId id, StartupDecision decision) {
    const gui::WidgetId key = id.with("decision");
    if (ctx.will_discard()) {
        if (decision.tag != 0) ctx.memory().insert(key, std::move(decision));
        return {};
    }
    // Taken even when a newer decision wins, so that a stale one cannot surface in a later pass.
    std::optional<StartupDecision> parked = ctx.memory().take<StartupDecision>(key);
    if (decision.tag == 0) return parked.value_or(StartupDecision{});
    return decision;
}

StartupDecision StartupDialog::show(gui::Context& ctx, bool* show_on_launch) const {
    const dialogs::DialogTexts& words = dialogs::texts(ctx);
    const vantle::Theme t = vantle::theme::current_for_ctx(ctx);
    DialogSheet sheet;
    sheet.header.band = false;
    sheet.header.close_button = true;
    sheet.header.close_label = words.close;
    sheet.id = id;
    sheet.width = sheet_width(width);
    sheet.close_on_click_outside = true;
    sheet.close_on_escape = true;
    sheet.present_immediately = true;

    StageResult result;
    std::uint8_t footer_decision = 0;
    const SheetOutcome out = sheet.show(
        ctx, [&](gui::Ui& region) { result = stage(region, *this, t); },
        [&](gui::Ui& footer) { launch_footer(footer, *this, words, t, show_on_launch, footer_decision); });

    StartupDecision now;
    // The order settles a pass with several results: an action beats a recent pick, which beats
    // the footer, and a close request counts when nothing else was chosen.
    if (result.action) {
        now = {1, std::string(*result.action)};
    } else if (result.pick.kind == RecentPick::Kind::path) {
        now = {2, result.pick.path};
    } else if (result.pick.kind == RecentPick::Kind::clear) {
        now = {3, {}};
    } else if (footer_decision != 0) {
        now = {footer_decision, {}};
    } else if (out.close_requested) {
        // Closing by button, Escape or a click outside reports the same tag as the start button.
        now = {5, {}};
    }
    return latch(ctx, id, std::move(now));
}

}  // namespace velmora::kit
