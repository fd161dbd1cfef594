/*
 * Blends, layers and scales 8-bit colours one channel at a time. The mixing functions interpolate
 * with lerp and round through byte_of, while over and scale_bytes do their own rounding on the
 * stored bytes.
 */
#include "velmora/vantle/colour_mix.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::vantle::theme {

namespace {

std::uint8_t byte_of(float v) {
    const float r = std::round(v);
    // The negated test also sends NaN to 0, so it never reaches the integer cast.
    if (!(r > 0.0f)) return 0;
    return r >= 255.0f ? 255 : static_cast<std::uint8_t>(r);
}

float lerp(std::uint8_t a, std::uint8_t b, float t) {
    // From 100 to 200 at t = 0.25 this is 50 + 75 = 125.
    return static_cast<float>(b) * t + static_cast<float>(a) * (1.0f - t);
}

// Bytes read as unmultiplied components at `alpha`.
Color32 from_straight(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha) {
    if (alpha == 255) return Color32::from_rgb(r, g, b);
    return Color32::from_unmultiplied(r, g, b, alpha);
}

}  // namespace

Color32 mix(Color32 a, Color32 b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    // NaN passes through the clamp because its comparisons are all false, so it needs this
    // separate test.
    if (std::isnan(t)) t = 0.0f;
    const std::uint8_t alpha = byte_of(lerp(a.a, b.a, t));
    if (alpha == 0) return Color32::transparent();
    return from_straight(byte_of(lerp(a.r, b.r, t)), byte_of(lerp(a.g, b.g, t)), byte_of(lerp(a.b, b.b, t)), alpha);
}

Color32 mix_opaque(Color32 a, Color32 b, float t) {
    return Color32::from_rgb(byte_of(lerp(a.r, b.r, t)), byte_of(lerp(a.g, b.g, t)), byte_of(lerp(a.b, b.b, t)));
}

Color32 mix_toward_gray(Color32 a, std::uint8_t code, float t) {
    if (a.a == 0) return Color32::transparent();
    const auto gray = static_cast<std::uint8_t>(code - 1u);
    const auto move = [&](std::uint8_t c) { return byte_of(lerp(c, gray, t)); };
    return from_straight(move(a.r), move(a.g), move(a.b), a.a);
}

Color32 over(Color32 upper, Color32 lower) {
    const auto channel = [&](std::uint8_t lo, std::uint8_t up) {
        // A lower byte of 200 under an upper alpha of 128 becomes 200 × 127 / 255, rounded to 100.
        // The cap below takes effect only when an upper channel exceeds its own alpha.
        const float scaled = std::round(static_cast<float>(lo) * static_cast<float>(255 - upper.a) / 255.0f);
        return static_cast<std::uint8_t>(std::min(255.0f, scaled + static_cast<float>(up)));
    };
    return {channel(lower.r, upper.r), channel(lower.g, upper.g), channel(lower.b, upper.b), channel(lower.a, upper.a)};
}

Color32 scale_bytes(Color32 c, float f) {
    const auto s = [&](std::uint8_t v) {
        const float x = std::floor(static_cast<float>(v) * f + 0.5f);
        return static_cast<std::uint8_t>(std::clamp(x, 0.0f, 255.0f));
    };
    return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

Color32 with_alpha(Color32 c, std::uint8_t a) {
    // The stored bytes are already scaled by the old alpha, so that scaling is undone before the
    // new alpha is applied.
    const auto straight = c.to_unmultiplied();
    return from_straight(straight[0], straight[1], straight[2], a);
}

}  // namespace velmora::vantle::theme
