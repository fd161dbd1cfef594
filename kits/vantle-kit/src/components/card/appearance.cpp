/*
 * Builds two settings controls: a card for choosing system, light or dark appearance, and a row
 * for picking the language. Both copy the current value into a local, let a control edit that
 * copy, and write it back only when the control reports a change.
 */
#include <array>
#include <cstddef>

#include "velmora/gui/widgets.hpp"
#include "velmora/kit/components/card.hpp"
#include "velmora/kit/components/segmented.hpp"
#include "velmora/kit/components/select.hpp"
#include "velmora/kit/components/settings_row.hpp"
#include "velmora/kit/i18n/window.hpp"

namespace velmora::kit {

gui::Response AppearanceCard::show(gui::Ui& ui, std::string_view id_key, std::uint8_t& appearance) {
    const i18n::Language language = i18n::active_language(ui.ctx());
    // The position in this array is the number stored in the appearance: 0 system, 1 light, 2
    // dark. Reordering the entries would change what saved values mean.
    const Segment segments[3] = {{i18n::kit_lookup(language, "appearance.system"), vantle::icons::kMonitor, true},
                                 {i18n::kit_lookup(language, "appearance.light"), vantle::icons::kSun, true},
                                 {i18n::kit_lookup(language, "appearance.dark"), vantle::icons::kMoon, true}};
    Card card;
    card.id = gui::WidgetId::from_key(id_key).with("card");
    card.outlined = true;
    card.corner_radius = 10;
    const vantle::Theme t = vantle::theme::current(ui);
    // Capturing by reference works because the card runs the body before show returns.
    return card.show(ui, [&](gui::Ui& body) { content(body, t, appearance, segments); });
}

void AppearanceCard::content(gui::Ui& ui, const vantle::Theme&, std::uint8_t& appearance, const Segment (&segments)[3]) {
    SettingsRow row;
    row.title = i18n::kit_text(ui.ctx(), "appearance.label");
    const gui::Response r = row.show_control(ui, [&](gui::Ui& region) {
        // The control edits an index of a wider type, so the value is narrowed only on the way
        // back.
        std::size_t selected = appearance;
        const gui::Response choice = SegmentedControl::create("appearance").show(region, selected, segments);
        if (choice.changed) appearance = static_cast<std::uint8_t>(selected);
    });
    gui::hover_tooltip(r, i18n::kit_text(ui.ctx(), "appearance.system_hint"));
}

namespace i18n {

// The order must follow the language enum, as the picker casts positions straight to it. Names are
// in their own language, so they read the same whatever is active; code 3 gives "日本語" and a code
// past the end gives English.
std::string_view own_name(std::uint8_t code) {
    static constexpr std::array<std::string_view, kLanguageCount> names = {
        "English", "简体中文", "繁體中文", "日本語", "한국어", "Deutsch", "Français", "Español", "Português", "Русский"};
    return code < names.size() ? names[code] : names[0];
}

gui::Response language_picker(gui::Ui& ui, std::string_view id_key) {
    gui::Context& ctx = ui.ctx();
    const auto active = static_cast<std::size_t>(active_language(ctx));
    std::array<SelectOption, kLanguageCount> options;
    for (std::size_t i = 0; i < options.size(); ++i) options[i] = {std::nullopt, own_name(static_cast<std::uint8_t>(i))};
    SettingsRow row;
    row.icon = vantle::icons::kGlobe;
    row.title = kit_text(ctx, "language.label");
    std::size_t position = active;
    bool changed = false;
    Select select = Select::create(id_key);
    select.size_class = 2;
    select.width(300.0f);
    gui::Response r = row.show_control(ui, [&](gui::Ui& region) { changed = select.show_index(region, position, options).changed; });
    if (changed) {
        // The change happened in the nested control, so it is copied onto the row's response for
        // the caller.
        r.mark_changed();
        if (position < kLanguageCount) select_language(ctx, static_cast<Language>(position));
    }
    return r;
}

}  // namespace i18n
}  // namespace velmora::kit
