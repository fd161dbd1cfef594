/*
 * Finds the text for a key in the active language, falling back to English and then to the key
 * itself. The kit's own catalog is built once, with a hash index over the English keys. Because
 * the language tables are first checked to keep the English order, one index serves them all; a
 * catalog without an index scans its tables instead. Further functions put percentages and decimal
 * numbers into a language's style.
 */
#include "velmora/kit/i18n/catalog.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "i18n/tables/kit_tables.hpp"

namespace velmora::kit::i18n {

namespace {

// Indexed by the numeric value of Language in code_text, so the order here must follow the enum.
constexpr std::array<std::string_view, kLanguageCount> kCodeTexts{
    "en", "zh-CN", "zh-Hant", "ja", "ko", "de", "fr", "es", "pt", "ru",
};

// English has no row: it is the default table that the others are compared with and fall back to.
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

// Head and tail words of the key with its length: cheap, and the kit's keys differ in one of
// them nearly always (probing sorts out the rest).
std::uint64_t load_word(const char* p, std::size_t n) {
    // Short keys are packed with the first byte lowest and zeros above, so "ab" gives 0x6261.
    // Eight bytes or more are copied in the machine's byte order, which is fine because the index
    // is built and searched in the same process.
    std::uint64_t w = 0;
    if (n >= 8) {
        std::memcpy(&w, p, 8);
    } else {
        for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    return w;
}

std::uint64_t key_hash(std::string_view key) {
    const std::size_t n = key.size();
    const std::uint64_t head = load_word(key.data(), n);
    // For 9 to 15 bytes the two words overlap: a key of 10 bytes gives bytes 0 to 7 and 2 to 9. Up
    // to 8 bytes the head already holds the whole key.
    const std::uint64_t tail = n > 8 ? load_word(key.data() + n - 8, 8) : 0;
    std::uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ n) * 0xFF51AFD7ED558CCDULL;
    // Folds high bits into the low ones, since the slot is taken from the low bits alone.
    return h ^ (h >> 29);
}

bool same_key(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

const Catalog& kit_base() {
    static const Catalog base = [] {
        // Static because the index only views these slots, and every copy of the catalog shares
        // them. 256 slots take at most 127 keys; if the build or the order check fails, the index
        // stays empty and lookup scans.
        static std::array<std::uint16_t, 256> slots{};
        Catalog c{tables::kit_en, kKitLanguages, Language::English};
        if (same_key_order(c.default_entries, c.languages) && KeyIndex::build(c.default_entries, slots)) {
            c.index = KeyIndex{slots};
        }
        return c;
    }();
    return base;
}

}  // namespace

bool KeyIndex::build(std::span<const CatalogEntry> english, std::span<std::uint16_t> slots) {
    const std::size_t n = slots.size();
    // The size must be a power of two for the mask to work, and fewer than half the slots may be
    // used, so probing always meets an empty one. Positions are stored plus one in 16 bits, with 0
    // meaning empty. A refusal leaves the slots untouched.
    if (n == 0 || (n & (n - 1)) != 0 || english.size() * 2 >= n || english.size() >= 0xFFFF) return false;
    std::fill(slots.begin(), slots.end(), std::uint16_t{0});
    for (std::size_t i = 0; i < english.size(); ++i) {
        std::size_t slot = key_hash(english[i].key) & (n - 1);
        while (slots[slot] != 0) {
            // A repeated key keeps its first position, as a scan would find it.
            if (same_key(english[slots[slot] - 1u].key, english[i].key)) break;
            slot = (slot + 1) & (n - 1);
        }
        if (slots[slot] == 0) slots[slot] = static_cast<std::uint16_t>(i + 1);
    }
    return true;
}

// Needs the same English entries that build was given, and slots that are not empty. The loop ends
// at the key or at the first free slot, which build guarantees to exist.
std::optional<std::size_t> KeyIndex::find(std::span<const CatalogEntry> english, std::string_view key) const {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = key_hash(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint16_t at = slots[slot];
        if (at == 0) return std::nullopt;
        if (same_key(english[at - 1u].key, key)) return at - 1u;
    }
}

// Demands equal sizes and equal keys at each position; this is what lets lookup use an English
// position in another table.
bool same_key_order(std::span<const CatalogEntry> english, std::span<const LanguageTable> languages) {
    for (const LanguageTable& table : languages) {
        if (table.entries.size() != english.size()) return false;
        for (std::size_t i = 0; i < english.size(); ++i) {
            if (!same_key(table.entries[i].key, english[i].key)) return false;
        }
    }
    return true;
}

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

// A key found nowhere is returned as is, so the result may view the caller's own characters and
// must not outlive them.
std::string_view Catalog::lookup(std::string_view key) const {
    if (!index.slots.empty()) {
        // Every table keeps the English order: a key that English lacks is in no table, and
        // the translation sits at the English position (checked, since it costs little).
        const auto at = index.find(default_entries, key);
        if (!at) return key;
        if (active != Language::English) {
            for (const LanguageTable& table : languages) {
                if (table.language != active) continue;
                if (*at < table.entries.size() && same_key(table.entries[*at].key, key)) {
                    return table.entries[*at].translation;
                }
                // Reached when the key is not at the English position in this table; a scan still
                // finds it elsewhere before English is used.
                if (const auto hit = table_lookup(table.entries, key)) return *hit;
                break;
            }
        }
        return default_entries[*at].translation;
    }
    if (active != Language::English) {
        for (const LanguageTable& table : languages) {
            if (table.language != active) continue;
            if (const auto hit = table_lookup(table.entries, key)) return *hit;
            // Only the first table for the active language counts; a miss there goes on to
            // English.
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
    // A copy of the shared base, so setting the language does not affect other callers.
    Catalog c = kit_base();
    c.active = language;
    return c;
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


std::string localize_decimal(Language language, std::string_view number) {
    std::string out(number);
    switch (language) {
        case Language::German:
        case Language::French:
        case Language::Spanish:
        case Language::Portuguese:
        case Language::Russian:
            break;
        default:
            return out;
    }
    std::string_view digits = number;
    constexpr std::string_view kMinus = "\u2212";
    // std::from_chars knows only the ASCII minus, so the typographic one is cut from the view that
    // is parsed. The output still has it.
    if (digits.starts_with(kMinus)) digits.remove_prefix(kMinus.size());
    double value = 0.0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    // Only text that is a number from end to end is changed: "3.5" becomes "3,5", while "1.2.3"
    // stops the parse early and comes back unchanged.
    if (digits.empty() || error != std::errc{} || stop != end) return out;
    if (const std::size_t dot = out.find('.'); dot != std::string::npos) out[dot] = ',';
    return out;
}

}  // namespace velmora::kit::i18n
