/*
 * Holds the parts of the about dialog that draw nothing: building the record, sizing, ranking the
 * outcome of a pass, opening links and composing the text to copy. The record is made by create
 * and passed by value through the setters, each of which returns the changed copy. The time of the
 * last copy lives in the context's memory under the dialog's id; copy_with_feedback writes it,
 * while copy_recent and copy_feedback read it to time their display.
 */
#include "velmora/kit/dialogs/about.hpp"

#include "velmora/gui/text_layout.hpp"
#include "velmora/vantle/theme.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::kit {

namespace {

// Chosen when the program is compiled, so this and kProcessor name the build's target, not the
// machine it happens to run on.
constexpr std::string_view kSystem =
#if defined(__linux__)
    "Linux";
#elif defined(_WIN32)
    "Windows";
#elif defined(__APPLE__)
    "macOS";
#else
    "Unknown";
#endif

constexpr std::string_view kProcessor =
#if defined(__x86_64__) || defined(_M_X64)
    "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "aarch64";
#else
    "unknown";
#endif

// Carries a change over a pass that will be discarded. If before is 0 and now is 5 in such a pass,
// it returns 0 and parks the 5; the next kept pass, where now is 0 again, returns the 5.
template <typename T>
T latch(gui::Context& ctx, gui::WidgetId id, T before, T now) {
    if (ctx.will_discard()) {
        if (now != before) ctx.memory().insert(id, now);
        return before;
    }
    // The parked value is taken out even when a fresh change wins, otherwise it would surface in a
    // later pass as a second event.
    const std::optional<T> parked = ctx.memory().take<T>(id);
    if (now != before) return now;
    return parked.value_or(now);
}

}  // namespace

AboutDialog AboutDialog::create(std::string_view product_id, std::string_view product_name, std::string_view version,
                                std::string_view subtitle) {
    AboutDialog dialog;
    dialog.product_id = product_id;
    dialog.product_name = product_name;
    dialog.version = version;
    dialog.subtitle = subtitle;
    // The product id is part of the key, so dialogs for different products keep separate state.
    dialog.id = gui::WidgetId::from_key("vantle-kit-dialogs-about").with(product_id);
    return dialog;
}

AboutDialog AboutDialog::set_text(AboutDialog dialog, std::string_view text) {
    // Empty text leaves the field as it was, so this cannot be used to clear a description;
    // set_tag works the same way.
    if (!text.empty()) dialog.description = text;
    return dialog;
}

AboutDialog AboutDialog::set_tag(AboutDialog dialog, std::string_view text) {
    if (!text.empty()) dialog.tag = text;
    return dialog;
}

AboutDialog AboutDialog::width(AboutDialog dialog, float width) {
    if (std::isfinite(width)) dialog.width_points = std::max(width, 320.0f);
    return dialog;
}

// A second check when the sheet is shown, with a lower floor than width() has and a fallback of
// 520 for a value that is not finite.
float AboutDialog::sheet_width(float width) { return std::isfinite(width) ? std::max(width, 240.0f) : 520.0f; }

// Estimates whether links and buttons fit in one row by measuring the texts and adding fixed
// allowances for padding and gaps. If the links come to 246 and the buttons to 196, the row needs
// 246 + 196 + 16 = 458, so 440 available means stacking. Without buttons there is nothing to
// stack.
bool AboutDialog::footer_is_column(gui::Fonts& fonts, const dialogs::DialogTexts& texts, float available) const {
    if (!show_notices && !show_shortcuts) return false;
    const auto width = [&fonts](std::string_view text, float size) {
        return fonts.layout_no_wrap(text, gui::FontId{size, std::string(gui::kProportional)})->size().x;
    };
    float links = width(texts.footer_notice, 11.0f) + width(texts.privacy_policy, 11.0f) + 18.0f;
    if (!texts.website.empty() && !website_link().empty()) links += width(texts.website, 11.0f) + 18.0f;
    float buttons = 0.0f;
    if (show_shortcuts) buttons += width(texts.shortcuts, 12.0f) + 40.0f;
    if (show_notices) buttons += width(texts.notices, 12.0f) + 40.0f;
    if (show_shortcuts && show_notices) buttons += 6.0f;
    return links + buttons + 16.0f > available;
}

