/*
 * Turns locale names, as systems and users write them, into one of the supported languages or
 * NotSet. parse_locale trims the name, cuts off encoding and modifier, folds case and separators
 * and splits it into checked parts; the first part picks the language, and Chinese looks further
 * to tell Simplified from Traditional. The list versions return the first name that is recognised.
 */
#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "velmora/kit/i18n/catalog.hpp"

namespace velmora::kit::i18n {

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

std::string_view trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const std::size_t last = s.find_last_not_of(kSpace);
    return s.substr(first, last - first + 1);
}

// Plain ASCII folding that does not depend on the process locale. The letter test below accepts
// lower case only, so text must be folded before it is checked.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_letters(std::string_view s) {
    for (const char c : s) {
        if (!is_letter(c)) return false;
    }
    return true;
}

// Chinese: extended-language parts are skipped, then a region or script part decides.
Language chinese(std::span<const std::string_view> rest) {
    // For "zh-yue-hk" the part "yue" is skipped and "hk" gives Traditional. At most three such
    // parts are skipped.
    std::size_t i = 0;
    while (i < rest.size() && i < 3 && rest[i].size() == 3 && all_letters(rest[i])) ++i;
    // Nothing left to decide, as with plain "zh": Simplified is the default.
    if (i == rest.size()) return Language::SimplifiedChinese;
    const std::string_view part = rest[i];
    if (part.size() == 2) {
        return (part == "tw" || part == "hk" || part == "mo") ? Language::TraditionalChinese
                                                               : Language::SimplifiedChinese;
    }
    if (part.size() == 4) {
        if (part == "hans") return Language::SimplifiedChinese;
        if (part == "hant") return Language::TraditionalChinese;
        // Four letters name some other script, so "zh-latn" is not recognised; four characters
        // with a digit are no script and leave the default.
        return all_letters(part) ? Language::NotSet : Language::SimplifiedChinese;
    }
    return Language::SimplifiedChinese;
}

}  // namespace

Language parse_locale(std::string_view name) {
    name = trim(name);
    // "de_DE.UTF-8@euro" is cut to "de_DE", which folds to "de-de" and gives German.
    name = name.substr(0, name.find_first_of(".@"));
    name = trim(name);
    // Tested before the split, because a one-letter language part would end as NotSet.
    if (name == "C" || name == "c") return Language::English;

    std::string folded(name);
    for (char& c : folded) c = c == '_' ? '-' : lower(c);
    if (folded == "posix") return Language::English;

    // Only the language, up to three extended-language parts and the part after them
    // decide; every part is checked.
    constexpr std::size_t kDeciding = 5;
    // These view the folded copy, so they are valid only inside this function.
    std::array<std::string_view, kDeciding> parts{};
    std::size_t count = 0;
    std::size_t start = 0;
    const std::string_view all(folded);
    while (true) {
        const std::size_t dash = all.find('-', start);
        const std::string_view part = all.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        // An empty part rejects an empty name as well as "en-" and "en--us".
        if (part.empty() || part.size() > 8) return Language::NotSet;
        for (const char c : part) {
            if (!is_letter(c) && !is_digit(c)) return Language::NotSet;
        }
        // Later parts are still validated but not stored.
        if (count < kDeciding) parts[count++] = part;
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }

    const std::string_view first = parts[0];
    // Only two-letter codes are known, so "deu" is not taken for German.
    if (first.size() != 2) return Language::NotSet;
    // count is at least 1 here; the subspan leaves out the language itself and the unused slots.
    if (first == "zh") return chinese(std::span<const std::string_view>(parts).subspan(1, count - 1));
    constexpr std::array<std::pair<std::string_view, Language>, 8> kLanguages{{
        {"en", Language::English},
        {"ja", Language::Japanese},
        {"ko", Language::Korean},
        {"de", Language::German},
        {"fr", Language::French},
        {"es", Language::Spanish},
        {"pt", Language::Portuguese},
        {"ru", Language::Russian},
    }};
    for (const auto& [code, language] : kLanguages) {
        if (first == code) return language;
    }
    return Language::NotSet;
}

// The order of the names is the order of preference. An empty list, or one with no known name,
// gives NotSet.
Language first_recognised_locale(std::span<const std::string_view> names) {
    for (const std::string_view name : names) {
        const Language language = parse_locale(name);
        if (language != Language::NotSet) return language;
    }
    return Language::NotSet;
}

Language first_recognised_locale(std::span<const std::string> names) {
    for (const std::string& name : names) {
        const Language language = parse_locale(name);
        if (language != Language::NotSet) return language;
    }
    return Language::NotSet;
}

}  // namespace velmora::kit::i18n
