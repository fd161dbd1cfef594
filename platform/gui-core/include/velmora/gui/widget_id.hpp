#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace velmora::gui {

// A widget's identity, 64 bits, stable across runs and builds: persisted memory is keyed
// by it. The value 0 means "no widget"; a derived id is never 0.
class WidgetId {
public:
    constexpr WidgetId() = default;
    static constexpr WidgetId none() { return WidgetId{}; }
    // Wraps a raw value read back from storage (0 gives none).
    static constexpr WidgetId from_raw(std::uint64_t value) { return WidgetId{value}; }
    // The id every top-level key derives from.
    static WidgetId root();
    // Top-level ids: root().with(key).
    static WidgetId from_key(std::string_view key);
    static WidgetId from_key(std::uint64_t key);

    // Child ids. A string, an integer and a pair derive in separate domains, so "7", 7 and
    // (7, 0) give three different ids.
    WidgetId with(std::string_view key) const;
    WidgetId with(const char* key) const { return with(std::string_view{key}); }
    WidgetId with(std::uint64_t key) const;
    WidgetId with(std::int64_t key) const { return with(static_cast<std::uint64_t>(key)); }
    WidgetId with(int key) const { return with(static_cast<std::uint64_t>(static_cast<std::int64_t>(key))); }
    WidgetId with(std::uint32_t key) const { return with(std::uint64_t{key}); }
    WidgetId with(std::uint64_t first, std::uint64_t second) const;

    constexpr std::uint64_t value() const { return value_; }
    constexpr bool is_none() const { return value_ == 0; }
    constexpr explicit operator bool() const { return value_ != 0; }
    friend constexpr auto operator<=>(WidgetId, WidgetId) = default;

private:
    constexpr explicit WidgetId(std::uint64_t value) : value_(value) {}
    std::uint64_t value_ = 0;
};

struct WidgetIdHash {
    // The value is already a good hash.
    std::size_t operator()(WidgetId id) const noexcept { return static_cast<std::size_t>(id.value()); }
};

// A layer: paint order group (lower first) and the area that owns it. The containers
// decide which orders exist (background, middle, foreground, tooltip, modal).
struct LayerId {
    std::uint32_t order = 0;
    WidgetId area;
    friend constexpr bool operator==(const LayerId&, const LayerId&) = default;
};

}  // namespace velmora::gui
