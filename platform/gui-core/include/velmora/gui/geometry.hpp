#pragma once

#include <algorithm>
#include <cmath>

namespace velmora::gui {

// A point or a size in logical points.
struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;

    friend constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
    friend constexpr Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
    friend constexpr Vec2 operator-(Vec2 a) { return {-a.x, -a.y}; }
    friend constexpr Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
    friend constexpr Vec2 operator*(float s, Vec2 a) { return {a.x * s, a.y * s}; }
    friend constexpr Vec2 operator/(Vec2 a, float s) { return {a.x / s, a.y / s}; }
    constexpr Vec2& operator+=(Vec2 b) { x += b.x; y += b.y; return *this; }
    constexpr Vec2& operator-=(Vec2 b) { x -= b.x; y -= b.y; return *this; }
    friend constexpr bool operator==(Vec2, Vec2) = default;

    float length() const { return std::hypot(x, y); }
    constexpr float length_sq() const { return x * x + y * y; }
    bool is_finite() const { return std::isfinite(x) && std::isfinite(y); }
};

// An axis-aligned rectangle from `min` (top left) to `max` (bottom right), in points.
// A rectangle with max < min on either axis is empty (nothing is inside it).
struct Rect {
    Vec2 min;
    Vec2 max;

    static constexpr Rect from_min_size(Vec2 min, Vec2 size) { return {min, min + size}; }
    static constexpr Rect from_center_size(Vec2 center, Vec2 size) {
        return {center - size * 0.5f, center + size * 0.5f};
    }
    // A rectangle that contains nothing and that any `union_with` replaces.
    static constexpr Rect nothing() { return {{INFINITY, INFINITY}, {-INFINITY, -INFINITY}}; }
    static constexpr Rect everything() { return {{-INFINITY, -INFINITY}, {INFINITY, INFINITY}}; }

    constexpr float width() const { return max.x - min.x; }
    constexpr float height() const { return max.y - min.y; }
    constexpr Vec2 size() const { return max - min; }
    constexpr Vec2 center() const { return (min + max) * 0.5f; }
    constexpr bool is_empty() const { return !(max.x >= min.x && max.y >= min.y); }
    // Positive area (a line or point has none).
    constexpr bool is_positive() const { return max.x > min.x && max.y > min.y; }
    bool is_finite() const { return min.is_finite() && max.is_finite(); }

    // Half-open on neither side: points on the border are inside.
    constexpr bool contains(Vec2 p) const {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
    }
    constexpr bool contains_rect(const Rect& r) const { return contains(r.min) && contains(r.max); }
    constexpr bool intersects(const Rect& r) const {
        return min.x <= r.max.x && r.min.x <= max.x && min.y <= r.max.y && r.min.y <= max.y;
    }
    // The overlap; empty (max < min) when the rectangles do not meet.
    constexpr Rect intersect(const Rect& r) const {
        return {{std::max(min.x, r.min.x), std::max(min.y, r.min.y)},
                {std::min(max.x, r.max.x), std::min(max.y, r.max.y)}};
    }
    constexpr Rect union_with(const Rect& r) const {
        return {{std::min(min.x, r.min.x), std::min(min.y, r.min.y)},
                {std::max(max.x, r.max.x), std::max(max.y, r.max.y)}};
    }
    // Grows every side by `amount` (shrinks when negative).
    constexpr Rect expand(float amount) const { return expand2({amount, amount}); }
    constexpr Rect expand2(Vec2 amount) const { return {min - amount, max + amount}; }
    constexpr Rect shrink(float amount) const { return expand(-amount); }
    constexpr Rect translate(Vec2 d) const { return {min + d, max + d}; }
    constexpr Vec2 clamp(Vec2 p) const {
        return {std::clamp(p.x, min.x, std::max(min.x, max.x)), std::clamp(p.y, min.y, std::max(min.y, max.y))};
    }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace velmora::gui
