/*
 * Draws the contents of the update dialog: progress bars for checking, downloading and installing,
 * and rows of icon, text and badges for a version, a ready update and an offer. The bars share one
 * helper that fixes their look. Each body function opens a column across the available width and
 * hands it to its row functions, which place their items in call order. Texts, colours and the
 * badge and inner callbacks come from the caller, and nothing is kept here between calls.
 */
#include <algorithm>
#include <cmath>

#include "velmora/gui/fonts.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/kit/components/status.hpp"
#include "velmora/kit/dialogs/update_bodies.hpp"

namespace velmora::kit {

namespace {

gui::Response bar(gui::Ui& ui, std::string_view id, std::string_view caption, std::optional<std::string_view> value,
                  bool busy, float fraction) {
    // The available width can drop below zero in a tight layout, so it is floored at 0 before it
    // is fixed.
    ui.set_fixed_width(std::max(ui.available_size().x, 0.0f));
    ProgressBar b;
    b.id_salt = id;
    b.caption = caption;
    b.value_text = value;
    b.indeterminate = busy;
    b.fraction = fraction;
    b.tone = 1;
    b.show_percent = false;
    return b.thickness(UpdateDialog::kBarThickness).show(ui);
}

void text(gui::Ui& ui, std::string_view s, gui::Color32 colour) {
    label(ui, s, {UpdateDialog::kLabelSize, std::string(gui::kProportional)}, colour);
}

// An empty callback adds no child at all. Otherwise the child is filled first and committed to the
// row afterwards, so the commit sees what the callback has drawn.
void inner_region(gui::Ui& row, const UpdateDialog::Inner& inner) {
    if (!inner) return;
    gui::Ui child = row.child_at_cursor("inner", gui::Layout::left_to_right());
    inner(child);
    row.commit_child(child);
}

template <class Body>
void full_width_column(gui::Ui& ui, Body&& body) {
    ui.set_fixed_width(std::max(ui.available_size().x, 0.0f));
    ui.vertical([&](gui::Ui& col) { body(col); });
}

}  // namespace

namespace dialog {

gui::Response paint_centered_icon(gui::Ui& ui, vantle::Icon icon, float side, gui::Color32 colour) {
    // The finite check has to come first: std::max(NaN, 0.0f) returns NaN. A NaN, infinite or
    // negative side becomes 0.
    const float s = std::isfinite(side) ? std::max(side, 0.0f) : 0.0f;
    const gui::Response r = ui.allocate_exact_size({s, s}, gui::Sense::hover());
    vantle::icons::paint(icon, ui.painter(), gui::Rect::from_center_size(r.rect.center(), {s, s}), colour);
    return r;
}

}  // namespace dialog

// Gives the share done in the range 0 to 1: 50 of 200 gives 0.25, 300 of 200 is clamped to 1, and
// an unknown total passed as 0 gives 0.
float UpdateDialog::download_fraction(double downloaded, double total) {
    if (!std::isfinite(downloaded) || !std::isfinite(total) || total <= 0.0) return 0.0f;
    const double f = downloaded / total;
    // Two finite inputs can still overflow when divided, as 1e308 / 1e-10 does, so the quotient is
    // checked again before the clamp.
    return std::isfinite(f) ? static_cast<float>(std::clamp(f, 0.0, 1.0)) : 0.0f;
}

gui::Response UpdateDialog::checking_bar(gui::Ui& ui, std::string_view caption) {
    return bar(ui, "uk-checking-bar", caption, std::nullopt, true, 0.0f);
}

gui::Response UpdateDialog::installing_bar(gui::Ui& ui, std::string_view caption) {
    return bar(ui, "uk-installing-bar", caption, std::nullopt, true, 0.0f);
}

gui::Response UpdateDialog::download_bar(gui::Ui& ui, std::string_view caption, std::string_view progress_text,
                                         double downloaded, double total) {
    // The only bar with a value text and a real fraction; the other two pass busy = true and a
    // fraction of 0.
    return bar(ui, "uk-download-bar", caption, progress_text, false, download_fraction(downloaded, total));
}

void UpdateDialog::version_body(gui::Ui& ui, std::string_view title, gui::Color32 text_c, gui::Color32 icon,
                                const Inner& inner) {
    full_width_column(ui, [&](gui::Ui& col) { version_row(col, title, text_c, icon, inner); });
}

void UpdateDialog::version_row(gui::Ui& ui, std::string_view title, gui::Color32 text_c, gui::Color32 icon,
                               const Inner& inner) {
    ui.horizontal([&](gui::Ui& row) {
        // Only the horizontal gap is replaced; the vertical one keeps the value the row came with.
        row.set_item_spacing({10.0f, row.item_spacing().y});
        dialog::paint_centered_icon(row, vantle::icons::kCheckCircle, 17.0f, icon);
        text(row, title, text_c);
        inner_region(row, inner);
    });
}

void UpdateDialog::ready_body(gui::Ui& ui, std::string_view title, std::string_view badge_text, gui::Color32 text_c,
                              gui::Color32 icon, const Badge& badge, const Inner& inner) {
    full_width_column(ui, [&](gui::Ui& col) { ready_row(col, title, badge_text, text_c, icon, badge, inner); });
}

void UpdateDialog::ready_row(gui::Ui& ui, std::string_view title, std::string_view badge_text, gui::Color32 text_c,
                             gui::Color32 icon, const Badge& badge, const Inner& inner) {
    ui.horizontal([&](gui::Ui& row) {
        row.set_item_spacing({10.0f, row.item_spacing().y});
        dialog::paint_centered_icon(row, vantle::icons::kCheckCircle, 17.0f, icon);
        text(row, title, text_c);
        // The badge is optional and sits between the title and the inner content. Its last
        // argument tells the uses apart: 2 here, 0 and 1 for the old and new version in
        // version_change_row.
        if (badge) badge(row, badge_text, 2);
        inner_region(row, inner);
    });
}

void UpdateDialog::offer_body(gui::Ui& ui, std::string_view title, gui::Color32 text_c, const Inner& inner,
                              std::string_view from, std::string_view to, gui::Color32 icon, const Badge& badge) {
    full_width_column(ui, [&](gui::Ui& col) {
        // Set on the column before either row is added, so that it forms the gap between the offer
        // row and the version change row.
        col.set_item_spacing({col.item_spacing().x, 10.0f});
        offer_row(col, title, text_c, inner);
        version_change_row(col, from, to, icon, badge);
    });
}

void UpdateDialog::offer_row(gui::Ui& ui, std::string_view title, gui::Color32 text_c, const Inner& inner) {
    ui.horizontal([&](gui::Ui& row) {
        row.set_item_spacing({8.0f, row.item_spacing().y});
        text(row, title, text_c);
        inner_region(row, inner);
    });
}

void UpdateDialog::version_change_row(gui::Ui& ui, std::string_view from, std::string_view to, gui::Color32 icon,
                                      const Badge& badge) {
    ui.horizontal([&](gui::Ui& row) {
        row.set_item_spacing({8.0f, row.item_spacing().y});
        if (badge) badge(row, from, 0);
        // The arrow is centred on the badge before it, not on the top of the row.
        const float side = 13.0f;
        // The slot is as tall as the row has grown so far, which is why the first badge must be
        // drawn before it. With a row 24 high the slot is 13 by 24 and the 13 by 13 arrow sits in
        // its middle; with no badge the height is at least 13.
        const gui::Response slot =
            row.allocate_exact_size({side, std::max(row.min_rect().height(), side)}, gui::Sense::hover());
        vantle::icons::paint(vantle::icons::kArrowRight, row.painter(), gui::Rect::from_center_size(slot.rect.center(), {side, side}), icon);
        if (badge) badge(row, to, 1);
    });
}

}  // namespace velmora::kit
