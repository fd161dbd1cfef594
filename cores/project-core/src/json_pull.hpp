#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace velmora::project::json {

// A pull reader over one JSON text with the messages and positions of the project files.
// It never recurses: nesting is a counter, so "[[[[…" cannot overflow the stack. Every
// operation returns false once an error is stored; the first error wins.
class Pull {
public:
    explicit Pull(std::string_view text) : text_(text) {}

    enum class Next { Object, Array, String, Number, True, False, Null };

    struct Number {
        std::string_view text;      // the number as written
        bool negative = false;
        bool integral = false;      // no fraction and no exponent
        bool fits_u64 = false;      // integral and its magnitude fits 64 bits
        std::uint64_t magnitude = 0;
    };

    // Skips white space and classifies the next value; fails on end of input or a stray byte.
    bool peek(Next& next);

    // Objects: begin_object consumes "{"; next_key yields each key, or consumes "}" and sets
    // `done`. Arrays likewise: next_element consumes "]" when no value follows.
    // `first` says whether no member has been read yet in this object.
    bool begin_object();
    bool next_key(std::string& key, bool& done, bool first);
    // Arrays: begin_array consumes "["; next_element reports whether a value follows.
    bool begin_array();
    bool next_element(bool& has_value, bool first);
    // Closes an array whose reader wants no more values: "]" must follow.
    bool end_array();

    bool read_string(std::string& out);
    bool read_number(Number& out);
    bool read_literal(Next which);  // true, false or null

    // Consumes one value of any kind, checking its syntax.
    bool skip_value();
    // The text must end here, white space aside.
    bool finish();

    // Reads the next value as "unexpected" text for a type error: `integer `5``, `map`, ...
    // Scalars are consumed; an object or array is left in place, as the error ends the read.
    bool describe_unexpected(std::string& out);

    void fail(std::string message);
    bool failed() const { return failed_; }
    // The stored message with " at line L column C" appended.
    std::string error() const;

    std::size_t depth() const { return depth_; }

private:
    bool open_nested();
    void skip_ws();
    bool at_end() const { return pos_ >= text_.size(); }
    // Fails with the offending byte at pos_ counted as consumed.
    bool fail_here(std::string message);
    bool parse_string(std::string* out);
    bool parse_hex4(std::uint32_t& value);
    bool parse_number(Number& out);
    // A number beyond the 64-bit float range fails, as in any full parse.
    bool check_range(const Number& n);

    std::string_view text_;
    std::size_t pos_ = 0;          // next byte to read
    std::size_t error_pos_ = 0;    // bytes consumed when the error was found
    std::size_t depth_ = 0;
    bool failed_ = false;
    std::string message_;
};

// Nesting at most this deep; the document's own object is the first level.
inline constexpr std::size_t max_depth = 127;

// Joins message pieces; keeps message building out of operator+ chains.
std::string concat(std::initializer_list<std::string_view> parts);
// "floating point `60.0`" for a number as written, the way type errors show it.
std::string floating_point_text(std::string_view number);

// Shortest text of a 32-bit float that reads back to it, with ".0" on whole values.
void append_float(std::string& out, float value);
// A JSON string with the escapes the project files use.
void append_string(std::string& out, std::string_view text);

}  // namespace velmora::project::json
