#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/gui/context.hpp"
#include "velmora/kit/i18n/catalog.hpp"

// The window's UI language: the active language is a temporary per-id memory entry under
// "vantle.language.active"; the user's choice is the persisted entry
// "vantle.language.selection" (its code text), saved with the rest of the persisted memory.
// GUI thread.
namespace velmora::kit::i18n {

inline constexpr std::string_view kActiveLanguageKey = "vantle.language.active";
inline constexpr std::string_view kSelectionKey = "vantle.language.selection";

// The stored active language; NotSet when none is stored.
Language read_active_language(const gui::Context& ctx);
// The active language with NotSet read as English.
Language active_language(const gui::Context& ctx);
void store_active_language(gui::Context& ctx, Language language);

// Writes the persisted choice (its code text), then the active language. A language
// outside 0..9 is stored as English.
void store_selection(gui::Context& ctx, Language language);
std::optional<std::string> load_selection(const gui::Context& ctx);

// Stores the choice and asks for a repaint, so that the next frame shows the new texts.
void select_language(gui::Context& ctx, Language language);

// Resolves the start-up language and stores it as active: the stored choice when it
// parses, else the first recognised of the operating system's preferred UI languages (in
// their order, as the shell reads them), else English. Returns it.
Language init_language(gui::Context& ctx, std::span<const std::string_view> os_languages);
Language init_language(gui::Context& ctx, std::span<const std::string> os_languages);

// The kit catalog and one kit text in the active language.
Catalog kit_catalog(const gui::Context& ctx);
std::string_view kit_text(const gui::Context& ctx, std::string_view key);

}  // namespace velmora::kit::i18n
