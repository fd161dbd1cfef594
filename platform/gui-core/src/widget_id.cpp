#include "velmora/gui/widget_id.hpp"

namespace velmora::gui {
namespace {

// The mixing steps are fixed forever: persisted entries are keyed by their output.
constexpr std::uint64_t kStringDomain = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t kIntegerDomain = 0xc2b2ae3d27d4eb4fULL;
constexpr std::uint64_t kPairDomain = 0x165667b19e3779f9ULL;
constexpr std::uint64_t kRootValue = 0x5645'4c4d'4f52'4121ULL;  // "VELMORA!"

// The splitmix64 finaliser: every input bit reaches every output bit.
constexpr std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

constexpr std::uint64_t combine(std::uint64_t parent, std::uint64_t domain, std::uint64_t word) {
    return mix(mix(parent ^ domain) + word);
}

constexpr WidgetId non_zero(std::uint64_t v) { return WidgetId::from_raw(v == 0 ? kRootValue : v); }

}  // namespace

WidgetId WidgetId::root() { return WidgetId{kRootValue}; }

WidgetId WidgetId::from_key(std::string_view key) { return root().with(key); }

WidgetId WidgetId::from_key(std::uint64_t key) { return root().with(key); }

WidgetId WidgetId::with(std::string_view key) const {
    // FNV-1a over the bytes, then the length, so "a" and "a\0" differ; then mixed with the parent.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= static_cast<std::uint64_t>(key.size());
    return non_zero(combine(value_, kStringDomain, h));
}

WidgetId WidgetId::with(std::uint64_t key) const { return non_zero(combine(value_, kIntegerDomain, key)); }

WidgetId WidgetId::with(std::uint64_t first, std::uint64_t second) const {
    return non_zero(combine(combine(value_, kPairDomain, first), kPairDomain, second));
}

}  // namespace velmora::gui
