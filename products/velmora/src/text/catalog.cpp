/*
 * Looks up and formats the product's texts by language and key. A shared catalog over the English
 * table and nine translations is built once; catalog_for hands out copies of it with the active
 * language set, and both product functions go through such a copy on each call.
 */
#include "velmora/app/text/catalog.hpp"

#include <array>
#include <cstdint>

#include "text/tables/product_tables.hpp"

namespace velmora::app {
namespace text {
namespace {

using kit::i18n::Catalog;
using kit::i18n::Language;
using kit::i18n::LanguageTable;

const std::array<LanguageTable, 9> kLanguages{{
    {tables::product_zh_cn, Language::SimplifiedChinese},
    {tables::product_zh_hant, Language::TraditionalChinese},
    {tables::product_ja, Language::Japanese},
    {tables::product_ko, Language::Korean},
    {tables::product_de, Language::German},
    {tables::product_fr, Language::French},
    {tables::product_es, Language::Spanish},
    {tables::product_pt, Language::Portuguese},
    {tables::product_ru, Language::Russian},
}};

const Catalog& base() {
    // Initialised on the first call, and only once even when several threads arrive together.
    static const Catalog catalog = [] {
        static std::array<std::uint16_t, 512> slots{};
        Catalog c{tables::product_en, kLanguages, Language::English};
        // The index is set only if the language tables share the English key order and the build
        // succeeds; otherwise it keeps its default.
        if (kit::i18n::same_key_order(c.default_entries, c.languages) && kit::i18n::KeyIndex::build(c.default_entries, slots))
            c.index = kit::i18n::KeyIndex{slots};
        return c;
    }();
    return catalog;
}

}  // namespace

Catalog catalog_for(Language language) {
    // Working on a copy leaves the shared catalog's language at English.
    Catalog c = base();
    c.active = language;
    return c;
}

std::span<const kit::i18n::CatalogEntry> english_entries() { return tables::product_en; }

std::span<const LanguageTable> language_tables() { return kLanguages; }

}  // namespace text

std::string_view product_text(kit::i18n::Language language, std::string_view key) {
    return text::catalog_for(language).lookup(key);
}

std::string product_format(kit::i18n::Language language, std::string_view key,
                           std::span<const kit::i18n::PlaceholderArg> arguments) {
    return text::catalog_for(language).format(key, arguments);
}

}  // namespace velmora::app
