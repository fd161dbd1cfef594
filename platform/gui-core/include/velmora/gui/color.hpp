#pragma once

#include <array>
#include <cstdint>

namespace velmora::gui {

// A colour as four 8-bit sRGB channels with premultiplied alpha: red, green and blue are
// already multiplied by alpha/255, so (a, a, a, a) is white at alpha a. Every colour above
// the tessellator is of this form; only the tessellator turns it into straight alpha.
struct Color32 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    static constexpr Color32 transparent() { return {0, 0, 0, 0}; }
    static constexpr Color32 black() { return {0, 0, 0, 255}; }
    static constexpr Color32 white() { return {255, 255, 255, 255}; }
    static constexpr Color32 from_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
    static constexpr Color32 from_premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        return {r, g, b, a};
    }
    // The standard conversion from straight components: each channel × alpha / 255, rounded
    // half away from zero; alpha 0 gives the fully transparent colour, 255 the opaque one.
    static Color32 from_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
    static constexpr Color32 from_black_alpha(std::uint8_t a) { return {0, 0, 0, a}; }
    static constexpr Color32 from_white_alpha(std::uint8_t a) { return {a, a, a, a}; }
    // 0xRRGGBBAA with premultiplied channels.
    static constexpr Color32 from_hex(std::uint32_t rgba) {
        return {static_cast<std::uint8_t>(rgba >> 24), static_cast<std::uint8_t>(rgba >> 16),
                static_cast<std::uint8_t>(rgba >> 8), static_cast<std::uint8_t>(rgba)};
    }

    constexpr bool is_opaque() const { return a == 255; }
    constexpr bool is_transparent() const { return a == 0 && r == 0 && g == 0 && b == 0; }

    // Every stored channel × f (clamped to 0..1), rounded half away from zero: what a
    // painter's opacity does, so 0.5 halves each premultiplied byte.
    Color32 scaled(float f) const;
    // "Faded by f": the four channels taken as linear premultiplied components, multiplied
    // by f (clamped to 0..1) and converted back to sRGB bytes.
    Color32 faded(float f) const;
    // Straight (unmultiplied) red, green, blue and alpha: channel × 255 / alpha rounded half
    // away from zero and clamped; alpha 0 gives all zero.
    std::array<std::uint8_t, 4> to_unmultiplied() const;

    friend constexpr bool operator==(Color32, Color32) = default;
};

// Linear light of an sRGB byte (0..1) and back (rounded, clamped); the standard sRGB curve.
float linear_from_srgb(std::uint8_t c);
std::uint8_t srgb_from_linear(float linear);

}  // namespace velmora::gui
