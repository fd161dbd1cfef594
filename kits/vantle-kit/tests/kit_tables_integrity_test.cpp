/*
 * Checks the kit's built-in translation tables as data: the English entries are the reference, and
 * nine other tables are compared with them row by row. Small helpers hold the rules for encoding,
 * placeholders and key form, and the tests apply them to the tables. The comparison is by
 * position, so a key added to English needs a row at the same place in the other nine.
 */
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/kit/i18n/catalog.hpp"

namespace velmora::kit::i18n {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) { len = 1; cp = b; }
        else if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1Fu; }
        else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0Fu; }
        else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07u; }
        else return false;
        // Tested before the continuation bytes are read, so a sequence cut off at the end fails
        // instead of being read past the view.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0x03 << 6 |
            // 0x29 = 0xE9.
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // Smallest code point for a length, indexed by len. C0 80 decodes to 0, below the 0x80
        // needed for two bytes, and is refused as overlong.
        constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// A multiset ignores order, since a translation may move a placeholder, but still counts repeats:
// a name used twice in English must be used twice in the translation.
std::multiset<std::string> placeholder_names(std::string_view text) {
    std::multiset<std::string> names;
    for (const TemplateSegment& s : parse_template(text)) {
        if (s.kind == TemplateSegment::Kind::Placeholder) names.emplace(s.name);
    }
    return names;
}

// A dotted lower-case name whose parts are snake_case.
bool well_formed_key(std::string_view key) {
    // At least one dot is needed, with text on both sides: "window.close" passes, while "window",
    // ".close" and "a..b" fail.
    if (key.empty() || key.front() == '.' || key.back() == '.' || key.find("..") != std::string_view::npos ||
        key.find('.') == std::string_view::npos) {
        return false;
    }
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    });
}

TEST(KitTables, EnglishTableHasDistinctWellFormedKeys) {
    const auto english = kit_english_entries();
    EXPECT_EQ(english.size(), 121u);
    std::set<std::string_view> seen;
    for (const CatalogEntry& e : english) {
        EXPECT_TRUE(well_formed_key(e.key)) << e.key;
        EXPECT_TRUE(seen.insert(e.key).second) << "duplicate key " << e.key;
    }
    EXPECT_EQ(english.front().key, "window.close");
    EXPECT_EQ(english.back().key, "roll.strip");
}

TEST(KitTables, NineTranslationsInCodeOrder) {
    const auto tables = kit_language_tables();
    ASSERT_EQ(tables.size(), 9u);
    for (std::size_t i = 0; i < tables.size(); ++i) {
        // English is number 0 and is not in these tables, so index 0 holds language 1 and index 8
        // holds language 9.
        EXPECT_EQ(static_cast<std::size_t>(tables[i].language), i + 1);
    }
}

TEST(KitTables, EveryTableTranslatesEveryKeyWithTheSamePlaceholders) {
    const auto english = kit_english_entries();
    // English joins the list so that its own texts are checked for being empty or badly encoded;
    // its key and placeholder comparisons are with itself.
    std::vector<LanguageTable> all{{english, Language::English}};
    for (const LanguageTable& t : kit_language_tables()) all.push_back(t);
    for (const LanguageTable& table : all) {
        const int code = static_cast<int>(table.language);
        // ASSERT ends the test on a size mismatch, because the loop below indexes both tables up
        // to english.size().
        ASSERT_EQ(table.entries.size(), english.size()) << "language " << code;
        for (std::size_t i = 0; i < english.size(); ++i) {
            const CatalogEntry& e = table.entries[i];
            EXPECT_EQ(e.key, english[i].key) << "language " << code << ", row " << i;
            EXPECT_FALSE(e.translation.empty()) << "language " << code << ", " << e.key;
            EXPECT_TRUE(valid_utf8(e.translation)) << "language " << code << ", " << e.key;
            EXPECT_EQ(placeholder_names(e.translation), placeholder_names(english[i].translation))
                << "language " << code << ", " << e.key << ": " << e.translation;
        }
    }
}

TEST(KitTables, TranslationsDifferFromEnglishWhereTheWordsDiffer) {
    // A table left in English by mistake would pass the checks above.
    for (const LanguageTable& table : kit_language_tables()) {
        // Counted per table: nine unchanged rows pass, the tenth fails.
        std::size_t same = 0;
        for (std::size_t i = 0; i < table.entries.size(); ++i) {
            same += table.entries[i].translation == kit_english_entries()[i].translation ? 1 : 0;
        }
        // Technical texts ("Esc", "Enter", "Version {version}", ...) may stay as they are.
        EXPECT_LT(same, 10u) << "language " << static_cast<int>(table.language);
    }
}

}  // namespace
}  // namespace velmora::kit::i18n
