/*
 * Keeps the interface language in the gui context's memory under two keys: the active language,
 * and the user's choice stored as persisted locale text. init_language settles the active language
 * from the stored choice or else the OS locales, and select_language later changes both entries
 * and asks for a repaint. The text lookups read the active language afresh on each call.
 */
#include "velmora/kit/i18n/window.hpp"

namespace velmora::kit::i18n {

namespace {

gui::WidgetId active_id() { return gui::WidgetId::from_key(kActiveLanguageKey); }
gui::WidgetId selection_id() { return gui::WidgetId::from_key(kSelectionKey); }

Language shown(Language language) {
    return static_cast<std::size_t>(language) < kLanguageCount ? language : Language::English;
}

// A stored choice wins over the OS language, but text that parses to no known language is passed
// over as if nothing were stored.
Language resolve(const gui::Context& ctx, Language from_os) {
    if (const auto stored = load_selection(ctx)) {
        const Language chosen = parse_locale(*stored);
        if (chosen != Language::NotSet) return chosen;
    }
    return shown(from_os);
}

}  // namespace

Language read_active_language(const gui::Context& ctx) {
    return ctx.memory().get_or_default<Language>(active_id(), Language::NotSet);
}

Language active_language(const gui::Context& ctx) { return shown(read_active_language(ctx)); }

void store_active_language(gui::Context& ctx, Language language) { ctx.memory().insert(active_id(), language); }

void store_selection(gui::Context& ctx, Language language) {
    // Limited to a real language first, because the result of code_text is dereferenced unchecked
    // on the next line.
    language = shown(language);
    ctx.memory().insert_persisted(selection_id(), std::string(*code_text(language)));
    store_active_language(ctx, language);
}

std::optional<std::string> load_selection(const gui::Context& ctx) {
    return ctx.memory().get_persisted(selection_id());
}

void select_language(gui::Context& ctx, Language language) {
    store_selection(ctx, language);
    ctx.request_repaint();
}

Language init_language(gui::Context& ctx, std::span<const std::string_view> os_languages) {
    const Language language = resolve(ctx, first_recognised_locale(os_languages));
    // The persisted choice is left alone, so a language taken from the OS is worked out again at
    // the next start.
    store_active_language(ctx, language);
    return language;
}

Language init_language(gui::Context& ctx, std::span<const std::string> os_languages) {
    const Language language = resolve(ctx, first_recognised_locale(os_languages));
    store_active_language(ctx, language);
    return language;
}

Catalog kit_catalog(const gui::Context& ctx) { return Catalog::kit_for(active_language(ctx)); }

std::string_view kit_text(const gui::Context& ctx, std::string_view key) {
    return kit_lookup(active_language(ctx), key);
}

}  // namespace velmora::kit::i18n
