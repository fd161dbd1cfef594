/*
 * Converts colours between straight and premultiplied alpha, dims them, and maps single channels
 * between sRGB bytes and linear light. Color32 holds premultiplied channels, and results go back
 * to bytes through round_byte, which rounds and saturates.
 */
#include "velmora/gui/color.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::gui {
namespace {

std::uint8_t round_byte(float v) {
    // The range is checked before the cast because converting an out-of-range float to a byte is
    // undefined.
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(std::round(v));
}

// std::clamp would hand a NaN straight back, so it is caught first.
float clamp_unit(float f) { return std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f); }

}  // namespace

// A channel of 200 at alpha 128 is stored as 100; to_unmultiplied gives 199 back, since rounding
// loses a little.
Color32 Color32::from_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    if (a == 255) return {r, g, b, 255};
    if (a == 0) return transparent();
    const float k = static_cast<float>(a) / 255.0f;
    return {round_byte(static_cast<float>(r) * k), round_byte(static_cast<float>(g) * k),
            round_byte(static_cast<float>(b) * k), a};
}

Color32 Color32::scaled(float f) const {
    const float k = clamp_unit(f);
    if (k == 1.0f) return *this;
    return {round_byte(static_cast<float>(r) * k), round_byte(static_cast<float>(g) * k),
            round_byte(static_cast<float>(b) * k), round_byte(static_cast<float>(a) * k)};
}

// Scales colour in linear light but alpha directly. Opaque white at 0.5 gets channels of 188 here
// and 128 in scaled, with alpha 128 in both.
Color32 Color32::faded(float f) const {
    const float k = clamp_unit(f);
    if (k == 1.0f) return *this;
    return {srgb_from_linear(linear_from_srgb(r) * k), srgb_from_linear(linear_from_srgb(g) * k),
            srgb_from_linear(linear_from_srgb(b) * k), round_byte(static_cast<float>(a) * k)};
}

std::array<std::uint8_t, 4> Color32::to_unmultiplied() const {
    if (a == 255) return {r, g, b, a};
    // Alpha zero has no colour to recover, and dividing by it must be avoided.
    if (a == 0) return {0, 0, 0, 0};
    const float k = 255.0f / static_cast<float>(a);
    return {round_byte(static_cast<float>(r) * k), round_byte(static_cast<float>(g) * k),
            round_byte(static_cast<float>(b) * k), a};
}

float linear_from_srgb(std::uint8_t c) {
    const float s = static_cast<float>(c) / 255.0f;
    return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
}

std::uint8_t srgb_from_linear(float linear) {
    if (!(linear > 0.0f)) return 0;
    if (linear >= 1.0f) return 255;
    const float s = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return round_byte(s * 255.0f);
}

}  // namespace velmora::gui
