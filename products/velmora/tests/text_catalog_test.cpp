/*
 * Checks the product's text tables from three sides: the entries themselves, the keys named in the
 * product's sources, and the texts that lookups, menus and new documents give. The English entries
 * are the reference, and translations are compared with them index by index, which makes sense
 * only while the order test passes. The helpers split templates and pick string literals out of
 * C++ code. The source scan reads the files from disk while the test runs, so the source tree has
 * to be present.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "velmora/app/state/app.hpp"
#include "velmora/app/text/catalog.hpp"
#include "velmora/app/views/workspace/menu_bar.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using kit::i18n::CatalogEntry;
using kit::i18n::Language;
using kit::i18n::LanguageTable;
using kit::i18n::TemplateSegment;

// Accepts one dot with something on both sides, lowercase letters and underscores, and digits only
// after the dot. "file.save" passes; "1.00" fails on its first digit, and "a.b.c" on its second
// dot, since only the first one is allowed. Include paths drop out at their slash.
bool key_form(std::string_view s) {
    const std::size_t dot = s.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == s.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool ok = (c >= 'a' && c <= 'z') || c == '_' || (i > dot && c >= '0' && c <= '9') || i == dot;
        if (!ok) return false;
    }
    return true;
}

// A multiset ignores the order, so a translation may move its placeholders, but it counts repeats:
// {pitch} used twice does not equal {pitch} used once.
std::multiset<std::string> placeholders(std::string_view text) {
    std::multiset<std::string> out;
    for (const TemplateSegment& s : kit::i18n::parse_template(text))
        if (s.kind == TemplateSegment::Kind::Placeholder) out.emplace(s.name);
    return out;
}

// A brace that ends up in a literal segment was not read as part of a placeholder, as with one
// that is never closed.
bool has_stray_brace(std::string_view text) {
    for (const TemplateSegment& s : kit::i18n::parse_template(text))
        if (s.kind == TemplateSegment::Kind::Literal && s.text.find_first_of("{}") != std::string_view::npos) return true;
    return false;
}

// The views point into the entries, so the table must outlive the set. Repeated keys fall
// together, which the uniqueness check relies on when it compares sizes.
std::set<std::string_view> keys_of(std::span<const CatalogEntry> entries) {
    std::set<std::string_view> keys;
    for (const CatalogEntry& e : entries) keys.insert(e.key);
    return keys;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A quote between two digits (1'000) separates digits and starts no character literal.
bool digit_separator(std::string_view code, std::size_t i) {
    // Without this test the quote in 1'000 would open a character literal and swallow the code up
    // to the next quote. The bounds come first, so a quote at either end of the text reads no
    // neighbour.
    return i > 0 && i + 1 < code.size() && is_digit(code[i - 1]) && is_digit(code[i + 1]);
}

// The string literals of a C++ source, past comments and character literals.
std::vector<std::string> string_literals(std::string_view code) {
    // A single pass in which each branch moves i past what it recognised. Comments are tested
    // before quotes, so an apostrophe in a comment opens nothing; a // inside a string is consumed
    // with the string and starts no comment.
    std::vector<std::string> out;
    std::size_t i = 0;
    // Starts with i on the opening quote and leaves it one past the closing one. A null target
    // skips the text without keeping it. If the quote is never closed, i ends beyond the size and
    // the outer loop stops.
    const auto skip_quoted = [&](char quote, std::string* into) {
        for (++i; i < code.size() && code[i] != quote; ++i) {
            // A backslash takes the next character with it, so \" does not end the literal. Both
            // characters are kept as written; escapes are not decoded.
            if (code[i] == '\\' && i + 1 < code.size()) {
                if (into != nullptr) *into += code[i];
                ++i;
            }
            if (into != nullptr) *into += code[i];
        }
        ++i;
    };
    while (i < code.size()) {
        if (code.substr(i, 2) == "//") {
            // On a last line without a newline find returns npos, and min turns that into the end
            // of the text.
            i = std::min(code.find('\n', i), code.size());
        } else if (code.substr(i, 2) == "/*") {
            const std::size_t end = code.find("*/", i + 2);
            i = end == std::string_view::npos ? code.size() : end + 2;
        } else if (code[i] == '\'' && !digit_separator(code, i)) {
            skip_quoted('\'', nullptr);
        } else if (code[i] == '"') {
            skip_quoted('"', &out.emplace_back());
        } else {
            ++i;
        }
    }
    return out;
}

