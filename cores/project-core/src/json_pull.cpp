/*
 * Reads JSON text on demand, without building a tree, and provides small helpers for writing JSON
 * and error text. The caller peeks at the kind of the next value, then calls the matching reader;
 * containers are opened with a begin call and stepped through with next_key() or next_element()
 * until they report the end, and finish() confirms that nothing follows. The readers share one
 * position, one nesting depth and one failure state. The first error sticks: later reads return
 * false at once, so a caller may simply pass false upwards and ask for error() at the end.
 */
#include "json_pull.hpp"

#include "velmora/base/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace velmora::project::json {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Keeps the first message, since later ones would only be consequences of it. The position is
// recorded as it stands, so callers step past the offending byte first.
void Pull::fail(std::string message) {
    if (failed_) return;
    failed_ = true;
    message_ = std::move(message);
    error_pos_ = pos_ < text_.size() ? pos_ : text_.size();
}

// For errors where pos_ is still on the offending byte: one is added so that error() counts that
// byte in the column. It returns false so that callers can return its result directly.
bool Pull::fail_here(std::string message) {
    if (failed_) return false;
    fail(std::move(message));
    error_pos_ = pos_ + 1 < text_.size() ? pos_ + 1 : text_.size();
    return false;
}

std::string Pull::error() const {
    const std::string_view before = text_.substr(0, error_pos_);
    const std::size_t last_nl = before.rfind('\n');
    const std::size_t line_start = last_nl == std::string_view::npos ? 0 : last_nl + 1;
    std::size_t line = 1;
    for (std::size_t i = 0; i < line_start; ++i) line += text_[i] == '\n' ? 1 : 0;
    return concat({message_, " at line ", std::to_string(line), " column ", std::to_string(error_pos_ - line_start)});
}

void Pull::skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Consumes whitespace but not the value, so it can be repeated. Only the first byte is examined: a
// lone minus sign still counts as a number and is refused later by parse_number().
bool Pull::peek(Next& next) {
    if (failed_) return false;
    skip_ws();
    if (at_end()) return fail_here("EOF while parsing a value");
    switch (text_[pos_]) {
        case '{': next = Next::Object; return true;
        case '[': next = Next::Array; return true;
        case '"': next = Next::String; return true;
        case 't': next = Next::True; return true;
        case 'f': next = Next::False; return true;
        case 'n': next = Next::Null; return true;
        default:
            if (text_[pos_] == '-' || is_digit(text_[pos_])) {
                next = Next::Number;
                return true;
            }
            return fail_here("expected value");
    }
}

// Steps over the bracket without checking it, so the caller must have peeked first. The depth goes
// down again where the closing bracket is consumed, in next_key(), next_element() or end_array().
bool Pull::open_nested() {
    if (depth_ + 1 > max_depth) return fail_here("recursion limit exceeded");
    ++depth_;
    ++pos_;
    return true;
}

bool Pull::begin_object() {
    if (failed_) return false;
    skip_ws();
    return open_nested();
}

bool Pull::begin_array() {
    if (failed_) return false;
    skip_ws();
    return open_nested();
}

// Pass first as true only for the first call after begin_object(), and read or skip the member's
// value before calling again. On success either done is set and the object is closed, or the key
// is stored and pos_ is just after the colon.
bool Pull::next_key(std::string& key, bool& done, bool first) {
    if (failed_) return false;
    done = false;
    skip_ws();
    if (at_end()) return fail_here("EOF while parsing an object");
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        --depth_;
        done = true;
        return true;
    }
    // The comma belongs to the step that follows a member, so {"a":1,} gets past it and is then
    // refused at the brace.
    if (!first) {
        if (c != ',') return fail_here("expected `,` or `}`");
        ++pos_;
        skip_ws();
        if (at_end()) return fail_here("EOF while parsing a value");
        c = text_[pos_];
        if (c == '}') return fail_here("trailing comma");
    }
    if (c != '"') return fail_here("key must be a string");
    if (!parse_string(&key)) return false;
    skip_ws();
    if (at_end()) return fail_here("EOF while parsing an object");
    if (text_[pos_] != ':') return fail_here("expected `:`");
    ++pos_;
    return true;
}

