// The update dialog's modal: header by state, status block, automatic-check row, footer.
#include <algorithm>
#include <string>

#include "velmora/gui/fonts.hpp"
#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/buttons.hpp"
#include "velmora/kit/components/label.hpp"
#include "velmora/kit/components/modal.hpp"
#include "velmora/kit/components/segmented.hpp"
#include "velmora/kit/components/status.hpp"
#include "velmora/kit/dialogs/update_bodies.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/update/update_dialog.hpp"
#include "velmora/update/update_texts.hpp"
#include "velmora/vantle/colour_mix.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::update {
namespace {

namespace us = update_state;
using Bodies = kit::UpdateDialog;

constexpr float kWidth = 420.0f;

struct Header {
    vantle::Icon icon;
    kit::HeaderTone tone;
};

// Header icon and tone, in state order.
constexpr Header headers[] = {
    {vantle::icons::kCloudDownload, 1}, {vantle::icons::kCloudDownload, 1}, {vantle::icons::kCheckCircle, 2},
    {vantle::icons::kDownload, 1},      {vantle::icons::kDownload, 1},      {vantle::icons::kDownload, 1},
    {vantle::icons::kDownload, 1},      {vantle::icons::kCheckCircle, 2},   {vantle::icons::kAlert, 4},
    {vantle::icons::kAlert, 3},
};
// Catches a state added or removed without its header. Two states that merely swap places still
// pass, so the table has to be kept in the variant's order by hand: frame() picks the entry by
// state.index().
static_assert(std::size(headers) == std::variant_size_v<UpdateState>);

void text(gui::Ui& ui, std::string_view s, float size, gui::Color32 colour) {
    kit::label(ui, s, gui::FontId{size, std::string(gui::kProportional)}, colour);
}

// The size beside a title of the cards: its text sits on the title's baseline, not at the
// top of the row.
void baseline_text(gui::Ui& row, std::string_view s, gui::Color32 colour) {
    gui::Fonts& fonts = gui::fonts(row.ctx());
    const gui::FontId title{Bodies::kLabelSize, std::string(gui::kProportional)};
    const gui::FontId small{11.5f, std::string(gui::kProportional)};
    // With ascents of, say, 12 for the title and 10.5 for the small font, the text moves down by
    // 1.5 and the baselines meet. The clamp keeps the space from going negative if the small font
    // has the larger ascent.
    const float drop = std::max(fonts.row_metrics(title).ascent - fonts.row_metrics(small).ascent, 0.0f);
    row.vertical([&](gui::Ui& col) {
        col.add_space(drop);
        kit::label(col, s, small, colour);
    });
}

// The version badges: 0 neutral, 1 accent, 2 success, 3 warning.
void badge(gui::Ui& ui, std::string_view s, std::uint8_t style) {
    const vantle::Theme t = vantle::theme::current(ui);
    const gui::Color32 roles[] = {t.muted_text, t.accent_strong, t.success, t.warning};
    // The mask keeps the index inside the four roles: style 5 would be drawn as 1.
    const gui::Color32 c = roles[style & 3];
    gui::Frame f;
    f.inner_margin = {7.0f, 7.0f, 2.0f, 2.0f};
    // Starts from the same surface that card() uses, chosen by t.dark, so the badge's tint follows
    // the theme.
    f.fill = vantle::theme::mix(t.dark ? t.panel_surface : t.window_background, c, 0.12f);
    f.stroke = {1.0f, vantle::theme::with_alpha(c, 70)};
    f.corner_radius = gui::CornerRadii::same(9);
    f.show(ui, [&](gui::Ui& in) { kit::label(in, s, gui::FontId{11.5f, std::string(gui::kMonospace)}, c); });
}

// The frame that the bar and version bodies share. The content draws inside it, so padding, fill
// and border are decided here alone.
void card(gui::Ui& ui, const vantle::Theme& t, const std::function<void(gui::Ui&)>& content) {
    gui::Frame f;
    f.inner_margin = {14.0f, 14.0f, 13.0f, 13.0f};
    f.fill = t.dark ? t.panel_surface : t.window_background;
    f.stroke = {1.0f, t.border};
    f.corner_radius = gui::CornerRadii::same(10);
    f.show(ui, [&](gui::Ui& in) {
        // Stretches the card to the full width on offer, however narrow its content is; the clamp
        // covers a parent with no room left.
        in.set_min_width(std::max(in.available_size().x, 0.0f));
        content(in);
    });
}

// The id has to differ between callouts drawn in the same frame, as Downloaded can show two.
// Failed passes tone 4 and Incomplete tone 3, the same numbers their entries in `headers` carry.
// Without a detail the message stays unset and the title stands alone.
void callout(gui::Ui& ui, std::string_view id, std::string_view title, vantle::Tone tone,
             std::optional<std::string_view> detail = std::nullopt) {
    kit::Callout c = kit::Callout::create(id, title);
    c.tone = tone;
    c.message = detail;
    c.show(ui);
}

// Holds references and a view, so it must not outlive the frame() call that builds it.
struct BodyInput {
    const UpdateState& state;
    std::string_view version;
    const UpdateTexts& texts;
    const vantle::Theme& theme;
};

// Draws the part that depends on the state. Idle has no branch and draws nothing, and frame()
// leaves this call out for it. A new state would also compile without a branch and show an empty
// block, so it needs one added here.
void status_block(gui::Ui& ui, const BodyInput& in) {
    const vantle::Theme& t = in.theme;
    const UpdateTexts& tx = in.texts;
    const std::string running = version_text(in.version);
    // Makes a callback for the row that shows the size. The formatted text is moved into the
    // callback because it is drawn later, inside the row; the theme is only referenced, which is
    // enough while status_block is still on the stack.
    const auto size_inner = [&](std::uint64_t bytes) {
        return [&t, s = size_text(bytes)](gui::Ui& row) { baseline_text(row, s, t.muted_text); };
    };
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            // The branches are chosen at compile time because each reads members that only its own
            // alternative has; an ordinary if would not compile for the others.
            if constexpr (std::is_same_v<S, us::Checking>) {
                card(ui, t, [&](gui::Ui& c) { Bodies::checking_bar(c, tx.checking); });
            } else if constexpr (std::is_same_v<S, us::UpToDate>) {
                card(ui, t, [&](gui::Ui& c) {
                    Bodies::version_row(c, tx.up_to_date, t.text, t.success,
                                        [&](gui::Ui& row) { badge(row, running, 2); });
                });
            } else if constexpr (std::is_same_v<S, us::Available>) {
                const std::string offered = version_text(s.download.version);
                card(ui, t, [&](gui::Ui& c) {
                    Bodies::offer_body(c, tx.new_version, t.text, size_inner(s.download.size), running, offered,
                                       t.muted_text, badge);
                });
            } else if constexpr (std::is_same_v<S, us::Downloading>) {
                const std::string detail = progress_text(s.received, s.total);
                card(ui, t, [&](gui::Ui& c) {
                    // apply() sets the state to 0 bytes received and the download's size before it
                    // starts the job, so the bar has both numbers from its first frame.
                    Bodies::download_bar(c, tx.downloading, detail, static_cast<double>(s.received),
                                         static_cast<double>(s.total));
                });
            } else if constexpr (std::is_same_v<S, us::Downloaded>) {
                // The error is an extra on this state, not a state of its own: a failed reveal or
                // preferences change is shown above the card while the download and its buttons
                // stay.
                if (s.error) callout(ui, "uk-ready-err", tx.failed_title, 4, *s.error);
                // The sentence and where the download lies, for when no file manager shows it.
                if (s.by_hand) callout(ui, "uk-by-hand-callout", tx.install_by_hand, 1, s.installer.string());
                const std::string downloaded = version_text(s.download.version);
                card(ui, t, [&](gui::Ui& c) {
                    Bodies::ready_row(c, tx.new_version, downloaded, t.text, t.success, badge,
                                      size_inner(s.download.size));
                });
            } else if constexpr (std::is_same_v<S, us::Installing>) {
                card(ui, t, [&](gui::Ui& c) { Bodies::installing_bar(c, tx.preparing); });
            } else if constexpr (std::is_same_v<S, us::Ready>) {
                callout(ui, "uk-done-callout", tx.ready, 2);
            } else if constexpr (std::is_same_v<S, us::Failed>) {
                callout(ui, "uk-error-callout", tx.failed_title, 4, s.error);
            } else if constexpr (std::is_same_v<S, us::Incomplete>) {
                // Without a reason the callout has only its title; `detail` then keeps its empty
                // default.
                if (s.reason) {
                    callout(ui, "uk-incomplete-callout", tx.failed_title, 3, *s.reason);
                } else {
                    callout(ui, "uk-incomplete-callout", tx.failed_title, 3);
                }
            }
        },
        in.state);
}

