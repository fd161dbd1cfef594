/*
 * Reads typed values and pretty-prints JSON for the project files. Each reader peeks at the kind
 * of the next value first, so a wrong kind can be described while still unread, then consumes it
 * and checks its width. A failure is stored in the Pull and passed up as a plain false. The Writer
 * half appends to one string; commas, line breaks and indentation follow from its level and from
 * whether that level has content yet.
 */
#include "json_record.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace velmora::project::json {

// Returns false on both paths, so a reader can end with `return fail_type(...)`. If the value
// cannot even be described, the error already stored stands.
bool fail_type(Pull& in, std::string_view expected) {
    std::string unexpected;
    if (!in.describe_unexpected(unexpected)) return false;
    in.fail(concat({"invalid type: ", unexpected, ", expected ", expected}));
    return false;
}

namespace {

// An integer as the reader sees it: a whole number that fits 64 bits with its sign.
// "-0" and integers beyond 64 bits read as floating point, as the messages say.
bool is_integer(const Pull::Number& n) {
    if (!n.fits_u64) return false;
    if (!n.negative) return true;
    // The sign is kept apart from the magnitude, so -9223372036854775808 passes with magnitude
    // 2^63, while -0 has magnitude 0 and is refused.
    return n.magnitude >= 1 && n.magnitude <= (std::uint64_t{1} << 63);
}

std::string integer_text(const Pull::Number& n) { return concat({"integer `", n.text, "`"}); }

}  // namespace

// Tells two failures apart: for a u8, 60.0 is an invalid type, floating point, while 300 and -1
// are integers with an invalid value.
bool read_unsigned(Pull& in, std::uint64_t max, std::string_view type_word, std::uint64_t& out) {
    Pull::Next next{};
    if (!in.peek(next)) return false;
    if (next != Pull::Next::Number) return fail_type(in, type_word);
    Pull::Number n;
    if (!in.read_number(n)) return false;
    if (!is_integer(n)) {
        in.fail(concat({"invalid type: ", floating_point_text(n.text), ", expected ", type_word}));
        return false;
    }
    if (n.negative || n.magnitude > max) {
        in.fail(concat({"invalid value: ", integer_text(n), ", expected ", type_word}));
        return false;
    }
    out = n.magnitude;
    return true;
}

bool read_i8(Pull& in, std::int8_t& out) {
    Pull::Next next{};
    if (!in.peek(next)) return false;
    if (next != Pull::Next::Number) return fail_type(in, "i8");
    Pull::Number n;
    if (!in.read_number(n)) return false;
    if (!is_integer(n)) {
        in.fail(concat({"invalid type: ", floating_point_text(n.text), ", expected i8"}));
        return false;
    }
    const bool fits = n.negative ? n.magnitude <= 128 : n.magnitude <= 127;
    if (!fits) {
        in.fail(concat({"invalid value: ", integer_text(n), ", expected i8"}));
        return false;
    }
    // Negated as int because 128 does not fit an int8_t: magnitude 128 becomes -128.
    out = n.negative ? static_cast<std::int8_t>(-static_cast<int>(n.magnitude)) : static_cast<std::int8_t>(n.magnitude);
    return true;
}

bool read_f32(Pull& in, float& out) {
    Pull::Next next{};
    if (!in.peek(next)) return false;
    if (next != Pull::Next::Number) return fail_type(in, "f32");
    Pull::Number n;
    if (!in.read_number(n)) return false;
    float value = 0;
    const auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow fails; underflow reads as the nearest value, zero or subnormal.
        const std::string copy(n.text);
        // from_chars leaves value unmodified for overflow and underflow alike, so strtof decides:
        // 1e39 gives infinity, 1e-50 gives 0. It needs a terminated copy because n.text is only a
        // view.
        value = std::strtof(copy.c_str(), nullptr);
        if (std::isinf(value)) {
            in.fail("number out of range");
            return false;
        }
    }
    out = value;
    return true;
}

bool read_text(Pull& in, std::string& out) {
    Pull::Next next{};
    if (!in.peek(next)) return false;
    if (next != Pull::Next::String) return fail_type(in, "a string");
    return in.read_string(out);
}

bool read_bool(Pull& in, bool& out) {
    Pull::Next next{};
    if (!in.peek(next)) return false;
    if (next != Pull::Next::True && next != Pull::Next::False) return fail_type(in, "a boolean");
    out = next == Pull::Next::True;
    return in.read_literal(next);
}

