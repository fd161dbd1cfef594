#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

// Appends the encoding of `scalar`, which is at most U+10FFFF (a surrogate is encoded as it is).
void append(std::string& out, char32_t scalar);

}  // namespace velmora::base::utf8
