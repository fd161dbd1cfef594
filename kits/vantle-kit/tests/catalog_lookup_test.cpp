/*
 * Checks how text keys turn into texts: first the active language's table, then English, then the
 * key itself. Two small tables drive that fallback order, and the kit's own catalog then shows it
 * with real texts, filled placeholders and percent signs. The last group compares lookups through
 * a key index with plain scans of the tables. There a slot array must first be filled by
 * KeyIndex::build and is then handed to the catalog, and both ways have to give the same answer.
 */
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::kit::i18n {
namespace {

// A small catalog whose German table lacks one text and whose French table is absent.
constexpr std::array<CatalogEntry, 3> kEnglish{{
    {"a.one", "One"},
    {"a.two", "Two {n}"},
    {"a.three", "Three"},
}};
constexpr std::array<CatalogEntry, 2> kGerman{{
    {"a.one", "Eins"},
    {"a.two", "Zwei {n}"},
}};
// Only German is registered, so asking for French finds no table at all, which is a different path
// from a table that lacks one key.
const std::array<LanguageTable, 1> kLanguages{{{kGerman, Language::German}}};

// No index is passed, so these catalogs cover the lookup without one.
Catalog fixture(Language active) { return Catalog{kEnglish, kLanguages, active}; }

TEST(CatalogLookup, FallsBackFromTheActiveLanguageToEnglishToTheKey) {
    struct Case {
        Language active;
        std::string_view key;
        std::string_view expected;
    };
    // In German "a.one" is found directly, "a.three" is missing and comes from English, and
    // "a.four" is in neither table and returns itself. "a.on" is a prefix of a real key and must
    // not match it. An unset language behaves like English.
    const Case cases[] = {
        {Language::German, "a.one", "Eins"},
        {Language::German, "a.three", "Three"},
        {Language::German, "a.four", "a.four"},
        {Language::French, "a.one", "One"},
        {Language::NotSet, "a.one", "One"},
        {Language::English, "a.two", "Two {n}"},
        {Language::German, "a.on", "a.on"},
        {Language::German, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fixture(c.active).lookup(c.key), c.expected)
            << "language " << int(c.active) << ", key \"" << c.key << "\"";
    }
}

// Keys compare over their full length and by case. A miss is an empty optional here, since falling
// back to the key is the catalog's job.
TEST(CatalogLookup, TableLookupMatchesWholeKeysOnly) {
    EXPECT_EQ(table_lookup(kEnglish, "a.three"), "Three");
    EXPECT_FALSE(table_lookup(kEnglish, "a.thre").has_value());
    EXPECT_FALSE(table_lookup(kEnglish, "A.ONE").has_value());
    EXPECT_FALSE(table_lookup({}, "a.one").has_value());
}

TEST(CatalogLookup, FormatFillsTheLookedUpText) {
    const PlaceholderArg args[] = {{"n", "2"}};
    EXPECT_EQ(fixture(Language::German).format("a.two", args), "Zwei 2");
    EXPECT_EQ(fixture(Language::German).format("a.two", {}), "Zwei {n}");
    // An unknown key becomes the template itself, and its placeholders are still filled: "x.{n}"
    // gives "x.2".
    EXPECT_EQ(fixture(Language::German).format("x.{n}", args), "x.2");
}

// Results follow the order of the requested keys, not that of the table, and each key falls back
// on its own: English, German, then the key.
TEST(CatalogLookup, LookupThreeKeepsTheOrder) {
    const auto texts = lookup_three(fixture(Language::German), {"a.three", "a.one", "missing"});
    EXPECT_EQ(texts[0], "Three");
    EXPECT_EQ(texts[1], "Eins");
    EXPECT_EQ(texts[2], "missing");
}

TEST(KitCatalog, ShowsTheKitTextsWithTheirFallbacks) {
    EXPECT_EQ(kit_lookup(Language::German, "window.close"), "Schließen");
    EXPECT_EQ(kit_lookup(Language::Japanese, "window.close"), "閉じる");
    EXPECT_EQ(kit_lookup(Language::NotSet, "window.close"), "Close");
    EXPECT_EQ(kit_lookup(Language::German, "no.such_key"), "no.such_key");
    EXPECT_EQ(Catalog::kit_for(Language::Russian).lookup("roll.time"), "Время");

    // Arguments are matched by name, so the Japanese text can put the total before the range while
    // the same argument list serves all three languages.
    const PlaceholderArg page[] = {{"start", "1"}, {"end", "20"}, {"total", "57"}};
    EXPECT_EQ(Catalog::kit_for(Language::German).format("page.summary", page), "1–20 von 57");
    EXPECT_EQ(Catalog::kit_for(Language::Japanese).format("page.summary", page), "57 件中 1–20 件");
    EXPECT_EQ(Catalog::kit_for(Language::English).format("page.summary", page), "1–20 of 57");
    const PlaceholderArg three[] = {{"count", "3"}};
    EXPECT_EQ(Catalog::kit_for(Language::German).format("command.count.few", three), "3 Befehle");
}

TEST(KitCatalog, LookupsAllocateNothing) {
    const Catalog german = Catalog::kit_for(Language::German);
    std::size_t total = 0;
    // Counting starts after the catalog has been built, so only the lookups are measured: every
    // English key, one unknown key and one call through kit_lookup.
    velmora::testing::AllocationCounter counter;
    for (const CatalogEntry& entry : kit_english_entries()) total += german.lookup(entry.key).size();
    total += german.lookup("no.such_key").size();
    total += kit_lookup(Language::Korean, "roll.strip").size();
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_GT(total, 0u);
}

TEST(FormatPercent, PutsANoBreakSpaceBeforeTheSignWhereTheLanguageWantsOne) {
    const std::string spaced = "42\u00A0%";
    // The position in this array is the numeric language code, so the entries must stay in the
    // order of the Language values.
    const std::array<std::string, kLanguageCount> expected{
        "42%", "42%", "42%", "42%", "42%", spaced, spaced, spaced, "42%", spaced,
    };
    for (std::uint8_t code = 0; code < kLanguageCount; ++code) {
        EXPECT_EQ(format_percent(static_cast<Language>(code), 42), expected[code]) << "language " << int(code);
    }
    EXPECT_EQ(format_percent(Language::NotSet, 0), "0%");
    // The largest 32-bit unsigned value must print in full, without turning negative or being cut
    // short.
    EXPECT_EQ(format_percent(Language::French, 4294967295u), "4294967295\u00A0%");
}

}  // namespace
}  // namespace velmora::kit::i18n

