#include "velmora/strip_fader/strip_fader.hpp"

#include "velmora/gui/context.hpp"
#include "velmora/gui/ui.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::strip_fader {

namespace {

float round_hundredths(float v) noexcept { return std::round(v * 100.0f) / 100.0f; }

void write(const StripFader& strip, float v, StripFaderResult& result) {
    if (strip.value != nullptr && std::fabs(v - *strip.value) > 0.0001f) {
        *strip.value = v;
        result.value_changed = true;
    }
}

}  // namespace

StripFader& StripFader::with_min_size(float width, float height) noexcept {
    if (std::isfinite(width)) min_width = std::max(width, 46.0f);
    if (std::isfinite(height)) min_height = std::max(height, 108.0f);
    return *this;
}

StripFader& StripFader::meter_level(float l) noexcept {
    if (std::isfinite(l)) level = std::clamp(l, 0.0f, 1.0f);
    return *this;
}

float StripFader::effective_maximum() const noexcept {
    const float floor = minimum + 0.0001f;
    return maximum > floor ? maximum : floor;
}

void StripFader::drag(const StripFader& strip, gui::Ui& ui, const gui::Response& fader, gui::Rect track,
                      float minimum, float maximum, float track_height, StripFaderResult& result) {
    gui::Context& ctx = ui.ctx();
    const gui::WidgetId acc = strip.id.with("strip-fader-acc");
    const float height = std::max(track_height, 1.0f);
    const auto position_value = [&](float y) {
        const float f = std::clamp((y - track.min.y) / height, 0.0f, 1.0f);
        return minimum + (maximum - minimum) * (1.0f - f);
    };
    const float current = strip.value != nullptr ? *strip.value : minimum;
    const bool primary_drag = fader.dragged && fader.drag_button == gui::PointerButton::Primary;
    if (fader.drag_started && fader.drag_button == gui::PointerButton::Primary) result.drag_started = true;
    const auto pointer = ctx.pointer().latest_position;
    if (fader.double_clicked) {
        ctx.memory().remove<float>(acc);
        write(strip, std::clamp(strip.reference, minimum, maximum), result);
    } else if (primary_drag) {
        ctx.set_cursor_icon(gui::CursorIcon::ResizeVertical);
        std::optional<float> next;
        if (ctx.input().modifiers().shift) {
            const float base = ctx.memory().get<float>(acc).value_or(current);
            next = std::clamp(base + (maximum - minimum) * (fader.drag_delta.y / height) * -0.25f, minimum, maximum);
        } else if (pointer && !std::isnan(pointer->y)) {
            next = position_value(pointer->y);
        }
        if (next) {
            const float rounded = round_hundredths(*next);
            ctx.memory().insert<float>(acc, rounded);
            write(strip, rounded, result);
        }
    } else {
        ctx.memory().remove<float>(acc);
        if (fader.clicked_by(gui::PointerButton::Primary) && pointer) {
            write(strip, round_hundredths(position_value(pointer->y)), result);
        }
    }
    if (fader.drag_stopped && fader.drag_button == gui::PointerButton::Primary) {
        ctx.memory().remove<float>(acc);
        result.drag_stopped = true;
    }
}

float StripFader::fader_height(float room, bool has_row, bool compact) noexcept {
    if (has_row) room -= (compact ? 4.0f : 6.0f) + (compact ? 20.0f : 22.0f);
    return std::clamp(room, 20.0f, 210.0f);
}

std::array<MeterSegment, 12> StripFader::meter_segments(float l, bool editable) noexcept {
    std::array<MeterSegment, 12> out{};
    for (int i = 0; i < 12; ++i) {
        const float centre = (static_cast<float>(i) + 0.5f) / 12.0f;
        if (editable && l >= centre) out[i] = centre > 0.85f ? MeterSegment::Danger : MeterSegment::Lit;
    }
    return out;
}

gui::Color32 StripFader::toggle_label_colour(gui::Color32 fill) noexcept {
    const float luminance = 0.2126f * fill.r + 0.7152f * fill.g + 0.0722f * fill.b;
    return luminance < 142.0f ? gui::Color32::from_rgb(255, 255, 255) : gui::Color32::from_rgb(0x10, 0x12, 0x18);
}

float StripFader::toggle_width(float row_width, int n) noexcept {
    const float count = static_cast<float>(std::max(n, 1));
    return std::max((row_width - 4.0f * (count - 1.0f)) / count, 18.0f);
}

}  // namespace velmora::strip_fader