// Takes a strip one unit high across the full width and draws the line through its middle, so the
// item spacing of the body applies above and below it.
void separator(gui::Ui& ui, const vantle::Theme& t) {
    const gui::Rect r = ui.allocate_exact_space({std::max(ui.available_size().x, 0.0f), 1.0f});
    const float y = r.center().y;
    ui.painter().line({r.min.x, y}, {r.max.x, y}, gui::Stroke{1.0f, t.border});
}

// Returns the new value when the user flipped the toggle in this frame.
std::optional<bool> automatic_row(gui::Ui& ui, bool automatic, const UpdateTexts& tx, const vantle::Theme& t) {
    // The row's space is taken from the parent first and the content is then laid out inside it,
    // so the row is 28 high whatever the label or the switch measure.
    const gui::Rect r = ui.allocate_exact_space({std::max(ui.available_size().x, 0.0f), 28.0f});
    gui::Ui row = ui.child_in_rect("uk-automatic-row", r, gui::Layout::left_to_right().with_cross(gui::Align::center));
    // Sets only the gap between icon, label and switch; the vertical spacing is passed through
    // unchanged.
    row.set_item_spacing({10.0f, row.item_spacing().y});
    kit::dialog::paint_centered_icon(row, vantle::icons::kClock, 15.0f, t.accent_strong);
    text(row, tx.automatic_label, 13.0f, t.text);
    // The switch writes to this copy, not to the preferences. The real value changes when the job
    // started for SetAutomatic has finished, and until then later frames draw the switch from the
    // old value again.
    bool value = automatic;
    bool flipped = false;
    // Laid out from the right, which puts the switch at the far edge and the label at the near
    // one.
    row.with_layout(gui::Layout::right_to_left().with_cross(gui::Align::center), [&](gui::Ui& rest) {
        kit::Switch toggle;
        toggle.value = &value;
        toggle.show_label = false;
        flipped = toggle.show(rest).changed;
    });
    if (flipped && value != automatic) return value;
    return std::nullopt;
}

