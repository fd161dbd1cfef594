#include "velmora/kit/i18n/catalog.hpp"

#include <cstring>

#include "i18n/tables/kit_tables.hpp"

namespace velmora::kit::i18n {

namespace {

constexpr std::array<std::string_view, kLanguageCount> kCodeTexts{
    "en", "zh-CN", "zh-Hant", "ja", "ko", "de", "fr", "es", "pt", "ru",
};

const std::array<LanguageTable, 9> kKitLanguages{{
    {tables::kit_zh_cn, Language::SimplifiedChinese},
    {tables::kit_zh_hant, Language::TraditionalChinese},
    {tables::kit_ja, Language::Japanese},
    {tables::kit_ko, Language::Korean},
    {tables::kit_de, Language::German},
    {tables::kit_fr, Language::French},
    {tables::kit_es, Language::Spanish},
    {tables::kit_pt, Language::Portuguese},
    {tables::kit_ru, Language::Russian},
}};

}  // namespace

std::optional<std::string_view> code_text(Language language) {
    const auto code = static_cast<std::size_t>(language);
    if (code >= kLanguageCount) return std::nullopt;
    return kCodeTexts[code];
}

std::optional<std::string_view> table_lookup(std::span<const CatalogEntry> entries, std::string_view key) {
    // Length first: most keys differ in length, and the bytes are compared only when not.
    const std::size_t size = key.size();
    for (const CatalogEntry& entry : entries) {
        if (entry.key.size() == size && std::memcmp(entry.key.data(), key.data(), size) == 0) {
            return entry.translation;
        }
    }
    return std::nullopt;
}

std::string_view Catalog::lookup(std::string_view key) const {
    if (active != Language::English) {
        for (const LanguageTable& table : languages) {
            if (table.language != active) continue;
            if (const auto hit = table_lookup(table.entries, key)) return *hit;
            break;
        }
    }
    if (const auto hit = table_lookup(default_entries, key)) return *hit;
    return key;
}

std::string Catalog::format(std::string_view key, std::span<const PlaceholderArg> arguments) const {
    return format_text(lookup(key), arguments);
}

Catalog Catalog::kit_for(Language language) {
    return Catalog{tables::kit_en, kKitLanguages, language};
}

std::array<std::string_view, 3> lookup_three(const Catalog& catalog, const std::array<std::string_view, 3>& keys) {
    return {catalog.lookup(keys[0]), catalog.lookup(keys[1]), catalog.lookup(keys[2])};
}

std::string_view kit_lookup(Language language, std::string_view key) { return Catalog::kit_for(language).lookup(key); }

std::span<const CatalogEntry> kit_english_entries() { return tables::kit_en; }

std::span<const LanguageTable> kit_language_tables() { return kKitLanguages; }

std::string format_percent(Language language, std::uint32_t percent) {
    std::string out = std::to_string(percent);
    switch (language) {
        case Language::German:
        case Language::French:
        case Language::Spanish:
        case Language::Russian:
            out += "\u00A0%";
            break;
        default:
            out += '%';
            break;
    }
    return out;
}

}  // namespace velmora::kit::i18n