// Every string literal of the product's own sources that has the form of a catalog key.
std::map<std::string, std::string> key_literals_in_sources() {
    // emplace leaves an existing entry alone, so a literal used in several files is reported with
    // one of them. Directory order is unspecified, so within a folder that file may differ between
    // machines.
    std::map<std::string, std::string> found;  // literal -> first file
    const fs::path root = VELMORA_APP_SOURCE_DIR;
    for (const char* dir : {"src", "main", "include"}) {
        // This iterator throws when the folder does not exist, so a wrong root fails the test
        // instead of scanning nothing.
        for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
            const fs::path& path = entry.path();
            if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp")) continue;
            // Only the direct parent folder is looked at; a file in a folder below tables would
            // still be read.
            if (path.parent_path().filename() == "tables") continue;
            std::ifstream in(path);
            std::stringstream buffer;
            buffer << in.rdbuf();
            for (const std::string& literal : string_literals(buffer.str()))
                if (key_form(literal)) found.emplace(literal, path.filename().string());
        }
    }
    return found;
}

TEST(ProductCatalog, EnglishKeysAreUniqueDottedAndEveryTextIsClean) {
    const auto english = text::english_entries();
    ASSERT_FALSE(english.empty());
    EXPECT_EQ(keys_of(english).size(), english.size()) << "a key is repeated";
    for (const CatalogEntry& e : english) {
        EXPECT_TRUE(key_form(e.key)) << e.key;
        EXPECT_FALSE(has_stray_brace(e.translation)) << e.key;
    }
    for (const LanguageTable& table : text::language_tables()) {
        for (const CatalogEntry& e : table.entries) {
            const std::string_view t = e.translation;
            EXPECT_FALSE(t.empty()) << e.key;
            // find_first_of gives 0 just when the text starts with a space or a newline. At the
            // end only a space is looked for.
            EXPECT_TRUE(t.find_first_of(" \n") != 0 && t.back() != ' ') << int(table.language) << " " << e.key;
        }
    }
}

TEST(ProductCatalog, NineLanguagesInCodeOrderHoldTheEnglishKeysInTheEnglishOrder) {
    const auto tables = text::language_tables();
    ASSERT_EQ(tables.size(), 9u);
    // The table at index i must carry language code i + 1, so the nine tables cover codes 1 to 9
    // without a gap.
    for (std::size_t i = 0; i < tables.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(tables[i].language), i + 1);
    // Every table is complete, so the English fallback only serves a language that has no table.
    EXPECT_TRUE(kit::i18n::same_key_order(text::english_entries(), tables));
}

TEST(ProductCatalog, EachTranslationHasExactlyThePlaceholdersOfItsEnglishText) {
    const auto english = text::english_entries();
    std::size_t templates = 0;
    for (const LanguageTable& table : text::language_tables()) {
        // Entry i of a table is paired with English entry i. The min keeps the index in range when
        // a table is shorter; the missing entries are left to the order test.
        for (std::size_t i = 0; i < std::min(english.size(), table.entries.size()); ++i) {
            const CatalogEntry& e = table.entries[i];
            const auto want = placeholders(english[i].translation);
            if (!want.empty()) ++templates;
            EXPECT_EQ(placeholders(e.translation), want) << int(table.language) << " " << e.key << ": " << e.translation;
            EXPECT_FALSE(has_stray_brace(e.translation)) << int(table.language) << " " << e.key;
        }
    }
    // Two texts without placeholders also compare equal, so this makes sure that real templates
    // were among them.
    EXPECT_GT(templates, 0u);
}

