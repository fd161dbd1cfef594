/*
 * Reads version text into three core numbers, a pre-release and a build part, and ranks two parsed
 * versions. Parsing works from the right inwards: the build is cut off first, then the
 * pre-release, and what is left has to be exactly three dotted numbers. Comparison goes the other
 * way, core first, then pre-release, then build, and both lists go through the same identifier
 * comparison. That comparison takes an empty remainder as the end of a list, which holds because
 * the parser refuses empty identifiers.
 */
#include "velmora/update/semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace velmora::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// "0" passes but "01" and "" do not. A number too large for 64 bits is all digits and still fails,
// through the error code of from_chars.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (s.empty() || !all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones without leading zeros
// where the standard asks for it (pre-release only).
bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        const std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
        if (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id.front() == '0') return false;
        if (dot == std::string_view::npos) return true;
        // After a trailing dot, as in "a.", start equals the size, so the next round sees an empty
        // identifier and refuses the list.
        start = dot + 1;
    }
}

// Cuts the first identifier off `rest`, which becomes empty once the last one is taken.
std::string_view next_identifier(std::string_view& rest) {
    const std::size_t dot = rest.find('.');
    const std::string_view id = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    return id;
}

// Numeric identifiers rank below alphanumeric ones and compare by value (by length first,
// which is value order for digits without leading zeros, and stays total for build
// identifiers that have them); others compare as ASCII. A shorter list that is a prefix of a
// longer one ranks lower.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty()) {
        const std::string_view x = next_identifier(a);
        const std::string_view y = next_identifier(b);
        const bool xn = all_digits(x);
        const bool yn = all_digits(y);
        if (xn != yn) return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        if (xn) {
            // For "0" or "000" the search finds nothing and returns npos; the clamp to the size
            // turns that into an empty view where substr would throw.
            const std::string_view xs = x.substr(std::min(x.find_first_not_of('0'), x.size()));
            const std::string_view ys = y.substr(std::min(y.find_first_not_of('0'), y.size()));
            // "9" against "10" is decided here, 1 digit against 2; compared as text, "9" would
            // win.
            if (xs.size() != ys.size()) return xs.size() <=> ys.size();
            if (const auto c = xs.compare(ys); c != 0) return c <=> 0;
            // Equal values with different zeros, such as "1" and "01", still get an order: the
            // shorter text is lower.
            if (const auto c = x.size() <=> y.size(); c != 0) return c;
        } else if (const auto c = x.compare(y); c != 0) {
            return c <=> 0;
        }
    }
    // false orders before true, so "rc" against "rc.1" gives less, and two used-up lists are
    // equal.
    return !a.empty() <=> !b.empty();
}

}  // namespace

std::string SemanticVersion::core_text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    std::string_view rest = text;
    // The build goes first because it may contain hyphens: "1.0.0+a-b" has no pre-release. A
    // second '+' ends up in the build and fails its character check.
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        if (!valid_identifiers(build, false)) return std::nullopt;
        v.build = build;
        rest = rest.substr(0, plus);
    }
    if (const std::size_t minus = rest.find('-'); minus != std::string_view::npos) {
        const std::string_view pre = rest.substr(minus + 1);
        if (!valid_identifiers(pre, true)) return std::nullopt;
        v.pre_release = pre;
        rest = rest.substr(0, minus);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        const auto n = parse_number(rest.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
    return v;
}

std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b) {
    if (const auto c = a.major <=> b.major; c != 0) return c;
    if (const auto c = a.minor <=> b.minor; c != 0) return c;
    if (const auto c = a.patch <=> b.patch; c != 0) return c;
    // A pre-release ranks below its release: 1.0.0-rc.1 comes before 1.0.0.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (const auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
    // The reverse of the pre-release rule: 1.0.0 ranks below 1.0.0+5.
    if (a.build.empty() != b.build.empty()) {
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return compare_identifiers(a.build, b.build);
}

}  // namespace velmora::update
