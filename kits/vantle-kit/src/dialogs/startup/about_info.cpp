/*
 * Draws the centred product block of the about dialog and the controls of its footer. Rows that
 * must be centred are measured first, placed in a child region at the computed position, and then
 * committed to the column so that what follows starts below them. Clicks are reported as small
 * codes: info_section returns 1 when the details were copied, and footer_buttons writes 2 for
 * notices or 3 for shortcuts. Links open their address themselves, and links() reports nothing
 * back.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "dialogs/dialog_text.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/kit/dialogs/about.hpp"
#include "velmora/kit/dialogs/pieces.hpp"
#include "velmora/vantle/animation.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/text.hpp"

// The about dialog's information section, its copy button and its footer links.
namespace velmora::kit {

namespace {

namespace th = vantle::theme;
using gui::Color32;
using gui::Rect;
using dialog_text::alpha_byte;
using dialog_text::proportional;

// A text wrapped at `width`, its block centred in the column.
void centred_text(gui::Ui& ui, float width, std::string_view text, float size, Color32 colour) {
    const auto galley = gui::fonts(ui.ctx()).layout_wrapped(text, proportional(size), width);
    // The text is wrapped a second time by label() in a box of this width. Rounding up, say from
    // 210.3 to 211, keeps a fraction of a unit from pushing the last word onto a new line; the
    // minimum keeps it within the column.
    const float used = std::min(std::ceil(galley->size().x), width);
    const Rect slot = Rect::from_min_size({ui.max_rect().center().x - used / 2.0f, ui.cursor().y}, {used, 1.0f});
    gui::Ui box = ui.child_in_rect("text", {slot.min, {slot.max.x, ui.max_rect().max.y}}, gui::Layout::top_down());
    box.set_fixed_width(used);
    label(box, text, proportional(size), colour, gui::LabelFit::wrap);
    // The slot was only 1 high, as a starting position. Joining it with the box's real extent
    // moves the column's cursor past all the wrapped lines.
    ui.commit_rect(slot.union_with(box.min_rect()));
}

// An 11-point text as high as a link, so a row of both lines up.
void footer_text(gui::Ui& ui, std::string_view text, Color32 colour) {
    const auto galley = vantle::text::layout_job(gui::fonts(ui.ctx()), text, proportional(11.0f));
    const gui::Vec2 size = galley->size();
    // The minimum height of 18 is the same as in link_row and must stay so for the two to line up.
    const gui::Response r = ui.allocate_exact_size({size.x, std::max(size.y, 18.0f)}, gui::Sense::hover());
    ui.ctx().accessibility().add(ui.next_auto_id(), gui::AccessRole::Label, text).rect = r.rect;
    vantle::text::paint_fitted(ui.painter(), {r.rect.min.x, r.rect.center().y - size.y / 2.0f}, *galley, colour);
}

}  // namespace

// Gives the left offset that centres the pill, a gap of 8 and the line, or 0 when they are wider
// than the space. The result is rounded to 1/32: for 400 available, a pill of 50 and a line of
// 200.3, half the rest is 70.85, which becomes 70.84375.
float AboutDialog::version_row_lead(float available, float pill_width, float line_width) {
    const float lead = std::max(0.0f, (available - (pill_width + 8.0f + line_width)) * 0.5f);
    return std::round(lead * 32.0f) / 32.0f;
}

Color32 AboutDialog::note_colour(const vantle::Theme& t) { return th::mix(t.text, t.muted_text, 0.22f); }

// Returns true only in the frame of the click. `copied` was read before that, so the button still
// shows the idle label in this frame and changes to the copied one later.
bool AboutDialog::copy_info_button(gui::Ui& ui, gui::WidgetId id, const dialogs::DialogTexts& texts,
                                   std::string_view idle, const std::string& text) {
    gui::Context& ctx = ui.ctx();
    const bool copied = motion::copy_recent(ctx, id);
    // The button's id follows its label; keyboard focus follows the label change.
    gui::Interaction& in = gui::interaction(ctx);
    const std::string_view shown = copied ? texts.copied : idle;
    // Looks for focus on the label that is not shown now, which is the one the button had before a
    // change, and moves it to the current id. This must happen before the button is shown under
    // its new id.
    if (in.has_focus(ui.make_id(copied ? idle : texts.copied))) in.request_focus(ui.make_id(shown));
    Button b = Button::ghost(shown);
    b.size = 1;
    b.leading_icon = copied ? vantle::icons::kCheck : vantle::icons::kDuplicate;
    b.selected = copied;
    const gui::Response r = b.show(ui);
    if (const std::optional<float> p = motion::copy_feedback(ctx, id)) {
        // Eases out: the ring grows fast and then slows while it fades. At a progress of 0.5, m is
        // 0.75, so the ring is 7.5 outside the button and its alpha is down to 35 from 140.
        const float m = 1.0f - (1.0f - *p) * (1.0f - *p);
        const vantle::Theme t = th::current(ui);
        ui.painter().rect_stroke(r.rect.expand(10.0f * m), gui::CornerRadii::same(8),
                                 {1.5f, th::with_alpha(t.success, alpha_byte((1.0f - m) * 140.0f))});
    }
    if (!r.clicked) return false;
    dialogs::copy_with_feedback(ctx, id, text);
    return true;
}

std::uint8_t AboutDialog::info_section(gui::Ui& ui, const vantle::Theme& t, const dialogs::DialogTexts& texts) const {
    const std::string info = dialogs::copy_info_text(*this, texts);
    std::uint8_t copied = 0;
    ui.with_layout(gui::Layout::top_down().with_cross(gui::Align::center), [&](gui::Ui& col) {
        // With no automatic vertical spacing, the add_space calls below are the exact distances
        // between the parts.
        col.set_item_spacing({col.item_spacing().x, 0.0f});
        const float text_width = std::max(col.available_size().x - 24.0f, 180.0f);
        col.add_space(6.0f);
        // A custom painter takes precedence over the icon when both are set.
        if (tile_painter) {
            dialogs::paint_tile_icon(col, t, tile_painter, 66.0f, 1);
        } else {
            dialogs::paint_tile_icon(col, t, tile_icon, 66.0f, 1);
        }
        col.add_space(14.0f);
        label(col, product_name, proportional(22.0f), t.text);
        col.add_space(8.0f);
        // The version pill and the build line, centred as one row.
        std::string chip = "v";
        chip.append(version);
        // A tag replaces only the build description; the platform text is appended in either case.
        std::string line(tag.value_or(texts.build_description));
        line.append(" · ").append(dialogs::platform_text());
        gui::Fonts& fonts = gui::fonts(col.ctx());
        // The widths are measured before anything is drawn, because the row's start depends on
        // them. Fonts and sizes must match those used for the chip and the label below, or the row
        // will be off centre.
        const float chip_w = dialogs::status_chip_width(
            vantle::text::measure_width(fonts, chip, {11.0f, std::string(gui::kMonospace)}), false, false);
        const float line_w = vantle::text::measure_width(fonts, line, proportional(11.5f));
        const float lead = version_row_lead(col.available_size().x, chip_w, line_w);
        const Rect slot = Rect::from_min_size({col.max_rect().min.x + lead, col.cursor().y}, {chip_w + 8.0f + line_w, 22.0f});
        gui::Ui row = col.child_in_rect("build", slot, gui::Layout::left_to_right().with_cross(gui::Align::center));
        row.set_item_spacing({0.0f, 0.0f});
        dialogs::status_chip(row, t, vantle::icons::kNone, chip, 1);
        row.add_space(8.0f);
        label(row, line, proportional(11.5f), t.muted_text);
        // Takes in the row's actual extent as well, in case the content turned out larger than the
        // measured slot.
        col.commit_rect(slot.union_with(row.min_rect()));
        if (!subtitle.empty()) {
            col.add_space(10.0f);
            centred_text(col, text_width, subtitle, 12.5f, t.muted_text);
        }
        if (description) {
            col.add_space(8.0f);
            centred_text(col, text_width, *description, 12.0f, note_colour(t));
        }
        col.add_space(12.0f);
        if (copy_info_button(col, id.with("copy-info"), texts, texts.copy_info, info)) copied = 1;
    });
    return copied;
}

namespace dialogs {

// Draws a text link that can be clicked or focused, opens its address on a click and returns
// whether that happened. Focus brings up the same colour and underline as hovering, so keyboard
// users see where they are.
bool link_row(gui::Ui& ui, const vantle::Theme& t, gui::WidgetId id, std::string_view text, std::string_view address) {
    gui::Context& ctx = ui.ctx();
    const auto galley = vantle::text::layout_job(gui::fonts(ctx), text, proportional(11.0f));
    const gui::Vec2 size = galley->size();
    const gui::Response r = ui.allocate_exact_size({size.x, std::max(size.y, 18.0f)}, gui::Sense::click_focus(), id);
    gui::AccessNode& node = ctx.accessibility().add(r.id, gui::AccessRole::Link, text);
    node.rect = r.rect;
    if (r.has_focus) node.state |= gui::access_state::kFocused;
    if (r.hovered) r.on_hover_cursor(gui::CursorIcon::PointingHand);
    const float h = vantle::animation::ease_toggle(ctx, id, r.hovered || r.has_focus);
    // Only the painting depends on visibility; the accessibility node, the animation and the click
    // are handled either way.
    if (ui.clip_rect().intersects(r.rect)) {
        const Color32 colour = th::mix(t.muted_text, t.accent_strong, h);
        const float top = r.rect.center().y - size.y / 2.0f;
        vantle::text::paint_fitted(ui.painter(), {r.rect.min.x, top}, *galley, colour);
        // The underline fades in with the highlight, reaching an alpha of 175 at full strength,
        // and is skipped while it would be barely visible.
        if (h > 0.05f) {
            const float y = top + size.y;
            ui.painter().line({r.rect.min.x, y}, {r.rect.min.x + size.x, y},
                              {1.0f, th::with_alpha(colour, alpha_byte(h * 175.0f))});
        }
    }
    if (r.clicked) open_link(ctx, address);
    return r.clicked;
}

}  // namespace dialogs

// Falls back to the maker's home address when no website is set. The result can still be empty, in
// which case links() leaves the entry out.
std::string_view AboutDialog::website_link() const {
    return website_address.empty() ? maker_home_address : website_address;
}

void AboutDialog::links(gui::Ui& ui, const vantle::Theme& t, const dialogs::DialogTexts& texts) const {
    ui.set_item_spacing({6.0f, ui.item_spacing().y});
    const auto dot = [&] { footer_text(ui, "·", t.muted_text); };
    footer_text(ui, texts.footer_notice, t.muted_text);
    const std::string_view web = website_link();
    if (!web.empty() && !texts.website.empty()) {
        // The dot is drawn inside the condition, so leaving out the website link does not leave
        // two dots in a row before the privacy link.
        dot();
        dialogs::link_row(ui, t, id.with("link-web"), texts.website, web);
    }
    dot();
    dialogs::link_row(ui, t, id.with("link-priv"), texts.privacy_policy, privacy_address);
}

// Writes `choice` only when a button is clicked and otherwise leaves it alone, so the caller has
// to initialise it. Buttons that are switched off take no space and cannot set their code.
void AboutDialog::footer_buttons(gui::Ui& ui, const dialogs::DialogTexts& texts, std::uint8_t& choice,
                                 bool right_to_left) const {
    ui.set_item_spacing({6.0f, ui.item_spacing().y});
    const auto button = [&](std::string_view text, vantle::Icon icon, std::uint8_t value) {
        Button b = Button::ghost(text);
        b.size = 1;
        b.leading_icon = icon;
        if (b.show(ui).clicked) choice = value;
    };
    // "Shortcuts" left of "Notices" in both layouts: a right-to-left region takes them the
    // other way round.
    const auto notices = [&] {
        if (show_notices) button(texts.notices, vantle::icons::kDocumentText, 2);
    };
    const auto shortcuts = [&] {
        if (show_shortcuts) button(texts.shortcuts, vantle::icons::kKeyboard, 3);
    };
    if (right_to_left) {
        notices();
        shortcuts();
    } else {
        shortcuts();
        notices();
    }
}

}  // namespace velmora::kit
