#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// UTF-8 (RFC 3629): the program's one encoder, decoder and validator. Well formed means the
// shortest form, no surrogate (U+D800..U+DFFF) and nothing above U+10FFFF. What a malformed
// sequence becomes (an error, a replacement character, nothing) is the caller's to decide.
namespace velmora::base::utf8 {

struct Scalar {
    char32_t value = 0;
    std::size_t length = 0;  // bytes it took, 1..4
};

// The scalar value that `bytes` (not empty) starts with. Failing, the length of the longest
// prefix that could begin a well-formed sequence (at least 1): the bytes that one replacement
// character stands for when malformed input is replaced the way Unicode recommends.
std::expected<Scalar, std::size_t> decode(std::string_view bytes);

// The offset of the first byte that does not begin a well-formed sequence; none when every
// byte is part of one.
std::optional<std::size_t> first_malformed(std::string_view bytes);

inline bool valid(std::string_view bytes) { return !first_malformed(bytes); }

// All scalar values of well-formed text; none when any sequence is malformed.
std::optional<std::u32string> decode_all(std::string_view bytes);

// The scalar value at `text[at]` (`at` before the end), moving `at` past it. A byte that begins no
// well-formed sequence reads as U+FFFD and moves `at` by one, so no byte after it is taken in:
// the text and font readers' replacement.
char32_t next_scalar(std::string_view text, std::size_t& at);

// Code-point boundaries, read from the bytes alone without validating: every byte that is not a
// continuation byte (10xxxxxx) starts a code point, so a stray continuation byte belongs to the
// code point before it (or to none at the very start).
constexpr bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u; }

// The start of the code point that holds byte `at`; the size of `text` when `at` is at or past
// its end.
std::size_t code_point_start(std::string_view text, std::size_t at);

// The first start after `at`, or the size of `text`.
std::size_t next_code_point(std::string_view text, std::size_t at);

// The offset of every byte that starts a code point, in order.
std::vector<std::size_t> code_point_starts(std::string_view text);

std::size_t code_point_count(std::string_view text);

// Appends the encoding of `scalar`, which is at most U+10FFFF (a surrogate is encoded as it is).
void append(std::string& out, char32_t scalar);

}  // namespace velmora::base::utf8