// One strip of the footer, as high as a medium button, in `layout`.
void footer_strip(gui::Ui& ui, std::string_view key, gui::Layout layout, const std::function<void(gui::Ui&)>& body) {
    // Size 2 here has to match the size given to the buttons in both strips; a larger button would
    // not fit the height reserved for it.
    const float height = kit::button_metrics(2, vantle::theme::current(ui).comfortable).height;
    const gui::Rect r = ui.allocate_exact_space({std::max(ui.available_size().x, 0.0f), height});
    // The key tells the strips apart, since Downloaded draws two of them in one frame.
    gui::Ui strip = ui.child_in_rect(key, r, layout.with_cross(gui::Align::center));
    body(strip);
}

// The reveal button (Downloaded only) takes a strip of its own: beside Install and Close it
// does not fit the dialog's width in every language.
void footer(gui::Ui& ui, const UpdateState& state, const UpdateTexts& tx, std::string_view close_label,
            std::vector<DialogAction>& actions, bool& close) {
    // Null in the other states. It points into `state`, and the reveal action takes its own copy
    // of the path.
    const auto* downloaded = std::get_if<us::Downloaded>(&state);
    if (downloaded) {
        footer_strip(ui, "uk-reveal-row", gui::Layout::left_to_right(), [&](gui::Ui& row) {
            kit::Button reveal = kit::Button::ghost(tx.show_installer_button);
            reveal.size = 2;
            reveal.leading_icon = vantle::icons::kFolder;
            if (reveal.show(row).clicked) actions.push_back(dialog_action::Reveal{downloaded->installer});
        });
    }
    footer_strip(ui, "uk-footer-row", gui::Layout::right_to_left(), [&](gui::Ui& end) {
        kit::Button close_button = kit::Button::secondary(close_label);
        close_button.size = 2;
        if (close_button.show(end).clicked) close = true;
        // Stays empty where there is no main step to offer: while checking, downloading or
        // installing, when ready, and for a download to be installed by hand. The button is then
        // not drawn at all, so its empty label is never seen.
        std::optional<DialogAction> primary_action;
        kit::Button primary = kit::Button::primary("");
        primary.size = 2;
        primary.leading_icon = vantle::icons::kDownload;
        std::visit(
            [&](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, us::Idle> || std::is_same_v<S, us::UpToDate> ||
                              std::is_same_v<S, us::Failed> || std::is_same_v<S, us::Incomplete>) {
                    // Idle, UpToDate, Failed and Incomplete share one way on, a new check, and
                    // swap the download icon set above for the rotating arrow.
                    primary.label = tx.check_button;
                    primary.leading_icon = vantle::icons::kRotateClockwise;
                    primary_action = dialog_action::Check{};
                } else if constexpr (std::is_same_v<S, us::Available>) {
                    primary.label = tx.download_button;
                    // The action carries the download the user was shown, so apply() works from
                    // that and not from a state that a job may have changed in the meantime.
                    primary_action = dialog_action::StartDownload{s.download};
                } else if constexpr (std::is_same_v<S, us::Downloaded>) {
                    // A copy that cannot replace itself offers only the reveal.
                    if (!s.by_hand) {
                        primary.label = tx.install_button;
                        primary_action = dialog_action::Install{s.download, s.installer};
                    }
                }
            },
            state);
        // Right to left: the primary button sits left of Close.
        if (primary_action && primary.show(end).clicked) actions.push_back(std::move(*primary_action));
        // Downloading sets no primary action, so Cancel takes the place beside Close.
        if (std::holds_alternative<us::Downloading>(state)) {
            kit::Button cancel = kit::Button::secondary(tx.cancel_download);
            cancel.size = 2;
            if (cancel.show(end).clicked) actions.push_back(dialog_action::CancelDownload{});
        }
    });
}

}  // namespace

