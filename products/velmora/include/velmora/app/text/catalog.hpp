#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "velmora/kit/i18n/catalog.hpp"

namespace velmora::app {

namespace text {

// The product's own catalog, looking texts up in `language` (NotSet reads as English).
kit::i18n::Catalog catalog_for(kit::i18n::Language language);

// The English table and its nine translations (languages 1..9 in code order).
std::span<const kit::i18n::CatalogEntry> english_entries();
std::span<const kit::i18n::LanguageTable> language_tables();

}  // namespace text

// The text of a product key: the language's text, else the English text, else the key itself.
// The result refers to static text or to `key`.
std::string_view product_text(kit::i18n::Language language, std::string_view key);

// The looked-up text with its "{name}" placeholders filled from `arguments`.
std::string product_format(kit::i18n::Language language, std::string_view key,
                           std::span<const kit::i18n::PlaceholderArg> arguments);
inline std::string product_format(kit::i18n::Language language, std::string_view key,
                                  std::initializer_list<kit::i18n::PlaceholderArg> arguments) {
    return product_format(language, key, std::span<const kit::i18n::PlaceholderArg>(arguments.begin(), arguments.size()));
}

}  // namespace velmora::app