// Follows the protocol of next_key(), but reports the end by leaving has_value false. When it is
// true, pos_ is on the first byte after the separator and whitespace, which has not yet been
// checked to start a value.
bool Pull::next_element(bool& has_value, bool first) {
    if (failed_) return false;
    has_value = false;
    skip_ws();
    if (at_end()) return fail_here("EOF while parsing a list");
    char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        --depth_;
        return true;
    }
    if (!first) {
        if (c != ',') return fail_here("expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (at_end()) return fail_here("EOF while parsing a value");
        if (text_[pos_] == ']') return fail_here("trailing comma");
    }
    has_value = true;
    return true;
}

// Closes an array after the caller has taken all the elements it wants, for example a fixed-size
// pair. A further element is an error, reported at that element rather than at the comma before
// it.
bool Pull::end_array() {
    if (failed_) return false;
    skip_ws();
    if (at_end()) return fail_here("EOF while parsing a list");
    if (text_[pos_] == ']') {
        ++pos_;
        --depth_;
        return true;
    }
    if (text_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (!at_end() && text_[pos_] == ']') return fail_here("trailing comma");
    }
    return fail_here("trailing characters");
}

bool Pull::parse_hex4(std::uint32_t& value) {
    // The subtraction cannot wrap because pos_ never passes the end of the text. Moving to the end
    // makes the error point there.
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return fail_here("EOF while parsing a string");
    }
    value = 0;
    for (int k = 0; k < 4; ++k) {
        const int h = hex_value(text_[pos_]);
        ++pos_;
        if (h < 0) {
            fail("invalid escape");
            return false;
        }
        // Each digit shifts the earlier ones up by four bits, so 00e9 gives 0xE9.
        value = (value << 4) | static_cast<std::uint32_t>(h);
    }
    return true;
}

// pos_ must be on the opening quote, which is skipped unchecked. A null out runs the same
// validation without storing anything; otherwise out is overwritten, and after a failure it may
// hold the part decoded so far.
bool Pull::parse_string(std::string* out) {
    ++pos_;  // opening quote
    if (out != nullptr) out->clear();
    for (;;) {
        // Copy the plain run up to the next quote, backslash or control byte at once.
        const std::size_t run_start = pos_;
        while (pos_ < text_.size()) {
            // Unsigned, so that bytes from 0x80 up are not taken for control characters where char
            // is signed.
            const auto b = static_cast<unsigned char>(text_[pos_]);
            if (b == '"' || b == '\\' || b < 0x20) break;
            if (b < 0x80) {
                ++pos_;
                continue;
            }
            // Multi-byte sequences are checked here but copied unchanged with the rest of the run.
            const auto scalar = base::utf8::decode(text_.substr(pos_));
            if (!scalar) return fail_here("invalid unicode code point");
            pos_ += scalar->length;
        }
        if (out != nullptr) out->append(text_.substr(run_start, pos_ - run_start));
        if (at_end()) return fail_here("EOF while parsing a string");
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c != '\\') {
            ++pos_;
            fail("control character (\\u0000-\\u001F) found while parsing a string");
            return false;
        }
        ++pos_;
        if (at_end()) return fail_here("EOF while parsing a string");
        const char e = text_[pos_++];
        char plain = 0;
        switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!parse_hex4(cp)) return false;
                // A low surrogate may only appear as the second half of a pair.
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    fail("lone leading surrogate in hex escape");
                    return false;
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (at_end()) return fail_here("EOF while parsing a string");
                    if (text_[pos_] != '\\') return fail_here("unexpected end of hex escape");
                    ++pos_;
                    if (at_end()) return fail_here("EOF while parsing a string");
                    if (text_[pos_] != 'u') return fail_here("unexpected end of hex escape");
                    ++pos_;
                    std::uint32_t low = 0;
                    if (!parse_hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) {
                        fail("lone leading surrogate in hex escape");
                        return false;
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                if (out != nullptr) base::utf8::append(*out, static_cast<char32_t>(cp));
                // Goes on with the outer loop, skipping the push of plain, which is still 0 here.
                continue;
            }
            default:
                fail("invalid escape");
                return false;
        }
        if (out != nullptr) out->push_back(plain);
    }
}

