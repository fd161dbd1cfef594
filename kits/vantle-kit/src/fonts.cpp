/*
 * Registers the kit's fonts with a gui context and points text styles at them. One embedded
 * interface font is registered at three weights, for the proportional, emphasis and button
 * families, and the button and heading styles are then switched to their families in both themes.
 * install_roles runs these steps in order and ends with the CJK fallback. The music font has a
 * call of its own, which install_roles does not make.
 */
#include "velmora/kit/fonts.hpp"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "velmora/fonts/embedded_fonts.hpp"
#include "velmora/fonts/font_sources.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/fonts/gui_fonts.hpp"

namespace velmora::kit::fonts {

void assign_role_families(gui::Style& style) {
    const auto set_family = [&](gui::TextStyle text_style, std::string_view family) {
        auto it = style.text_styles.find(text_style);
        // Uses find rather than operator[], so a text style missing from the map stays missing.
        // Only the family changes; the size is kept.
        if (it != style.text_styles.end()) it->second.family = std::string(family);
    };
    set_family(gui::TextStyle::button, kButtonFamily);
    set_family(gui::TextStyle::heading, kEmphasisFamily);
}

gui::FontData ui_font_data(float weight) {
    // The weights share the same static bytes and differ only in the wght axis, while the optical
    // size is the same for all.
    return gui::FontData::from_static(velmora::fonts::embedded_ui_font())
        .with_axes({{"wght", weight}, {"opsz", kOpticalSize}});
}

gui::FontData cjk_font_data() {
    // The search result lives for the whole process, so its bytes count as static.
    const velmora::fonts::FontFile& file = velmora::fonts::cjk_fallback_font();
    return gui::FontData::from_static(file.bytes).with_index(file.face_index);
}

void assign_role_families_all(gui::Context& ctx) {
    gui::StyleStore& store = gui::style_store(ctx);
    for (const gui::Theme theme : {gui::Theme::light, gui::Theme::dark}) {
        gui::Style copy = *store.style_of(theme);
        assign_role_families(copy);
        // An unchanged style is not stored again, so a repeated call leaves the store as it is.
        if (copy == *store.style_of(theme)) continue;
        store.set_style_of(theme, std::make_shared<const gui::Style>(std::move(copy)));
    }
}

void install_cjk(gui::Context& ctx) {
    gui::FontData cjk = cjk_font_data();
    // Empty bytes mean there is no CJK font to add, and the families stay as they are.
    if (cjk.bytes.empty()) return;
    // Unlike the role fonts, these entries do not ask for first place.
    const std::array<gui::FamilyEntry, 4> behind{{{std::string(gui::kProportional)},
                                                  {std::string(gui::kMonospace)},
                                                  {std::string(kButtonFamily)},
                                                  {std::string(kEmphasisFamily)}}};
    gui::fonts(ctx).add_font("vantle-cjk", std::move(cjk), behind);
}

void install_roles(gui::Context& ctx) {
    using gui::FamilyEntry;
    using gui::FamilyPriority;
    gui::Fonts& fonts = gui::fonts(ctx);
    fonts.add_font("vantle-inter-regular", ui_font_data(kRegularWeight),
                   FamilyEntry{std::string(gui::kProportional), FamilyPriority::first});
    fonts.add_font("vantle-inter-emphasis", ui_font_data(kEmphasisWeight),
                   FamilyEntry{std::string(kEmphasisFamily), FamilyPriority::first});
    fonts.add_font("vantle-inter-button", ui_font_data(kButtonWeight),
                   FamilyEntry{std::string(kButtonFamily), FamilyPriority::first});
    const gui::FontDefinitions& defaults = fonts.defaults();
    // Gives the button and emphasis families the fallbacks of the default proportional family, in
    // the same order. A default font "A" is registered again as "vantle-ui-fallback-A" for these
    // two families only.
    if (const auto family = defaults.families.find(gui::kProportional); family != defaults.families.end()) {
        const std::array<FamilyEntry, 2> roles{{{std::string(kButtonFamily)}, {std::string(kEmphasisFamily)}}};
        // Copied first: registering changes the current set, not the defaults, but the
        // names are read before anything is added.
        const std::vector<std::string> names = family->second;
        for (const std::string& name : names) {
            const auto data = defaults.font_data.find(name);
            // A family may list a name that has no font data; it is skipped and the rest still go
            // in.
            if (data == defaults.font_data.end()) continue;
            fonts.add_font("vantle-ui-fallback-" + name, data->second, roles);
        }
    }
    assign_role_families_all(ctx);
    install_cjk(ctx);
}

void install_music_font(gui::Context& ctx) {
    gui::fonts(ctx).add_font(std::string(kMusicFamily),
                             gui::FontData::from_static(velmora::fonts::embedded_music_font()),
                             gui::FamilyEntry{std::string(kMusicFamily), gui::FamilyPriority::first});
}

}  // namespace velmora::kit::fonts
