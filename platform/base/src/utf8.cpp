/*
 * Decodes, checks, walks and writes UTF-8. The functions that decode rest on decode, which judges
 * one sequence at a time; those that find or count code points look only at continuation bytes, so
 * they accept malformed text without reporting it.
 */
#include "velmora/base/utf8.hpp"

#include <algorithm>

namespace velmora::base::utf8 {

// Needs at least one byte. On failure the error is the number of leading bytes that were still
// acceptable, at least 1: E2 82 41 gives 2.
std::expected<Scalar, std::size_t> decode(std::string_view bytes) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 < 0x80) return Scalar{b0, 1};
    // Unicode's table of well-formed sequences: the second byte's range is narrowed after
    // E0 and F0 (no overlong forms), ED (no surrogates) and F4 (nothing above U+10FFFF).
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t value = 0;
    // C0 and C1 could only start overlong forms, so they fall through to the error, as do stray
    // continuation bytes and F5 upwards.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0Fu;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07u;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return std::unexpected(std::size_t{1});
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (k >= bytes.size()) return std::unexpected(k);
        const auto b = static_cast<unsigned char>(bytes[k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return std::unexpected(k);
        // Each further byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        value = (value << 6) | (b & 0x3Fu);
    }
    return Scalar{value, length};
}

std::optional<std::size_t> first_malformed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto scalar = decode(bytes.substr(i));
        // The offset is where the bad sequence starts, not the byte inside it that broke it.
        if (!scalar) return i;
        i += scalar->length;
    }
    return std::nullopt;
}

std::optional<std::u32string> decode_all(std::string_view bytes) {
    std::u32string out;
    // An upper bound, since each scalar takes at least one byte.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto scalar = decode(bytes);
        if (!scalar) return std::nullopt;
        out.push_back(scalar->value);
        bytes.remove_prefix(scalar->length);
    }
    return out;
}

// Needs at below text.size(). A malformed sequence advances by one byte, not by the count decode
// reports, so E2 82 41 yields U+FFFD twice and then A.
char32_t next_scalar(std::string_view text, std::size_t& at) {
    const auto scalar = decode(text.substr(at));
    if (!scalar) {
        ++at;
        return 0xFFFD;
    }
    at += scalar->length;
    return scalar->value;
}

// Moves back to the start of the code point that holds this byte: in 61 E2 82 AC, offset 3 gives
// 1. Offsets at or past the end give the size.
std::size_t code_point_start(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    while (at > 0 && is_continuation(text[at])) --at;
    return at;
}

std::size_t next_code_point(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    // Steps off the current byte first, so the result always moves forward: offset 1 in 61 E2 82
    // AC gives 4.
    ++at;
    while (at < text.size() && is_continuation(text[at])) ++at;
    return at;
}

std::vector<std::size_t> code_point_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    starts.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_continuation(text[i])) starts.push_back(i);
    }
    return starts;
}

std::size_t code_point_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// The caller must pass a valid scalar, as surrogates and values above U+10FFFF are not checked
// here. The ranges choose one to four bytes: 0x20AC lies below 0x10000 and is written as E2 82 AC.
void append(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

}  // namespace velmora::base::utf8
