#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::demix {

// The kind of a separated stem. Custom carries a text; two kinds are equal when they are the
// same value and, for Custom, have the same text.
class StemKind {
public:
    enum Value : std::uint8_t { Vocals, Accompaniment, Drums, Bass, Other, Guitar, Piano, Custom };

    constexpr StemKind(Value value) : value_(value) {}  // NOLINT: a plain value reads as its kind
    static StemKind custom(std::string text);

    // "vocals", "drums", "bass", "other", "guitar", "piano"/"keyboard"/"keys" in any ASCII case;
    // any other name (the empty one too) is Custom with the name as given. Never Accompaniment.
    static StemKind from_name(std::string_view name);

    Value value() const { return value_; }
    const std::string& custom_text() const { return custom_; }

    // The model's output order: Drums 0, Bass 1, Other 2, Vocals 3, Guitar 4, Piano 5.
    std::optional<std::size_t> canonical_index() const;

    friend bool operator==(const StemKind&, const StemKind&) = default;

private:
    Value value_;
    std::string custom_;
};

// "Vocals", "Accompaniment", …, "Piano", or Custom("text").
std::string to_string(const StemKind& kind);

}  // namespace velmora::demix