// The return value reports only reader errors; was_null says whether a null was there. Any other
// value stays unread for the next reader.
bool take_null(Pull& in, bool& was_null) {
    Pull::Next next{};
    if (!in.peek(next)) return false;
    was_null = next == Pull::Next::Null;
    return !was_null || in.read_literal(next);
}

bool read_enum(Pull& in, std::span<const std::string_view> names, std::size_t& index) {
    Pull::Next next{};
    if (!in.peek(next)) return false;
    std::string name;
    // Leaves index at the match. Both forms share it, as name is captured by reference and filled
    // before the call.
    const auto find = [&]() {
        for (index = 0; index < names.size(); ++index) {
            if (names[index] == name) return true;
        }
        std::string expected;
        if (names.size() == 2) {
            expected = concat({"`", names[0], "` or `", names[1], "`"});
        } else {
            for (std::size_t k = 0; k < names.size(); ++k) {
                expected += k == 0 ? "one of `" : ", `";
                expected += names[k];
                expected += '`';
            }
        }
        in.fail(concat({"unknown variant `", name, "`, expected ", expected}));
        return false;
    };
    if (next == Pull::Next::String) return in.read_string(name) && find();
    if (next != Pull::Next::Object) {
        in.fail("expected value");
        return false;
    }
    if (!in.begin_object()) return false;
    bool done = false;
    if (!in.next_key(name, done, true)) return false;
    if (done) {
        in.fail("expected value");
        return false;
    }
    if (!find()) return false;
    bool was_null = false;
    if (!take_null(in, was_null)) return false;
    if (!was_null) return fail_type(in, "unit variant");
    std::string second;
    // The object must close here: {"Left": null} passes, while a second member fails.
    if (!in.next_key(second, done, false)) return false;
    if (!done) {
        in.fail("expected value");
        return false;
    }
    return true;
}

void Writer::indent() {
    static constexpr std::string_view spaces =
        "\n                                                                "
        "                                                                ";
    const std::size_t n = 1 + level_ * 2;
    if (n <= spaces.size()) {
        raw(spaces.substr(0, n));
    } else {
        char* at = room(n);
        at[0] = '\n';
        std::memset(at + 1, ' ', n - 1);
    }
}

void Writer::open(char bracket) {
    put(bracket);
    ++level_;
    // One flag serves all levels: close sets it to false, as the enclosing level then holds at
    // least the value just closed.
    first_ = true;
}

void Writer::close(char bracket) {
    // Lowered before indenting so that the bracket lines up with the line that opened it. With
    // nothing written inside, it follows directly, as in [].
    --level_;
    if (!first_) indent();
    put(bracket);
    first_ = false;
}

void Writer::key(std::string_view name) {
    if (!first_) put(',');
    first_ = false;
    indent();
    // The four extra bytes are two quotes, the colon and the space. The name is copied without
    // escaping.
    char* at = room(name.size() + 4);
    at[0] = '"';
    std::memcpy(at + 1, name.data(), name.size());
    std::memcpy(at + 1 + name.size(), "\": ", 3);
}

void Writer::element() {
    if (!first_) put(',');
    first_ = false;
    indent();
}

void Writer::value_text(std::string_view text) {
    // The escaped form is built aside only when the text needs escapes.
    bool plain = true;
    // The cast keeps UTF-8 bytes from 0x80 up from comparing as negative and being taken for
    // control characters.
    for (const char c : text) plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\';
    if (plain) {
        char* at = room(text.size() + 2);
        at[0] = '"';
        std::memcpy(at + 1, text.data(), text.size());
        at[text.size() + 1] = '"';
        return;
    }
    std::string escaped;
    append_string(escaped, text);
    raw(escaped);
}

void Writer::value_unsigned(std::uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    raw(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void Writer::value_signed(std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    raw(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void Writer::value_f32(float v) {
    if (!std::isfinite(v)) {
        value_null();
        return;
    }
    std::string text;
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
    raw(digits);
    // The shortest form of 2 is "2", which becomes "2.0"; "0.5" and "1e+20" already read as
    // floating point.
    if (digits.find_first_of(".e") == std::string_view::npos) raw(".0");
}

}  // namespace velmora::project::json
