#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "json_pull.hpp"

namespace velmora::project::json {

// The shape of one record: its members in order and how a reader treats them.
struct RecordShape {
    std::string_view name;                   // "Note": read as "struct Note"
    std::span<const std::string_view> members;
    bool unknown_fails = false;              // the manifest rejects unknown members
    std::uint64_t optional = 0;              // bit i: member i may be absent from an object
    std::uint64_t defaulted = 0;             // bit i: an array may end before member i
};

// Typed scalar readers. Each fails with the message of a wrong type or width.
bool read_unsigned(Pull& in, std::uint64_t max, std::string_view type_word, std::uint64_t& out);
bool read_i8(Pull& in, std::int8_t& out);
bool read_f32(Pull& in, float& out);
bool read_text(Pull& in, std::string& out);
bool read_bool(Pull& in, bool& out);
// A variant name, as a string or as {"Name": null}; `index` is its position in `names`.
bool read_enum(Pull& in, std::span<const std::string_view> names, std::size_t& index);
// True when the next value is null, which is then consumed.
bool take_null(Pull& in, bool& was_null);
// Fails with "invalid type: …, expected {expected}" describing the next value.
bool fail_type(Pull& in, std::string_view expected);

template <class T>
bool read_u8(Pull& in, T& out) {
    std::uint64_t v = 0;
    if (!read_unsigned(in, 0xFF, "u8", v)) return false;
    out = static_cast<T>(v);
    return true;
}
inline bool read_u16(Pull& in, std::uint16_t& out) {
    std::uint64_t v = 0;
    if (!read_unsigned(in, 0xFFFF, "u16", v)) return false;
    out = static_cast<std::uint16_t>(v);
    return true;
}
inline bool read_u32(Pull& in, std::uint32_t& out) {
    std::uint64_t v = 0;
    if (!read_unsigned(in, 0xFFFFFFFF, "u32", v)) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}
inline bool read_u64(Pull& in, std::uint64_t& out) { return read_unsigned(in, UINT64_MAX, "u64", out); }

// Reads a record given as an object (members in any order) or as an array of its member
// values. `read_member(i)` reads the value of member i; a member not read keeps its default.
template <class ReadMember>
bool read_record(Pull& in, const RecordShape& shape, ReadMember&& read_member) {
    Pull::Next next{};
    if (!in.peek(next)) return false;
    const std::size_t count = shape.members.size();
    if (next == Pull::Next::Object) {
        if (!in.begin_object()) return false;
        std::uint64_t seen = 0;
        std::string key;
        for (bool first = true;; first = false) {
            bool done = false;
            if (!in.next_key(key, done, first)) return false;
            if (done) break;
            std::size_t i = 0;
            while (i < count && shape.members[i] != key) ++i;
            if (i == count) {
                if (shape.unknown_fails) {
                    std::string names;
                    for (std::size_t k = 0; k < count; ++k) {
                        names += k == 0 ? "one of `" : ", `";
                        names += shape.members[k];
                        names += '`';
                    }
                    in.fail("unknown field `" + key + "`, expected " + names);
                    return false;
                }
                if (!in.skip_value()) return false;
                continue;
            }
            if ((seen >> i) & 1U) {
                in.fail("duplicate field `" + key + "`");
                return false;
            }
            seen |= std::uint64_t{1} << i;
            if (!read_member(i)) return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (((seen | shape.optional) >> i & 1U) == 0) {
                in.fail("missing field `" + std::string(shape.members[i]) + "`");
                return false;
            }
        }
        return true;
    }
    if (next == Pull::Next::Array) {
        if (!in.begin_array()) return false;
        for (std::size_t i = 0; i < count; ++i) {
            bool has_value = false;
            if (!in.next_element(has_value, i == 0)) return false;
            if (!has_value) {
                // An array may end early only before defaulted members; the next required one
                // names the length.
                std::size_t k = i;
                while (k < count && ((shape.defaulted >> k) & 1U)) ++k;
                if (k == count) return true;
                in.fail("invalid length " + std::to_string(k) + ", expected struct " + std::string(shape.name) +
                        " with " + std::to_string(count) + " elements");
                return false;
            }
            if (!read_member(i)) return false;
        }
        return in.end_array();
    }
    return fail_type(in, "struct " + std::string(shape.name));
}

// Reads an array whose elements `read_element()` reads one by one.
template <class ReadElement>
bool read_sequence(Pull& in, ReadElement&& read_element) {
    Pull::Next next{};
    if (!in.peek(next)) return false;
    if (next != Pull::Next::Array) return fail_type(in, "a sequence");
    if (!in.begin_array()) return false;
    for (bool first = true;; first = false) {
        bool has_value = false;
        if (!in.next_element(has_value, first)) return false;
        if (!has_value) return true;
        if (!read_element()) return false;
    }
}


// Pretty-printing in the layout every project file uses: two spaces a level, one member a line.
// Writes straight into the string's storage, growing it in large steps; `finish` trims it.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out), used_(out.size()) {}
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // Starts a member line: indentation, key, colon and space. Keys are plain ASCII.
    void key(std::string_view name);
    // Starts an array element line.
    void element();
    void value_text(std::string_view text);
    void value_unsigned(std::uint64_t v);
    void value_signed(std::int64_t v);
    void value_f32(float v);  // null when not finite
    void value_bool(bool v) { raw(v ? std::string_view("true") : std::string_view("false")); }
    void value_null() { raw("null"); }
    // Gives the string its final length; call once after the last value.
    void finish() { out_.resize(used_); }

private:
    void open(char bracket);
    void close(char bracket);
    void indent();
    char* room(std::size_t n) {
        if (used_ + n > out_.size()) out_.resize(std::max(std::min(out_.size() * 2 + 4096, out_.capacity()), used_ + n + 4096));
        char* at = out_.data() + used_;
        used_ += n;
        return at;
    }
    void raw(std::string_view text) { std::memcpy(room(text.size()), text.data(), text.size()); }
    void put(char c) { *room(1) = c; }

    std::string& out_;
    std::size_t used_ = 0;
    std::size_t level_ = 0;
    bool first_ = true;  // no member or element written yet at this level
};

}  // namespace velmora::project::json