// Draws the modal once and reports what the user asked for, without changing the dialog itself.
// The caller applies the returned actions and the close request, which lets it drop them when the
// pass is going to be laid out again.
DialogFrame UpdateDialog::frame(gui::Context& ctx, gui::WidgetId modal_id, std::string_view version, bool automatic,
                                const UpdateState& state, const UpdateTexts& texts) {
    const std::string_view close_label = kit::i18n::kit_catalog(ctx).lookup("window.close");
    const std::string subtitle = version_text(version);
    const Header header = headers[state.index()];
    kit::Modal modal = kit::Modal::create(modal_id, texts.title, close_label);
    modal.subtitle = subtitle;
    modal.icon = header.icon;
    modal.tone = header.tone;
    modal.show_close = true;
    modal.close_on_click_outside = true;
    modal.close_on_escape = true;
    modal.width(kWidth);

    // Body and footer collect into separate lists, so the order of the result is fixed below, body
    // first, and does not depend on the order in which the modal runs the two callbacks.
    std::vector<DialogAction> body_actions;
    std::vector<DialogAction> footer_actions;
    bool footer_close = false;
    const kit::ModalOutcome out = modal.show(
        ctx,
        [&](gui::Ui& body) {
            const vantle::Theme t = vantle::theme::current(body);
            body.set_min_width(std::max(body.available_size().x, 0.0f));
            body.set_item_spacing({body.item_spacing().x, 14.0f});
            // Idle has no status to show, and a separator without a block above it would only
            // underline the header.
            if (!std::holds_alternative<us::Idle>(state)) {
                status_block(body, BodyInput{state, version, texts, t});
                separator(body, t);
            }
            // The row returns a value only in the frame of the flip, so one click gives one
            // SetAutomatic and an untouched switch gives none.
            if (const auto flipped = automatic_row(body, automatic, texts, t)) {
                body_actions.push_back(dialog_action::SetAutomatic{*flipped});
            }
            return false;
        },
        [&](gui::Ui& foot) { footer(foot, state, texts, close_label, footer_actions, footer_close); });

    DialogFrame result;
    result.actions = std::move(body_actions);
    for (DialogAction& a : footer_actions) result.actions.push_back(std::move(a));
    // Closing can come from the modal itself or from the footer's button, which the modal knows
    // nothing about; either is enough.
    result.close = out.close_requested || footer_close;
    return result;
}

}  // namespace velmora::update