// Reduces one pass to a single code by rank: copy (5), open folder (4), the footer's own choice,
// then close (1), with 0 for nothing. A close request in the same pass as a copy is therefore not
// reported.
AboutDecision AboutDialog::decide(bool copied, bool open_folder, std::uint8_t footer_choice, bool close_requested) {
    if (copied) return 5;
    if (open_folder) return 4;
    if (footer_choice != 0) return footer_choice;
    return close_requested ? 1 : 0;
}

std::uint8_t decision_latch(gui::Context& ctx, gui::WidgetId id, std::uint8_t before, std::uint8_t now) {
    return latch(ctx, id, before, now);
}

bool decision_latch(gui::Context& ctx, gui::WidgetId id, bool before, bool now) { return latch(ctx, id, before, now); }

namespace motion {

namespace {

// Seconds since the last copy, when one was made and the clock has not gone back.
std::optional<double> since_copy(const gui::Context& ctx, gui::WidgetId id) {
    const std::optional<double> t0 = load_copy_t0(ctx, id);
    if (!t0) return std::nullopt;
    const double dt = ctx.time() - *t0;
    if (!std::isfinite(dt) || dt < 0.0) return std::nullopt;
    return dt;
}

}  // namespace

std::optional<double> load_copy_t0(const gui::Context& ctx, gui::WidgetId id) {
    return ctx.memory().get<double>(id.with(kCopyKey));
}

void store_copy_t0(gui::Context& ctx, gui::WidgetId id, double t0) { ctx.memory().insert(id.with(kCopyKey), t0); }

// Asks for another frame while the period runs, so that the copied state ends by itself without
// any input. Once it is over, no more repaints are requested.
bool copy_recent(gui::Context& ctx, gui::WidgetId id) {
    const std::optional<double> dt = since_copy(ctx, id);
    if (!dt || *dt >= kCopiedSeconds) return false;
    ctx.request_repaint();
    return true;
}

// Progress of the ring from 0 up to, but not including, 1; a quarter of kCopyRingSeconds gives
// 0.25. There is no value before a copy, after the ring has ended or when motion is reduced.
std::optional<float> copy_feedback(gui::Context& ctx, gui::WidgetId id) {
    if (vantle::theme::current_for_ctx(ctx).reduce_motion) return std::nullopt;
    const std::optional<double> dt = since_copy(ctx, id);
    if (!dt || *dt >= kCopyRingSeconds) return std::nullopt;
    ctx.request_repaint();
    return static_cast<float>(*dt / kCopyRingSeconds);
}

void start_copy_feedback(gui::Context& ctx, gui::WidgetId id) {
    store_copy_t0(ctx, id, ctx.time());
    ctx.request_repaint();
}

}  // namespace motion

namespace dialogs {

bool open_link(gui::Context& ctx, std::string_view address) {
    constexpr std::string_view scheme = "https://";
    if (!address.starts_with(scheme) || address.size() == scheme.size()) return false;
    for (const char c : address) {
        // The cast matters where char is signed: bytes above 0x7F would be negative and count as
        // control characters.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    }
    const char first = address[scheme.size()];
    if (first == '/' || first == '?' || first == '#') return false;
    ctx.open_url(std::string(address));
    return true;
}

void copy_with_feedback(gui::Context& ctx, gui::WidgetId id, std::string text) {
    ctx.copy_text(std::move(text));
    motion::start_copy_feedback(ctx, id);
}


std::string_view platform_text() {
    // Static, so the view returned stays valid for later callers and the string is built once.
    static const std::string text = std::string(kSystem) + " · " + std::string(kProcessor);
    return text;
}

std::string copy_info_text(const AboutDialog& dialog, const DialogTexts& texts) {
    std::string out;
    const auto line = [&out](std::string_view a, std::string_view sep, std::string_view b) {
        out.append(a).append(sep).append(b).push_back('\n');
    };
    line(dialog.product_name, " v", dialog.version);
    if (dialog.tag) line("Edition", ": ", *dialog.tag);
    line(texts.build, ": ", texts.build_description);
    line(texts.platform, ": ", platform_text());
    for (const AboutFact& fact : dialog.facts) line(fact.label, ": ", fact.value);
    if (dialog.path_entry) line(dialog.path_entry->label, ": ", dialog.path_entry->path);
    // Removes the newline that line() adds at the end, along with blanks from an empty last value:
    // "Path: " becomes "Path:".
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

}  // namespace dialogs

}  // namespace velmora::kit
