/*
 * Checks that localize_decimal turns the point into a comma for German, French, Spanish,
 * Portuguese and Russian, keeps it for English, Japanese and NotSet, and returns text that is not
 * a plain number unchanged.
 */
#include "velmora/kit/i18n/catalog.hpp"

#include <gtest/gtest.h>

namespace {

using velmora::kit::i18n::Language;
using velmora::kit::i18n::localize_decimal;

TEST(LocalizeDecimal, DecimalMarkByLanguage) {
    struct Case {
        Language language;
        const char* in;
        const char* out;
    };
    // The sign may be a hyphen or U+2212, which takes three bytes in UTF-8, so it cannot be
    // skipped as a single char. One sign is accepted, while a sign alone or a doubled sign makes
    // the text no number.
    const Case cases[] = {
        {Language::English, "1.25", "1.25"},
        {Language::Japanese, "1.25", "1.25"},
        {Language::NotSet, "1.25", "1.25"},
        {Language::German, "1.25", "1,25"},
        {Language::French, "0.5", "0,5"},
        {Language::Spanish, "12.0", "12,0"},
        {Language::Portuguese, "3.75", "3,75"},
        {Language::Russian, "100.1", "100,1"},
        {Language::German, "\u22121.5", "\u22121,5"},
        {Language::German, "-2.5", "-2,5"},
        {Language::German, "42", "42"},
        // Not numbers: left alone.
        {Language::German, "NaN", "NaN"},
        {Language::French, "nan", "nan"},
        {Language::German, "1.2.3", "1.2.3"},
        {Language::German, "v1.5", "v1.5"},
        {Language::German, "1.5 s", "1.5 s"},
        {Language::German, "", ""},
        {Language::German, "\u2212", "\u2212"},
        {Language::German, "\u2212\u22121.5", "\u2212\u22121.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(localize_decimal(c.language, c.in), c.out)
            << "language " << static_cast<int>(c.language) << " text " << c.in;
    }
}

}  // namespace
