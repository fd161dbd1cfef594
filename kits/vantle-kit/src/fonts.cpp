#include "velmora/kit/fonts.hpp"

#include <array>
#include <memory>
#include <string>

#include "velmora/fonts/font_sources.hpp"
#include "velmora/fonts/gui_fonts.hpp"

namespace velmora::kit::fonts {

void assign_role_families(gui::Style& style) {
    const auto set_family = [&](gui::TextStyle text_style, std::string_view family) {
        auto it = style.text_styles.find(text_style);
        if (it != style.text_styles.end()) it->second.family = std::string(family);
    };
    set_family(gui::TextStyle::button, kButtonFamily);
    set_family(gui::TextStyle::heading, kEmphasisFamily);
}

gui::FontData ui_font_data(float weight) {
    return gui::FontData::from_static(velmora::fonts::embedded_ui_font())
        .with_axes({{"wght", weight}, {"opsz", kOpticalSize}});
}

gui::FontData cjk_font_data() {
    // The search result lives for the whole process, so its bytes count as static.
    const velmora::fonts::FontFile& file = velmora::fonts::cjk_fallback_font();
    return gui::FontData::from_static(file.bytes).with_index(file.face_index);
}

void register_text_style_fonts(gui::Fonts& fonts) {
    using gui::FamilyEntry;
    using gui::FamilyPriority;
    fonts.add_font("vantle-inter-regular", ui_font_data(kRegularWeight),
                   FamilyEntry{std::string(gui::kProportional), FamilyPriority::first});
    fonts.add_font("vantle-inter-emphasis", ui_font_data(kEmphasisWeight),
                   FamilyEntry{std::string(kEmphasisFamily), FamilyPriority::first});
    fonts.add_font("vantle-inter-button", ui_font_data(kButtonWeight),
                   FamilyEntry{std::string(kButtonFamily), FamilyPriority::first});
    gui::FontData cjk = cjk_font_data();
    if (cjk.bytes.empty()) return;
    const std::array<FamilyEntry, 4> behind{{{std::string(gui::kProportional)},
                                             {std::string(gui::kMonospace)},
                                             {std::string(kButtonFamily)},
                                             {std::string(kEmphasisFamily)}}};
    fonts.add_font("vantle-cjk", std::move(cjk), behind);
}

}  // namespace velmora::kit::fonts
