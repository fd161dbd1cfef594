// The dialog texts in the ten languages.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "velmora/gui/testing/harness.hpp"
#include "velmora/kit/dialogs/texts.hpp"
#include "velmora/kit/i18n/window.hpp"

namespace {

using namespace velmora;
using kit::dialogs::DialogTexts;
using kit::dialogs::texts_for;
using kit::i18n::Language;

// A multiset ignores order but counts repeats: a translation may move "{a}" behind "{b}", yet
// using "{a}" twice where English has it once makes the two sets differ.
std::multiset<std::string> placeholders(std::string_view text) {
    std::multiset<std::string> out;
    for (const auto& seg : kit::i18n::parse_template(text)) {
        if (seg.kind == kit::i18n::TemplateSegment::Kind::Placeholder) out.emplace(seg.text);
    }
    return out;
}

TEST(DialogTexts, EveryRecordFillsEveryFieldWithTheEnglishPlaceholders) {
    const auto english = texts_for(Language::English).fields();
    // Field 25 names the project and reads the same everywhere.
    const std::set<std::size_t> same_as_english = {25};
    for (std::size_t code = 0; code < kit::i18n::kLanguageCount; ++code) {
        const auto fields = texts_for(static_cast<Language>(code)).fields();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Fields count from 1 in the messages and in same_as_english, so the exempt field 25
            // sits at index 24.
            const std::size_t field = i + 1;
            EXPECT_FALSE(fields[i].empty()) << "language " << code << " field " << field;
            // Three ASCII dots are refused in each text; an ellipsis has to be the single
            // character U+2026, as in english[9] below.
            EXPECT_EQ(fields[i].find("..."), std::string_view::npos) << "language " << code << " field " << field;
            EXPECT_EQ(placeholders(fields[i]), placeholders(english[i])) << "language " << code << " field " << field;
            // Code 0 is left out because English would be compared with itself. For the other
            // codes, a text equal to the English one counts as untranslated unless its field is
            // exempt.
            if (code != 0 && !same_as_english.contains(field)) {
                EXPECT_NE(fields[i], english[i]) << "language " << code << " field " << field;
            }
        }
    }
    // These two pin the order of fields(): indices count from 0 here, so 9 and 28 are fields 10
    // and 29.
    EXPECT_EQ(english[9], "Search\u2026");
    EXPECT_EQ(english[28], "Save changes before switching to \u201c{target}\u201d?");
}

TEST(DialogTexts, LanguageChoiceAndTemplates) {
    // The addresses are compared, not the texts: an unset language must give the English record
    // itself.
    EXPECT_EQ(&texts_for(Language::NotSet), &texts_for(Language::English));
    EXPECT_EQ(texts_for(Language::German).recent, "ZULETZT VERWENDET");
    // Ties the named member to its place in the list, index 38 being field 39.
    EXPECT_EQ(texts_for(Language::German).fields()[38], "ZULETZT VERWENDET");
    const kit::i18n::PlaceholderArg product[] = {{"product", "Velmora"}};
    EXPECT_EQ(kit::i18n::format_text(texts_for(Language::German).about_title, product), "\u00dcber Velmora");
    EXPECT_EQ(kit::i18n::format_text(texts_for(Language::Japanese).about_title, product), "Velmora \u306b\u3064\u3044\u3066");
    // Doubled braces stand for one literal brace, so the first half comes out as "{product}"
    // unreplaced while the second half is filled in.
    EXPECT_EQ(kit::i18n::format_text("{{product}} {product}", product), "{product} Velmora");

    gui::testing::Harness h;
    h.frame([](gui::Context& ctx) { EXPECT_EQ(kit::dialogs::texts(ctx).close, "Close"); });
    // The language is stored in one frame and read in the next, so the choice has to outlive the
    // frame that made it. Before it, the same lookup gave the English text.
    h.frame([](gui::Context& ctx) { kit::i18n::store_active_language(ctx, Language::French); });
    h.frame([](gui::Context& ctx) { EXPECT_EQ(kit::dialogs::texts(ctx).close, "Fermer"); });
}

}  // namespace
