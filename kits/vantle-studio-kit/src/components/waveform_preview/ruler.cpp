/*
 * Paints a time ruler and turns arrow, Home and End keys into seeks, with times in whole
 * milliseconds. paint_ruler gets a step from ruler_step_ms, walks the multiples of it inside the
 * visible range, and writes the text from ruler_label where a label finds room. keyboard_seek
 * works apart from the ruler: it gives the widget focus on a click or drag, outlines it while
 * focused, and folds the key presses of the frame into one new position.
 */
#include "velmora/waveform_preview/ruler.hpp"
#include "velmora/waveform_preview/preview.hpp"

#include "velmora/gui/context.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/text_layout.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/kit/i18n/window.hpp"
#include "velmora/kit/saturating_cast.hpp"
#include "velmora/piano_roll/ruler.hpp"
#include "velmora/vantle/theme.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <variant>

namespace velmora::waveform_preview {

namespace {

namespace i18n = kit::i18n;

constexpr std::uint64_t kSecond = 1000;
constexpr std::uint64_t kMinute = 60 * kSecond;
constexpr std::uint64_t kHour = 60 * kMinute;
// The order must stay ascending, because ruler_step_ms returns the first entry that is large
// enough.
constexpr std::array<std::uint64_t, 19> kSteps{
    50, 100, 200, 500, kSecond, 2 * kSecond, 5 * kSecond, 10 * kSecond, 15 * kSecond, 30 * kSecond,
    kMinute, 2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute, kHour, 2 * kHour, 5 * kHour};

// Depends on the numeric values of the Language enumerators: 5 to 9 get a decimal comma. Inserting
// or reordering languages there means adjusting these bounds.
bool comma_language(i18n::Language language) {
    const auto code = static_cast<std::uint8_t>(language);
    return code >= 5 && code <= 9;
}

}  // namespace

// Picks the smallest step that keeps ticks about 75 px apart or more. For 60 s over 750 px there
// are ten slots of 6000 ms, so the result is 10 s. A range narrower than 75 px counts as one slot,
// and an empty or reversed time range gives the smallest step, 50 ms.
std::uint64_t ruler_step_ms(std::uint64_t start_ms, std::uint64_t end_ms, float left, float right) {
    const double span = end_ms > start_ms ? static_cast<double>(end_ms - start_ms) : 0.0;
    const double target = span / std::max((static_cast<double>(right) - left) / 75.0, 1.0);
    for (const std::uint64_t step : kSteps) {
        if (static_cast<double>(step) >= target) return step;
    }
    // Past the table the step is rounded up to whole hours, so a target of 5.2 h gives 6 h. The
    // floor of one hour matters because paint_ruler divides by the step.
    return std::max<std::uint64_t>(kit::saturating_cast<std::uint64_t>(std::ceil(target / kHour)), 1) * kHour;
}

// Times are cut, not rounded, and hours appear from one hour on: 3,599,000 ms reads 59:59 and
// 3,600,000 ms reads 1:00:00.
std::string ruler_label(std::uint64_t ms, std::uint64_t step_ms, i18n::Language language) {
    const std::uint64_t s = ms / kSecond;
    char buffer[64];
    int n = 0;
    if (ms < kHour) {
        n = std::snprintf(buffer, sizeof buffer, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                          static_cast<unsigned long long>(s % 60));
    } else {
        n = std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                          static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    }
    std::string out(buffer, static_cast<std::size_t>(std::max(n, 0)));
    // Ticks closer than a second would otherwise share the same text. With a 50 ms step, 1250 ms
    // reads 0:01.25; the table's steps below a second are multiples of 10 ms, so two digits lose
    // nothing.
    if (step_ms < kSecond) {
        std::snprintf(buffer, sizeof buffer, "%c%02llu", comma_language(language) ? ',' : '.',
                      static_cast<unsigned long long>(ms % kSecond / 10));
        out += buffer;
    }
    return out;
}

void WaveformPreview::paint_ruler(gui::Ui& ui, float left, float right, std::uint64_t start_ms, std::uint64_t end_ms) {
    // The row is allocated before any exit, so the layout keeps its height when there is nothing
    // to draw.
    const gui::Rect row = ui.allocate_exact_space({ui.available_size().x, 22.0f});
    // Requiring start below end keeps the unsigned span from wrapping and the division by it from
    // hitting zero.
    if (start_ms >= end_ms || !(left < right) || !ui.clip_rect().intersects(row)) return;
    const vantle::Theme theme = vantle::theme::current(ui);
    gui::Painter& p = ui.painter();
    const gui::Stroke line{1.0f, theme.border};
    p.line({left, row.min.y + 1.0f}, {right, row.min.y + 1.0f}, line);
    const std::uint64_t step = ruler_step_ms(start_ms, end_ms, left, right);
    const i18n::Language language = i18n::active_language(ui.ctx());
    gui::Fonts& fonts = gui::fonts(ui.ctx());
    piano_roll::LabelRow labels(left, right, 0.0f);
    const double span = static_cast<double>(end_ms - start_ms);
    // The start is rounded up to a multiple of the step, so ticks keep their times while the view
    // scrolls: 12,300 ms with a 5000 ms step begins at 15,000.
    for (std::uint64_t tick = (start_ms + step - 1) / step * step; tick <= end_ms; tick += step) {
        const auto x = static_cast<float>(left + static_cast<double>(tick - start_ms) / span * (right - left));
        p.line({x, row.min.y + 1.0f}, {x, row.min.y + 5.0f}, line);
        const auto galley = fonts.layout_no_wrap(ruler_label(tick, step, language), gui::FontId::proportional(11.0f));
        // A tick keeps its mark even when no place is found for its label.
        if (const std::optional<float> at = labels.place(x, galley->size().x)) {
            gui::paint_galley_in(p, {*at, row.min.y + 7.0f}, *galley, theme.muted_text);
        }
        if (end_ms - tick < step) break;  // no wrap past the largest time
    }
}

// Returns a position if at least one key was used, even when it did not move, as with ArrowLeft at
// 0; otherwise nullopt.
std::optional<std::uint64_t> WaveformPreview::keyboard_seek(const gui::Response& response, gui::Context& ctx,
                                           std::uint64_t playhead_ms, std::uint64_t duration_ms) {
    if (!response.enabled || !response.sense.interactive()) return std::nullopt;
    if (response.clicked_by(gui::PointerButton::Primary) || response.dragged) response.request_focus();
    if (!response.has_focus) return std::nullopt;
    gui::Ui ui(ctx, response.id.with("focus"), response.rect);
    ui.painter().rect_stroke(response.rect, gui::CornerRadii::same(9),
                             gui::Stroke{1.0f, vantle::theme::current(ui).accent_strong}, gui::StrokeKind::outside);

    // The clamp must come first: ArrowRight subtracts position from duration_ms, which would wrap
    // if the playhead lay past the end.
    std::uint64_t position = std::min(playhead_ms, duration_ms);
    bool applied = false;
    // position is captured by reference, so presses in one frame add up: two plain ArrowRight
    // events take 100 ms to 120 ms if the duration allows it.
    ctx.input().consume_if([&](const gui::Event& e) {
        const auto* key = std::get_if<gui::KeyEvent>(&e);
        if (key == nullptr || !key->pressed) return false;
        const gui::Modifiers m = key->modifiers;
        if (m.ctrl || m.command || (m.shift && m.alt)) return false;
        // Shift moves by a second, Alt by 1 ms and a plain arrow by 10 ms.
        const std::uint64_t step = m.shift ? 1000 : m.alt ? 1 : 10;
        const bool plain = !m.shift && !m.alt;
        switch (key->key) {
            // Comparing before subtracting avoids unsigned wrap: a 10 ms step back from 6 ms lands
            // on 0.
            case gui::Key::ArrowLeft: position = position > step ? position - step : 0; break;
            case gui::Key::ArrowRight: position = duration_ms - position > step ? position + step : duration_ms; break;
            case gui::Key::Home:
                if (!plain) return false;
                position = 0;
                break;
            case gui::Key::End:
                if (!plain) return false;
                position = duration_ms;
                break;
            default: return false;
        }
        applied = true;
        return true;
    });
    return applied ? std::optional<std::uint64_t>(position) : std::nullopt;
}

}  // namespace velmora::waveform_preview
