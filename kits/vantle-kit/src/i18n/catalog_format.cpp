/*
 * Splits message templates into literal text and {name} placeholders and fills the placeholders
 * from a list of arguments. One scanner walks the text and hands each segment to a callback:
 * parse_template collects them, format_text appends them straight to its result. Malformed braces
 * are never an error; they come out as literal text.
 */
#include <cstddef>

#include "velmora/kit/i18n/catalog.hpp"

namespace velmora::kit::i18n {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Names follow identifier rules: "count_2" passes, while "0", "a b" and an empty name do not, so
// "{0}" is printed as written.
bool is_placeholder_name(std::string_view name) {
    if (name.empty() || !(is_ascii_letter(name[0]) || name[0] == '_')) return false;
    for (const char c : name) {
        if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '_')) return false;
    }
    return true;
}

// Calls `emit(segment)` for each segment in order; shared by parsing and formatting so
// that formatting needs no segment list.
template <class Emit>
void for_each_segment(std::string_view text, Emit&& emit) {
    const auto literal = [&](std::size_t from, std::size_t count) {
        emit(TemplateSegment{TemplateSegment::Kind::Literal, text.substr(from, count), {}});
    };
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '{') {
            if (i + 1 < n && text[i + 1] == '{') {
                // A doubled brace yields a single one, by emitting the first and stepping over
                // both.
                literal(i, 1);
                i += 2;
                continue;
            }
            const std::size_t next = text.find_first_of("{}", i + 1);
            if (next == std::string_view::npos) {
                // No brace follows, so the placeholder is never closed and the rest is literal.
                literal(i, n - i);
                return;
            }
            if (text[next] == '{') {
                // An opening brace inside: literal up to it, and scanning goes on there.
                literal(i, next - i);
                // "{a{b}" therefore gives the literal "{a" and then the placeholder b.
                i = next;
                continue;
            }
            const std::string_view raw = text.substr(i, next + 1 - i);
            const std::string_view name = text.substr(i + 1, next - i - 1);
            if (is_placeholder_name(name)) {
                emit(TemplateSegment{TemplateSegment::Kind::Placeholder, raw, name});
            } else {
                emit(TemplateSegment{TemplateSegment::Kind::Literal, raw, {}});
            }
            i = next + 1;
        } else if (c == '}') {
            literal(i, 1);
            // "}}" gives one brace, and a lone "}" stands for itself.
            i += (i + 1 < n && text[i + 1] == '}') ? 2 : 1;
        } else {
            std::size_t end = text.find_first_of("{}", i);
            if (end == std::string_view::npos) end = n;
            literal(i, end - i);
            i = end;
        }
    }
}

}  // namespace

std::vector<TemplateSegment> parse_template(std::string_view text) {
    std::vector<TemplateSegment> segments;
    // The segments view the template text, which must outlive the returned list.
    for_each_segment(text, [&](const TemplateSegment& s) { segments.push_back(s); });
    return segments;
}

std::string format_text(std::string_view text, std::span<const PlaceholderArg> arguments) {
    std::string out;
    out.reserve(text.size());
    for_each_segment(text, [&](const TemplateSegment& s) {
        if (s.kind == TemplateSegment::Kind::Placeholder) {
            // The first argument with a matching name wins. Its value is appended without being
            // scanned again, so braces in it stay as they are. With no match the raw "{name}" is
            // kept in the output.
            for (const PlaceholderArg& arg : arguments) {
                if (arg.name == s.name) {
                    out += arg.value;
                    return;
                }
            }
        }
        out += s.text;
    });
    return out;
}

}  // namespace velmora::kit::i18n