bool Pull::read_string(std::string& out) {
    if (failed_) return false;
    skip_ws();
    return parse_string(&out);
}

// Checks the grammar and fills out, but leaves the double range to check_range(). pos_ must be
// within the text. The magnitude leaves out the sign and is meaningful only when fits_u64 is set:
// for 1.5 it holds just the 1.
bool Pull::parse_number(Number& out) {
    const std::size_t start = pos_;
    out = Number{};
    if (text_[pos_] == '-') {
        out.negative = true;
        ++pos_;
    }
    if (at_end()) return fail_here("invalid number");
    if (!is_digit(text_[pos_])) {
        ++pos_;
        fail("invalid number");
        return false;
    }
    bool overflow = false;
    std::uint64_t magnitude = 0;
    if (text_[pos_] == '0') {
        ++pos_;
        // A leading zero must stand alone, so 01 is refused at the 1.
        if (!at_end() && is_digit(text_[pos_])) return fail_here("invalid number");
    } else {
        while (!at_end() && is_digit(text_[pos_])) {
            const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Tests before multiplying. 18446744073709551615 passes, while a final 6 instead of 5
            // trips the test. From then on the magnitude is frozen and the remaining digits are
            // only consumed.
            if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
            magnitude = overflow ? magnitude : magnitude * 10 + d;
            ++pos_;
        }
    }
    bool integral = true;
    if (!at_end() && text_[pos_] == '.') {
        integral = false;
        ++pos_;
        if (at_end()) return fail_here("EOF while parsing a value");
        if (!is_digit(text_[pos_])) {
            ++pos_;
            fail("invalid number");
            return false;
        }
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        integral = false;
        ++pos_;
        if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (at_end()) return fail_here("EOF while parsing a value");
        if (!is_digit(text_[pos_])) {
            ++pos_;
            fail("invalid number");
            return false;
        }
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    out.text = text_.substr(start, pos_ - start);
    out.integral = integral;
    out.fits_u64 = integral && !overflow;
    out.magnitude = magnitude;
    return true;
}

bool Pull::read_number(Number& out) {
    if (failed_) return false;
    skip_ws();
    return parse_number(out) && check_range(out);
}

// Integers that fit 64 bits are well inside the range of double and need no conversion. Of the
// others, 1e400 is refused and 1e-400 accepted.
bool Pull::check_range(const Number& out) {
    if (!out.fits_u64) {
        double value = 0;
        const auto r = std::from_chars(out.text.data(), out.text.data() + out.text.size(), value);
        if (r.ec == std::errc::result_out_of_range) {
            // from_chars reports underflow and overflow alike; only overflow is an error.
            const std::string copy(out.text);
            if (std::isinf(std::strtod(copy.c_str(), nullptr))) {
                fail("number out of range");
                return false;
            }
        }
    }
    return true;
}

// The first letter is taken from the caller's peek() and skipped, so comparison starts at the
// second. What follows the word is not examined: in truex the x is left for the next read to
// refuse.
bool Pull::read_literal(Next which) {
    if (failed_) return false;
    skip_ws();
    const std::string_view word = which == Next::True ? "true" : which == Next::False ? "false" : "null";
    ++pos_;
    for (std::size_t k = 1; k < word.size(); ++k) {
        if (at_end()) return fail_here("EOF while parsing a value");
        if (text_[pos_] != word[k]) {
            ++pos_;
            fail("expected ident");
            return false;
        }
        ++pos_;
    }
    return true;
}

// Checks everything it skips, including number range and nesting limit, so malformed input fails
// even in a value nobody wants. The loop keeps its own stack instead of recursing. For [1,{}] it
// opens the array, reads 1, opens and closes the object, then closes the array and returns at the
// starting depth.
bool Pull::skip_value() {
    // Nesting is tracked by depth_ alone: each open container remembers nothing but whether
    // a member was read, which `first` carries from one step to the next.
    const std::size_t base = depth_;
    bool first = true;
    std::string key;
    std::string kinds;  // "{" or "[" per open container below base
    for (;;) {
        if (depth_ > base) {
            // The depth alone does not tell which closing bracket and separator rules apply.
            const bool in_object = kinds.back() == '{';
            if (in_object) {
                bool done = false;
                if (!next_key(key, done, first)) return false;
                if (done) {
                    kinds.pop_back();
                    // The closed container was itself a member of its parent, so the parent's next
                    // step must expect a comma.
                    first = false;
                    if (depth_ == base) return true;
                    continue;
                }
            } else {
                bool has_value = false;
                if (!next_element(has_value, first)) return false;
                if (!has_value) {
                    kinds.pop_back();
                    first = false;
                    if (depth_ == base) return true;
                    continue;
                }
            }
        }
        Next next{};
        if (!peek(next)) return false;
        switch (next) {
            case Next::Object:
                if (!begin_object()) return false;
                kinds.push_back('{');
                first = true;
                continue;
            case Next::Array:
                if (!begin_array()) return false;
                kinds.push_back('[');
                first = true;
                continue;
            case Next::String:
                if (!parse_string(nullptr)) return false;
                break;
            case Next::Number: {
                Number n;
                if (!parse_number(n) || !check_range(n)) return false;
                break;
            }
            default:
                if (!read_literal(next)) return false;
                break;
        }
        first = false;
        // A scalar met at the starting depth is the whole value.
        if (depth_ == base) return true;
    }
}

bool Pull::finish() {
    if (failed_) return false;
    skip_ws();
    if (!at_end()) return fail_here("trailing characters");
    return true;
}

// Names the value found, for use in a type error. Scalars are consumed, whereas a map or sequence
// is left at its opening bracket. False means the value itself was malformed, and error() then
// holds the reason.
bool Pull::describe_unexpected(std::string& out) {
    Next next{};
    if (!peek(next)) return false;
    switch (next) {
        case Next::Object: out = "map"; return true;
        case Next::Array: out = "sequence"; return true;
        case Next::True:
        case Next::False:
            if (!read_literal(next)) return false;
            out = next == Next::True ? "boolean `true`" : "boolean `false`";
            return true;
        case Next::Null:
            if (!read_literal(next)) return false;
            out = "null";
            return true;
        case Next::String: {
            std::string s;
            if (!parse_string(&s)) return false;
            out = concat({"string \"", s, "\""});
            return true;
        }
        case Next::Number: {
            Number n;
            if (!read_number(n)) return false;
            // The limit for negatives is the signed 64-bit minimum: -9223372036854775808 is still
            // called an integer, and one less is described as floating point.
            if (n.fits_u64 && (!n.negative || n.magnitude <= (std::uint64_t{1} << 63))) {
                out = concat({"integer `", n.text, "`"});
                return true;
            }
            out = floating_point_text(n.text);
            return true;
        }
    }
    return false;
}

// Adds up the sizes first so that the result needs at most one allocation.
std::string concat(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (const auto part : parts) size += part.size();
    std::string out;
    out.reserve(size);
    for (const auto part : parts) out.append(part);
    return out;
}

// Expects text already accepted as a number. 1e3 gives 1000.0 and 1.50 gives 1.5. On underflow
// from_chars leaves value untouched, so 1e-400 shows as 0.0.
std::string floating_point_text(std::string_view number) {
    double value = 0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    // Fixed notation can take over 300 characters, for the largest as well as the smallest
    // doubles.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    return concat({"floating point `", text, text.find('.') == std::string_view::npos ? ".0`" : "`"});
}

// Writes the shortest text that reads back as the same float. Whole numbers gain .0 so that they
// keep a floating-point spelling: 1 becomes 1.0, while 1e+20 stays as it is. The value must be
// finite, as JSON cannot spell infinity or NaN.
void append_float(std::string& out, float value) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    out.append(text);
    if (text.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

// Copies unescaped stretches in one go; run marks the first byte not yet written. Bytes from 0x80
// up pass through unchanged, so the text should already be UTF-8.
void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        out.push_back('\\');
        switch (c) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '\b': out.push_back('b'); break;
            case '\t': out.push_back('t'); break;
            case '\n': out.push_back('n'); break;
            case '\f': out.push_back('f'); break;
            case '\r': out.push_back('r'); break;
            default:
                out.append("u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    // Writes what follows the last escape, or the whole text if there was none.
    out.append(text.substr(run));
    out.push_back('"');
}

}  // namespace velmora::project::json
