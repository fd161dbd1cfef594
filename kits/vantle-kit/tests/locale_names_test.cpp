/*
 * Pins down how locale names become languages. parse_locale is run over a table of well-formed,
 * Chinese and malformed names, code_text is checked as its reverse, and first_recognised_locale as
 * a search through a list by the same rules. NotSet is the answer for a name that is not
 * recognised, and it is also what the search gives when no name in the list fits.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/kit/i18n/catalog.hpp"

namespace velmora::kit::i18n {
namespace {

// NotSet as the expected value means the name must be refused.
struct LocaleCase {
    std::string_view name;
    Language expected;
};

TEST(ParseLocale, RecognisesTheTenLanguagesAndRejectsTheRest) {
    // For Chinese, a script decides before a region: zh-Hans-TW is Simplified although zh_TW is
    // Traditional, and zh-Latn, whose script is neither, is refused. Ab1c has four characters but
    // includes a digit, so it does not count as a script and the default, Simplified, stays. A bad
    // part spoils the whole name even after a known language: de-DE! and de--DE fail. "es .UTF-8"
    // passes because the blank left before the encoding is ignored too.
    const LocaleCase cases[] = {
        // Trimming, encodings and modifiers.
        {"de_DE.UTF-8@euro", Language::German},
        {" en-US ", Language::English},
        {"\tfr_FR\n", Language::French},
        {"ru_RU.KOI8-R", Language::Russian},
        {"pt_BR@latin", Language::Portuguese},
        {"es .UTF-8", Language::Spanish},
        {"EN", Language::English},
        {"ja_JP", Language::Japanese},
        {"ko-KR", Language::Korean},
        // The C and POSIX locales are English.
        {"C", Language::English},
        {"c", Language::English},
        {"C.UTF-8", Language::English},
        {"POSIX", Language::English},
        {"posix", Language::English},
        {"PoSiX", Language::English},
        // Chinese script and region rules.
        {"zh_TW", Language::TraditionalChinese},
        {"zh-HK", Language::TraditionalChinese},
        {"zh-MO", Language::TraditionalChinese},
        {"zh-Hant-CN", Language::TraditionalChinese},
        {"zh-Hans-TW", Language::SimplifiedChinese},
        {"zh-yue-HK", Language::TraditionalChinese},
        {"zh-cmn-yue-wuu-TW", Language::TraditionalChinese},
        {"zh_CN.GB2312", Language::SimplifiedChinese},
        {"zh-SG", Language::SimplifiedChinese},
        {"zh", Language::SimplifiedChinese},
        {"zh-cmn", Language::SimplifiedChinese},
        {"zh-Latn", Language::NotSet},
        {"zh-Ab1c", Language::SimplifiedChinese},
        {"zh-158", Language::SimplifiedChinese},
        // The stored code texts read back as their own codes.
        {"zh-CN", Language::SimplifiedChinese},
        {"zh-Hant", Language::TraditionalChinese},
        // Malformed or unknown names.
        {"deu", Language::NotSet},
        {"de-DEABCDEFGHIJ", Language::NotSet},
        {"de--DE", Language::NotSet},
        {"de-", Language::NotSet},
        {"", Language::NotSet},
        {"   ", Language::NotSet},
        {".UTF-8", Language::NotSet},
        {"de DE", Language::NotSet},
        {"de-DE!", Language::NotSet},
        {"xx", Language::NotSet},
        {"it_IT", Language::NotSet},
        {"d", Language::NotSet},
        // Many parts are fine as long as each is well formed.
        {"en-US-x-a-b-c-d-e-f", Language::English},
    };
    for (const LocaleCase& c : cases) {
        // The quotes in the message make blank and empty names visible.
        EXPECT_EQ(parse_locale(c.name), c.expected) << "name: \"" << c.name << "\"";
    }
}

TEST(ParseLocale, EveryCodeTextParsesBackToItsLanguage) {
    for (std::uint8_t code = 0; code < kLanguageCount; ++code) {
        const auto language = static_cast<Language>(code);
        const auto text = code_text(language);
        // Has to end the test if there is no text, since *text is read on the next line.
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(parse_locale(*text), language) << *text;
    }
    EXPECT_FALSE(code_text(Language::NotSet).has_value());
}

TEST(FirstRecognisedLocale, TakesTheFirstNameThatParses) {
    const std::vector<std::string_view> empty;
    EXPECT_EQ(first_recognised_locale(empty), Language::NotSet);
    const std::vector<std::string_view> unknown{"xx", "it_IT", ""};
    EXPECT_EQ(first_recognised_locale(unknown), Language::NotSet);
    const std::vector<std::string_view> second{"xx_XX", "ja_JP.UTF-8", "de"};
    // Position in the list decides: xx_XX is passed over and ja_JP taken, and de after it is not
    // considered.
    EXPECT_EQ(first_recognised_locale(second), Language::Japanese);
    // C.UTF-8 counts as recognised English, so fr does not win. This list holds std::string where
    // the others hold string_view; both must be accepted.
    const std::vector<std::string> owned{"C.UTF-8", "fr"};
    EXPECT_EQ(first_recognised_locale(owned), Language::English);
}

}  // namespace
}  // namespace velmora::kit::i18n
