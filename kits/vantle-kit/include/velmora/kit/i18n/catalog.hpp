#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::kit::i18n {

// A UI language by its one-byte code; `NotSet` (10) means no language was chosen or
// recognised and reads as English wherever a text is shown.
enum class Language : std::uint8_t {
    English = 0,
    SimplifiedChinese = 1,
    TraditionalChinese = 2,
    Japanese = 3,
    Korean = 4,
    German = 5,
    French = 6,
    Spanish = 7,
    Portuguese = 8,
    Russian = 9,
    NotSet = 10,
};

inline constexpr std::size_t kLanguageCount = 10;

// The stored code text of a language ("en", "zh-CN", "zh-Hant", ...); none for NotSet.
std::optional<std::string_view> code_text(Language language);

// One text of a catalog: a dotted lower-case key and its translation, both static.
struct CatalogEntry {
    std::string_view key;
    std::string_view translation;
};

// One translation of a catalog: the same keys as the English table, in the same order.
struct LanguageTable {
    std::span<const CatalogEntry> entries;
    Language language = Language::NotSet;
};

// A named value for a "{name}" placeholder; the first argument with the name wins.
struct PlaceholderArg {
    std::string_view name;
    std::string_view value;
};

// Positions of the English keys by a hash of the key: with it a lookup is one probe and one
// read at the same position of the language table, instead of two scans. Only valid for a
// catalog whose language tables all keep the English keys in the English order.
struct KeyIndex {
    // Position + 1 of an English key, 0 for an empty slot; a power-of-two count.
    std::span<const std::uint16_t> slots;

    // Fills `slots` (a power of two, more than twice the key count) for `english`; false,
    // leaving no usable index, when it does not fit.
    static bool build(std::span<const CatalogEntry> english, std::span<std::uint16_t> slots);
    // The position of `key` in `english` (the table the index was built for), if any.
    std::optional<std::size_t> find(std::span<const CatalogEntry> english, std::string_view key) const;
};

// True when every table holds exactly the English keys in the English order.
bool same_key_order(std::span<const CatalogEntry> english, std::span<const LanguageTable> languages);

// A view of static tables with the language to look texts up in; cheap to build per call.
struct Catalog {
    std::span<const CatalogEntry> default_entries;
    std::span<const LanguageTable> languages;
    Language active = Language::English;
    // Optional; the results are the same with or without it.
    KeyIndex index{};

    // The active language's text, else the English text, else the key itself. Never
    // allocates; the result refers to static text or to `key`.
    std::string_view lookup(std::string_view key) const;
    // The looked-up text with its placeholders filled (one owned text per call).
    std::string format(std::string_view key, std::span<const PlaceholderArg> arguments) const;

    // The kit's own catalog for a language (NotSet shows English).
    static Catalog kit_for(Language language);
};

// The translation of the first entry whose key equals `key` byte for byte.
std::optional<std::string_view> table_lookup(std::span<const CatalogEntry> entries, std::string_view key);

std::array<std::string_view, 3> lookup_three(const Catalog& catalog, const std::array<std::string_view, 3>& keys);

// The kit catalog's text for a key in a language (same order as `Catalog::lookup`).
std::string_view kit_lookup(Language language, std::string_view key);

// The kit's English table and its nine translations (languages 1..9 in code order).
std::span<const CatalogEntry> kit_english_entries();
std::span<const LanguageTable> kit_language_tables();

// Templates: "{name}" placeholders (a name is an ASCII letter or "_" followed by ASCII
// letters, digits or "_"), "{{" and "}}" for literal braces; anything else is literal.
struct TemplateSegment {
    enum class Kind : std::uint8_t { Literal, Placeholder };
    Kind kind = Kind::Literal;
    // The literal text, or the placeholder's raw text with its braces.
    std::string_view text;
    // The placeholder's name (empty for literals).
    std::string_view name;
    bool operator==(const TemplateSegment&) const = default;
};

std::vector<TemplateSegment> parse_template(std::string_view text);
// Placeholders without an argument keep their raw text; never fails.
std::string format_text(std::string_view text, std::span<const PlaceholderArg> arguments);

// An operating-system locale name ("de_DE.UTF-8@euro", "zh-Hant-TW", "C") as a language;
// NotSet when it names none of the ten.
Language parse_locale(std::string_view name);
// The first name of the list that `parse_locale` recognises; NotSet when there is none.
Language first_recognised_locale(std::span<const std::string_view> names);
Language first_recognised_locale(std::span<const std::string> names);

// A whole-number percentage as the language writes it: German, French, Spanish and Russian
// put a no-break space before "%".
std::string format_percent(Language language, std::uint32_t percent);

// A number text with the language's decimal mark: German, French, Spanish, Portuguese and
// Russian turn the first "." into ",". Only a text that is a number after an optional
// leading minus sign ("−" or "-") changes; anything else comes back as it was.
std::string localize_decimal(Language language, std::string_view number);

}  // namespace velmora::kit::i18n