namespace velmora::kit::i18n {
namespace {

TEST(KeyIndex, IndexedLookupsEqualTheScans) {
    std::vector<std::string> keys;
    for (const CatalogEntry& e : kit_english_entries()) {
        keys.emplace_back(e.key);
        // Besides each real key, the list holds two near misses, one with an extra character and
        // one with the last character removed. An index that compared only part of a key would
        // differ from the scan on these.
        keys.push_back(std::string(e.key) + "x");
        keys.push_back(std::string(e.key).substr(0, e.key.size() - 1));
    }
    keys.emplace_back("");
    // The upper bound is included, so the code just past the counted languages is tried as well.
    for (std::uint8_t code = 0; code <= kLanguageCount; ++code) {
        const Catalog indexed = Catalog::kit_for(static_cast<Language>(code));
        // Without this check an empty index would leave the test comparing a scan with another
        // scan.
        ASSERT_FALSE(indexed.index.slots.empty());
        Catalog scanned = indexed;
        scanned.index = {};
        for (const std::string& key : keys) {
            EXPECT_EQ(indexed.lookup(key), scanned.lookup(key)) << "language " << int(code) << ", key " << key;
        }
    }
}

// Three entries fit into 8 slots. A table of 6 is refused because it is not a power of two, and 4
// is refused although it exceeds the number of entries, so a table needs more spare room than a
// single slot.
TEST(KeyIndex, KeepsTheFirstOfRepeatedKeysAndRefusesTablesThatDoNotFit) {
    const CatalogEntry repeated[] = {{"a.b", "first"}, {"a.c", "c"}, {"a.b", "second"}};
    std::array<std::uint16_t, 8> slots{};
    ASSERT_TRUE(KeyIndex::build(repeated, slots));
    const Catalog c{repeated, {}, Language::English, KeyIndex{slots}};
    EXPECT_EQ(c.lookup("a.b"), "first");
    EXPECT_EQ(c.lookup("a.d"), "a.d");

    std::array<std::uint16_t, 6> not_power_of_two{};
    EXPECT_FALSE(KeyIndex::build(repeated, not_power_of_two));
    std::array<std::uint16_t, 4> too_small{};
    EXPECT_FALSE(KeyIndex::build(repeated, too_small));
}

// The index is built from the English order, where "k.one" comes first, while the German table has
// it second. Reading the German entry at the English position would return "Zwei" for "k.one", so
// the lookup has to notice the mismatch and still find "Eins".
TEST(KeyIndex, AMisplacedTranslationIsStillFound) {
    constexpr std::array<CatalogEntry, 2> english{{{"k.one", "One"}, {"k.two", "Two"}}};
    constexpr std::array<CatalogEntry, 2> swapped{{{"k.two", "Zwei"}, {"k.one", "Eins"}}};
    const std::array<LanguageTable, 1> languages{{{swapped, Language::German}}};
    EXPECT_FALSE(same_key_order(english, languages));
    std::array<std::uint16_t, 8> slots{};
    ASSERT_TRUE(KeyIndex::build(english, slots));
    const Catalog c{english, languages, Language::German, KeyIndex{slots}};
    EXPECT_EQ(c.lookup("k.one"), "Eins");
    EXPECT_EQ(c.lookup("k.two"), "Zwei");
}

}  // namespace
}  // namespace velmora::kit::i18n