TEST(ProductCatalog, EveryKeyTheProductSourcesNameHasAText) {
    // Literals of key form that are no product texts: the kit's own keys, stored settings and
    // file names.
    const std::set<std::string_view> product = keys_of(text::english_entries());
    const std::set<std::string_view> kit = keys_of(kit::i18n::kit_english_entries());
    const auto literals = key_literals_in_sources();
    std::size_t product_keys = 0;
    // The check runs from the sources to the catalog only. A catalog key that no source names does
    // not fail; it just widens the gap between the two printed numbers.
    for (const auto& [literal, file] : literals) {
        if (product.contains(literal)) {
            ++product_keys;
            continue;
        }
        const bool other = kit.contains(literal) || literal.starts_with("velm.") || literal.ends_with(".json");
        EXPECT_TRUE(other) << "\"" << literal << "\" in " << file << " has no product text";
    }
    std::printf("product sources name %zu product keys of %zu\n", product_keys, product.size());
    // A scan that found no literals would pass the loop above without checking anything; this
    // lower bound catches that.
    EXPECT_GT(product_keys, 60u);
}

struct TextCase {
    Language language;
    std::string_view key;
    std::string_view text;
};

// A missing text comes back as its key and not as an empty string. The menu test below depends on
// this when it compares labels with keys.
TEST(ProductCatalog, LookupReadsTheLanguageThenEnglishThenTheKey) {
    const std::vector<TextCase> cases = {
        {Language::English, "file.drop", "Drop an audio, MIDI or project file here"},
        {Language::German, "file.save", "Projekt speichern"},
        {Language::German, "menu.playback", "Wiedergabe"},
        {Language::German, "status.ready", "Bereit"},
        {Language::Japanese, "menu.file", "ファイル"},
        {Language::Japanese, "transport.play", "再生"},
        {Language::Japanese, "analysis.run", "採譜"},
        {Language::Russian, "file.untitled", "Без названия"},
        // One text in each table, so a table cannot stand under another language's code.
        {Language::SimplifiedChinese, "file.recent", "最近使用"},
        {Language::TraditionalChinese, "file.save", "儲存專案"},
        {Language::Korean, "menu.help", "도움말"},
        {Language::French, "file.new", "Nouvelle partition"},
        {Language::Spanish, "status.ready", "Listo"},
        {Language::Portuguese, "action.close", "Fechar"},
        // No language chosen, or a code without a table: English.
        {Language::NotSet, "file.save", "Save project"},
        {static_cast<Language>(42), "menu.view", "View"},
        // A key of no table comes back as itself, in every language.
        {Language::German, "file.no_such_key", "file.no_such_key"},
        {Language::English, "", ""},
        // Kit keys are the kit's: the product catalog does not answer them.
        {Language::German, "settings.title", "settings.title"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(product_text(c.language, c.key), c.text) << c.key;
}

// The arguments pair a placeholder name with its value; an empty list stands for a caller that
// passes none.
struct FormatCase {
    Language language;
    std::string_view key;
    std::vector<kit::i18n::PlaceholderArg> args;
    std::string_view text;
};

TEST(ProductCatalog, TemplatesReadRightInEnglishGermanAndJapanese) {
    const std::vector<FormatCase> cases = {
        {Language::English, "key.major", {{"pitch", "E♭"}}, "E♭ major"},
        {Language::English, "key.minor", {{"pitch", "F♯"}}, "F♯ minor"},
        {Language::German, "key.major", {{"pitch", "E♭"}}, "E♭-Dur"},
        {Language::German, "key.minor", {{"pitch", "A"}}, "A-Moll"},
        {Language::Japanese, "key.major", {{"pitch", "C"}}, "C メジャー"},
        {Language::English, "score.split_badge", {{"pitch", "C4"}}, "Split C4"},
        {Language::German, "score.split_badge", {{"pitch", "C4"}}, "Teilung C4"},
        {Language::English, "keyboard.hint", {{"split", "G3"}},
         "Click any key to audition · Left hand below G3, right hand from G3"},
        {Language::German, "keyboard.hint", {{"split", "C4"}},
         "Taste anklicken zum Anhören · Linke Hand unter C4, rechte Hand ab C4"},
        // A missing argument keeps the placeholder visible rather than dropping it.
        {Language::English, "key.major", {}, "{pitch} major"},
    };
    for (const FormatCase& c : cases) EXPECT_EQ(product_format(c.language, c.key, c.args), c.text) << c.key;
    // The arguments are given here as a braced list in the call, a form the vector in the table
    // does not cover.
    EXPECT_EQ(product_format(Language::German, "key.major", {{"pitch", "D"}}), "D-Dur");
}

TEST(ProductCatalog, KeysSharedWithTheKitReadAsTheKitReadsThem) {
    // The same word in a menu row and in a kit dialog of the same window.
    const std::set<std::string_view> kit = keys_of(kit::i18n::kit_english_entries());
    std::size_t shared = 0;
    for (const CatalogEntry& e : text::english_entries()) {
        // Only keys present in both catalogs are compared, and the count at the end makes sure
        // there is at least one.
        if (!kit.contains(e.key)) continue;
        ++shared;
        for (std::uint8_t code = 0; code < kit::i18n::kLanguageCount; ++code) {
            const auto language = static_cast<Language>(code);
            EXPECT_EQ(product_text(language, e.key), kit::i18n::kit_lookup(language, e.key)) << int(code) << " " << e.key;
        }
    }
    EXPECT_GT(shared, 0u);
}

// The same saved line is read in two languages, so a status line holds its key and path, and the
// words are chosen when text is called.
TEST(ProductCatalog, StatusLinesReadAsTextsWithTheirPath) {
    const StatusLine saved = StatusLine::info_path("status.saved", "/tmp/song.vmora");
    EXPECT_EQ(saved.text(Language::English), "Saved to /tmp/song.vmora");
    EXPECT_EQ(saved.text(Language::German), "Gespeichert unter /tmp/song.vmora");
    EXPECT_EQ(StatusLine::info("status.cancelled").text(Language::Japanese), "キャンセルしました");
}

TEST(ProductCatalog, NoMenuShowsAKeyInAnyLanguage) {
    menu_bar::Inputs in;
    in.recent = {RecentEntry{"/music/take.wav", RecordingMode::Keyboard}};
    // Runs one code further than the comparison with the kit, so a view whose language value
    // equals kLanguageCount must show proper labels too.
    for (std::uint8_t code = 0; code <= kit::i18n::kLanguageCount; ++code) {
        ViewState view;
        view.language = static_cast<Language>(code);
        for (const menu_bar::Menu& m : menu_bar::root_menus(in, view)) {
            EXPECT_NE(m.label, m.key) << int(code);
            for (const menu_bar::Row& r : m.rows) {
                // Separators are skipped because the label checks are meant for rows with words.
                if (r.kind == menu_bar::Row::Kind::Separator) continue;
                EXPECT_FALSE(r.label.empty()) << int(code) << " " << r.key;
                EXPECT_NE(r.label, r.key) << int(code);
            }
        }
        for (const menu_bar::Row& r : menu_bar::submenu_rows(menu_bar::Submenu::Appearance, in, view))
            EXPECT_NE(r.label, r.key) << int(code);
    }
    // The loop above would also pass if each menu fell back to English, so the German headings are
    // compared word for word and in order.
    ViewState german;
    german.language = Language::German;
    std::vector<std::string> headings;
    for (const menu_bar::Menu& m : menu_bar::root_menus(in, german)) headings.push_back(m.label);
    EXPECT_EQ(headings, (std::vector<std::string>{"Datei", "Bearbeiten", "Wiedergabe", "Ansicht", "Hilfe"}));
}

// Each case starts its own app, with a plain code, one with region and encoding, and one with
// region only. The title is read at the start, after the demo and after a new document; the demo
// in between makes sure that New really sets the title again.
TEST(ProductCatalog, NewDocumentsAreTitledInTheWindowLanguage) {
    struct Case {
        std::string_view code;
        std::string_view untitled, demo;
    };
    for (const Case c : {Case{"en", "Untitled", "Demo study"}, Case{"de_DE.UTF-8", "Unbenannt", "Demo-Etüde"},
                         Case{"ja_JP", "無題", "デモ練習曲"}}) {
        test::AppFixture f(placeholder_layout, {{"VELMORA_LANGUAGE", std::string(c.code)}});
        EXPECT_EQ(f.app->session().project().title, c.untitled) << c.code;
        f.apply({cmd::RequestAction{action::Demo{}}});
        EXPECT_EQ(f.app->session().project().title, c.demo) << c.code;
        f.apply({cmd::RequestAction{action::New{}}});
        EXPECT_EQ(f.app->session().project().title, c.untitled) << c.code;
    }
}

}  // namespace
}  // namespace velmora::app
