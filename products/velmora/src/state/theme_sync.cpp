/*
 * Lays the product's colours over the kit's theme and applies the result to a gui context.
 * product_theme starts from the kit's theme for the given appearance and replaces nine of its
 * colours; sync_frame builds that theme anew on each call.
 */
#include "velmora/app/state/theme_sync.hpp"

namespace velmora::app::theme {
namespace {

// The narrowing casts keep the low eight bits of each shift, so 0xCEA248 gives red 0xCE, green
// 0xA2 and blue 0x48.
constexpr gui::Color32 rgb(std::uint32_t hex) {
    return gui::Color32::from_rgb(static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                                  static_cast<std::uint8_t>(hex));
}

// The kit's second accent choice.
constexpr std::uint8_t kAccentChoice = 1;

}  // namespace

vantle::Theme product_theme(Appearance appearance, const gui::Context& ctx) {
    vantle::Theme t = vantle::Theme::from_appearance(
        vantle::appearance_word(static_cast<std::uint8_t>(appearance), kAccentChoice, true, false), ctx);
    // The branch follows the theme the kit resolved, not the appearance argument, so the colours
    // match the fields left as they came.
    if (t.dark) {
        t.window_background = rgb(0x0F0E11);
        t.panel_surface = rgb(0x161519);
        t.raised_surface = rgb(0x1F1E23);
        t.border = rgb(0x302E36);
        t.accent = rgb(0xCEA248);
        t.accent_strong = rgb(0xEAC676);
        t.text_on_accent = rgb(0x141009);
        t.accent_wash = rgb(0x2E2719);
        t.subtle_fill = rgb(0x29272E);
    } else {
        t.window_background = rgb(0xFAF9F6);
        t.panel_surface = rgb(0xF2F0EB);
        t.raised_surface = rgb(0xFFFFFF);
        t.border = rgb(0xE0DCD4);
        t.accent = rgb(0x946612);
        t.accent_strong = rgb(0x7E540A);
        t.text_on_accent = rgb(0xFFFFFF);
        t.accent_wash = rgb(0xF3ECDD);
        t.subtle_fill = rgb(0xEBE8E0);
    }
    return t;
}

void sync_frame(Appearance appearance, gui::Context& ctx) { vantle::theme::apply(product_theme(appearance, ctx), ctx); }

}  // namespace velmora::app::theme
