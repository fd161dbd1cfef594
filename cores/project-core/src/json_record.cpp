#include "json_record.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace velmora::project::json {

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
    return n.magnitude >= 1 && n.magnitude <= (std::uint64_t{1} << 63);
}

std::string integer_text(const Pull::Number& n) { return concat({"integer `", n.text, "`"}); }

}  // namespace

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
    if (!in.next_key(second, done, false)) return false;
    if (!done) {
        in.fail("expected value");
        return false;
    }
    return true;
}

void Writer::indent() {
    out_.push_back('\n');
    out_.append(level_ * 2, ' ');
}

void Writer::open(char bracket) {
    out_.push_back(bracket);
    ++level_;
    first_ = true;
}

void Writer::close(char bracket) {
    --level_;
    if (!first_) indent();
    out_.push_back(bracket);
    first_ = false;
}

void Writer::key(std::string_view name) {
    // Member names are plain ASCII: written without the escape scan.
    if (!first_) out_.push_back(',');
    first_ = false;
    indent();
    out_.push_back('"');
    out_.append(name);
    out_.append("\": ");
}

void Writer::element() {
    if (!first_) out_.push_back(',');
    first_ = false;
    indent();
}

void Writer::value_unsigned(std::uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::value_signed(std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::value_f32(float v) {
    if (!std::isfinite(v)) {
        value_null();
        return;
    }
    append_float(out_, v);
}

}  // namespace velmora::project::json
